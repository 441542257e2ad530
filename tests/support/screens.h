// What the self-extractor shows, as CP437 bytes (the console under
// LC_ALL=C), written out here independently of the program's own tables.
#pragma once

#include <string>

namespace kx7::testing {

inline const std::string kTitle = "\xD5" + std::string(72, '\xCD') + "\xB8\n" +
                                  "\xB3 KX7 Farrowind Self Extracting Archive (SEA)" +
                                  std::string(28, ' ') + "\xB3\n";
inline const std::string kClosing = "\xD4" + std::string(72, '\xCD') + "\xBE\n";
// The start of the menu's last line.
inline const std::string kMenuEnd = "\xD4" + std::string(7, '\xCD') + "\xCF";
inline const std::string kMenuMiddle =
    "\xB3       \xC3" + std::string(11, '\xC4') + "\xC5" + std::string(52, '\xC4') + "\xB4\n";
inline const std::string kMenu =
    "\xC6" + std::string(7, '\xCD') + "\xD1" + std::string(11, '\xCD') + "\xD1" +
    std::string(52, '\xCD') + "\xB5\n" +
    "\xB3 Press \xB3 Enter \x11\xC4\xC4\xD9\xB3 to extract files to the current directory"
    "          \xB3\n" +
    kMenuMiddle +
    "\xB3       \xB3 Spacebar  \xB3 to extract files to a specified directory (prompt) \xB3\n" +
    kMenuMiddle +
    "\xB3       \xB3 Escape    \xB3 to extract nothing (quit)                          \xB3\n" +
    kMenuEnd + std::string(11, '\xCD') + "\xCF" + std::string(52, '\xCD') + "\xBE\n";

}  // namespace kx7::testing
