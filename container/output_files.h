// Output files of the members: the overwrite question, the attribute reset
// that clears a read-only file out of the way, and the creation of missing
// directories. Every outcome other than a handle or a skip ends the program.
//
// Paths are DOS paths. On this host "/" separates components as well as
// "\"; a separator at the first position or right behind a drive colon is
// the root and is never cut off or created.
#pragma once

#include "common/types.h"
#include "platform/platform.h"

namespace kx7 {

// The output-files state of one run: the platform and the overwrite mode,
// which the answers "A" and "E" change for the rest of the run.
struct OutputFiles {
  Platform& platform;
  OverwriteMode& overwrite_mode;
};

// The question: "Overwrite '" path "' (Yes/No/Always/nEver/Quit) ? ".
inline constexpr char kOverwritePrompt[] = "Overwrite '";
inline constexpr char kOverwriteKeys[] = "' (Yes/No/Always/nEver/Quit) ? ";
// Attribute word that clears read-only, hidden and system.
inline constexpr uint16_t kAttrReset = kAttrArchive;

// A handle open for output, or -1 when the member is to be skipped. The
// path is cut in place while directories are made and restored afterwards.
int open_output(OutputFiles& files, char* path);
// True when the file may be written: absent, mode `always`, or answered
// "Y" or "A". "Q" (and the end of input) ends the program with "Quit...".
bool ask_overwrite(OutputFiles& files, const char* path);
// True when the directory exists afterwards; otherwise the program ends
// with "Cannot create directory". The path is restored before returning.
bool make_directories(Platform& platform, char* path);
// True when the path names a directory; the current directory and the
// roots are recognised from the text alone.
bool is_directory(Platform& platform, const char* path);

}  // namespace kx7
