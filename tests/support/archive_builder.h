// Test helpers: archive files built in memory, temporary folders, and
// running a program as a child process (pipes or a pseudo-terminal).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx7::testing {

// One archive file: program image (or filler), banner text, the 37-byte
// header, the compressed stream.
struct ArchiveRecipe {
  // Program image bytes. When unset, filler bytes stand in for it, sized so
  // that the header begins at header_offset.
  std::optional<std::string> image;
  uint32_t header_offset = 12000;
  char filler = 'x';

  std::string banner;

  int16_t last_volume = 0;
  uint32_t file_count = 0;
  uint16_t run_seastart = 0;
  std::optional<uint16_t> banner_length;  // default: banner.size()
  std::optional<uint16_t> tag_a;          // default: 0x3746
  std::optional<uint16_t> tag_b;          // default: 0xAC28
  std::optional<std::string> magic;       // default: "KX7SFX Header" + NUL (14 bytes)

  std::string stream;
};

// A stream that holds no member: one block whose header says that no block
// follows, and nothing else.
inline const std::string kEmptyStream(6, '\0');

// The 37 header bytes alone.
std::string make_config_header(const ArchiveRecipe& recipe);
// Banner, header and stream: what is appended behind a program image.
std::string make_payload(const ArchiveRecipe& recipe);
// The whole file: image (or filler) followed by the payload. Throws
// std::invalid_argument when the banner does not fit before header_offset.
std::string make_archive(const ArchiveRecipe& recipe);

// Banner lines as the archive tool frames them: each text line padded to
// 72 columns between two CP437 "│", behind the joining line "╞═…═╡".
std::string make_framed_banner(const std::vector<std::string>& lines);

// n bytes that look random and do not compress, the same for each seed.
inline std::string noise_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void write_file(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string read_file(const std::string& path);

// A fresh folder (mkdtemp) removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ProcessRecipe {
  // The file to execute; without a "/" it is looked up in the PATH given in
  // env (if any).
  std::string program;
  std::vector<std::string> argv;  // argv[0] included, set freely
  std::vector<std::string> env;   // the child's whole environment
  std::string stdin_bytes;        // written to a pipe, then closed
  std::string cwd;                // empty: the test's own
  int timeout_ms = 30000;         // then the child is killed
};

struct ProcessResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  int signal = 0;      // the signal that ended it, if any
  bool timed_out = false;
  std::string out;
  std::string err;
};

ProcessResult run_process(const ProcessRecipe& recipe);

// How the program has set its terminal when a step types: `keys` for
// single keys without echo, `line` for a line with the terminal's echo.
enum class PtyMode { any, keys, line };

// One step of a terminal dialogue: wait until the screen output behind the
// previous step's text contains `wait_for` (if not empty) and the terminal
// is in `mode`, call
// `before_send` (if set; e.g. to put the next volume in place), then type
// `send`.
struct PtyStep {
  std::string wait_for;
  std::string send;
  PtyMode mode = PtyMode::any;
  std::function<void()> before_send = nullptr;
};

struct PtyResult {
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;  // a step's text never came, or the child hung
  std::string output;      // everything the terminal showed
};

// Runs the program on a new pseudo-terminal (standard input, output and
// error all on it) and plays the steps. stdin_bytes is ignored.
PtyResult run_in_pty(const ProcessRecipe& recipe, const std::vector<PtyStep>& steps);

// How a call ended the program (FatalError, checked_alloc, exit_program).
struct Ending {
  int kind = 0;  // kx7::EndKind as a number
  int code = 0;
  std::string message;
};

// Runs `body` with an end handler that returns here instead of exiting:
// nothing when body returned normally. Frames between the handler and this
// call are left without unwinding, so body keeps no owning objects of its
// own across the call that ends.
std::optional<Ending> catch_ending(const std::function<void()>& body);

}  // namespace kx7::testing
