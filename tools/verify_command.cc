// kx7 verify: is this archive whole and signed by this key?
#include <cstdio>

#include "tools/commands.h"
#include "tools/options.h"
#include "tools/signature_report.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kVerifyHelp[] =
    "Usage: kx7 verify --key NAME.pub ARCHIVE\n"
    "\n"
    "Reads ARCHIVE whole (and its volume files) and checks its signature: over\n"
    "the program, the banner, the header, the extension record and the digest\n"
    "of the compressed stream, which is checked too. Prints \"Signed by\" and\n"
    "the signer's fingerprint. Exit code 0 only when ARCHIVE is sound and signed\n"
    "by the key in NAME.pub; 13 when it is damaged, unsigned, its signature\n"
    "fails or another key signed it. Writes nothing; the archive itself checks\n"
    "the same with --check --key NAME.pub.\n"
    "\n"
    "  -k, --key FILE  the public key file of the one signer to accept (required)\n"
    "  -h, --help      show this text\n";

}  // namespace

// The ToolError throws report bad usage, and kToolOk is returned whenever check_signature returns.
// A failed check therefore has to leave by an exception to be told apart from success; no result
// of the call is looked at here.
int verify_command(const std::vector<std::string>& args) {
  OptionParser parser("verify", args);
  std::string key_file;
  std::optional<std::string> archive;
  while (!parser.done()) {
    // Help is answered as soon as it is reached, before the checks for required arguments, so
    // "verify -h" works without a key or an archive.
    if (parser.flag("-h", "--help")) {
      std::fputs(kVerifyHelp, stdout);
      return kToolOk;
    } else if (auto v = parser.value("-k", "--key")) {
      // A repeated --key replaces the earlier value, while a second ARCHIVE is refused below.
      key_file = *v;
    } else if (auto operand = parser.operand()) {
      if (archive) throw ToolError(kToolUsage, "verify: one ARCHIVE only");
      archive = *operand;
    }
  }
  // Checked after the loop, so options and ARCHIVE may come in either order.
  if (key_file.empty()) throw ToolError(kToolUsage, "verify: --key FILE is required");
  if (!archive) throw ToolError(kToolUsage, "verify: ARCHIVE is missing");
  check_signature(*archive, key_file.c_str());
  return kToolOk;
}

}  // namespace kx7
