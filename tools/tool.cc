// The tool's entry: the command, --help, --version, and how failures end.
#include <clocale>
#include <cstdio>
#include <exception>

#include "common/version.h"
#include "tools/commands.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kToolHelp[] =
    "Usage: kx7 COMMAND [options] ...\n"
    "\n"
    "Builds self-extracting archives and looks inside them.\n"
    "\n"
    "Commands:\n"
    "  create   pack files and folders into a self-extracting archive\n"
    "  list     list an archive's members (decodes, writes nothing)\n"
    "  test     verify every member's length and check value (writes nothing)\n"
    "  extract  extract an archive the way the archive itself does when run\n"
    "  info     show an archive's header fields, volume files and banner\n"
    "  keygen   make a key pair for signing archives (create --sign)\n"
    "  verify   check that an archive is signed by a given key\n"
    "  sign     sign an existing archive anew (a second party's signature)\n"
    "\n"
    "\"kx7 COMMAND --help\" describes a command. Other options: --help, --version.\n"
    "\n"
    "Exit codes: 0 success, 1 usage error, 2 I/O error or refused input,\n"
    "13 damaged archive.\n";

}  // namespace

// Expects the arguments without the program name, so args[0] is the command. Each command returns
// its exit code or throws ToolError, and both ways end in the value returned here.
int run_tool(const std::vector<std::string>& args) {
  // Sets only the character type category from the environment. locale_text_form needs it to
  // recognise UTF-8, while number formatting keeps the decimal point of the "C" locale.
  std::setlocale(LC_CTYPE, "");
  try {
    if (args.empty()) {
      // A missing command is a usage error, so the help goes to standard error with code 1; asked
      // for by name, it goes to standard output with code 0.
      std::fputs(kToolHelp, stderr);
      return kToolUsage;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
      std::fputs(kToolHelp, stdout);
      return kToolOk;
    }
    if (command == "--version") {
      std::printf("kx7 %s\n", kVersion);
      return kToolOk;
    }
    if (command == "create") return create_command(rest);
    if (command == "list") return list_command(rest);
    if (command == "test") return test_command(rest);
    if (command == "extract") return extract_command(rest);
    if (command == "info") return info_command(rest);
    if (command == "keygen") return keygen_command(rest);
    if (command == "verify") return verify_command(rest);
    if (command == "sign") return sign_command(rest);
    // Thrown inside the try block, so it is printed with the same "kx7: " prefix as a command's
    // own failure and returns 1.
    throw ToolError(kToolUsage, "unknown command \"" + command + "\" (see kx7 --help)");
  } catch (const ToolError& e) {
    // Pushes out buffered output first, so that lines already printed appear before the error when
    // both streams go to the same place.
    std::fflush(stdout);
    if (e.what()[0] != '\0') std::fprintf(stderr, "kx7: %s\n", e.what());
    return e.code;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "kx7: out of memory\n");
    return kToolRefused;
  }
}

}  // namespace kx7
