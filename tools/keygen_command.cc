// kx7 keygen: a new Ed25519 key pair for signing archives.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "signature/key_text.h"
#include "tools/commands.h"
#include "tools/key_files.h"
#include "tools/options.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kKeygenHelp[] =
    "Usage: kx7 keygen -o NAME\n"
    "\n"
    "Makes a new key pair for signing archives: NAME.key, the secret key (only\n"
    "its owner may read it; keep it private), and NAME.pub, the public key to\n"
    "give to those who check your archives. Neither file may exist yet. Prints\n"
    "the public key's fingerprint, which a signed archive shows when it runs.\n"
    "\n"
    "  -o, --output NAME  the two files' name without .key and .pub (required)\n"
    "  -h, --help         show this text\n";

// The seed from the kernel's random source; getrandom blocks until that is
// initialised and fills up to 256 bytes at once.
SecretKey random_secret() {
  SecretKey secret;
  size_t filled = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so each turn goes on
  // at seed + filled. A return of 0 counts as a failure, which keeps the loop from spinning.
  while (filled < kKeySize) {
    const ssize_t n = getrandom(secret.seed + filled, kKeySize - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ToolError(kToolRefused, "no random numbers from the system");
    filled += static_cast<size_t>(n);
  }
  return secret;
}

// Creates `path` (it must not exist) with `mode` and writes the line.
void write_new_file(const std::string& path, const char* line, mode_t mode) {
  // O_EXCL fails on an existing path, so an old key is not overwritten. The mode is given at
  // creation, so the secret key is not readable by others even for a moment; the umask can only
  // narrow it.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    throw ToolError(kToolRefused, "cannot create " + path + ": " + std::strerror(errno));
  }
  const size_t n = std::strlen(line);
  // The line goes out in one call, and a short write counts as a failure. The file is then
  // removed, so that no partial key stays under this name.
  const bool written = write(fd, line, n) == static_cast<ssize_t>(n);
  const int error = errno;
  if (close(fd) != 0 || !written) {
    unlink(path.c_str());
    throw ToolError(kToolRefused, "cannot write " + path + ": " + std::strerror(error));
  }
}

}  // namespace

int keygen_command(const std::vector<std::string>& args) {
  OptionParser parser("keygen", args);
  std::string name;
  // operand comes last because it takes whatever the other two leave. For "--" it returns nullopt
  // and the loop goes on. When -o is repeated, the last one counts.
  while (!parser.done()) {
    if (parser.flag("-h", "--help")) {
      std::fputs(kKeygenHelp, stdout);
      return kToolOk;
    } else if (auto v = parser.value("-o", "--output")) {
      name = *v;
    } else if (parser.operand()) {
      throw ToolError(kToolUsage, "keygen: -o NAME names the key files; no other operand");
    }
  }
  // This also catches -o with an empty value, which would otherwise make files named just ".key"
  // and ".pub".
  if (name.empty()) throw ToolError(kToolUsage, "keygen: -o NAME is required");

  // Both lines are ready before the first file is created, so a failure to get random bytes leaves
  // nothing on the disk.
  const SecretKey secret = random_secret();
  const PublicKey key = public_key_of(secret);
  KeyLine secret_line, public_line;
  format_secret_key(secret, secret_line);
  format_public_key(key, public_line);
  const std::string secret_path = name + ".key", public_path = name + ".pub";
  // This call stays outside the try: when NAME.key already exists it throws here, and the unlink
  // below must not remove that older key.
  write_new_file(secret_path, secret_line, 0600);
  try {
    write_new_file(public_path, public_line, 0644);
  } catch (const ToolError&) {
    // The secret key was made by this run, so it goes again when its public half cannot be
    // written, for instance because NAME.pub exists.
    unlink(secret_path.c_str());
    throw;
  }
  std::printf("%s: secret key (keep it private)\n%s: public key\nfingerprint: %s\n",
              secret_path.c_str(), public_path.c_str(), fingerprint_text(key).c_str());
  return kToolOk;
}

}  // namespace kx7
