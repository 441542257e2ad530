/*
 * Builds archives byte by byte from a recipe and runs programs on them, either over pipes or
 * inside a pseudo-terminal. Both ways of running prepare the exec arguments before the fork, read
 * output until the child's side closes or one shared deadline passes, then reap the child and
 * decode its status. Code that ends through the end handler can also be run within the test
 * process, where a jump brings control back to the caller.
 */
#include "tests/support/archive_builder.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/fatal.h"

namespace kx7::testing {
namespace {

// Overwrites bytes already in the string, low byte first, and never grows it: 0x3746 is stored as
// 46 37.
void put_le16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void put_le32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as no limit, so a deadline already passed
// would otherwise wait forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The "=" is part of the comparison, so PATH does not match an entry for PATHS. The first match
// wins; a missing name gives an empty string.
std::string env_value(const std::vector<std::string>& env, const std::string& name) {
  for (const std::string& entry : env) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return {};
}

// The file to execute: as given when it names a path, else the first
// executable of that name in the child's PATH.
std::string resolve_program(const ProcessRecipe& recipe) {
  if (recipe.program.find('/') != std::string::npos) return recipe.program;
  std::stringstream path(env_value(recipe.env, "PATH"));
  std::string dir;
  while (std::getline(path, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + recipe.program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // execve does no PATH search of its own, so a name that was not found is tried as a file in the
  // child's working directory, and the child exits with 127 if that fails.
  return recipe.program;
}

// The pointers in argv and envp borrow the recipe's strings, so the recipe must outlive this
// struct. It is filled before the fork because the child must not allocate memory.
struct ExecArgs {
  std::string file;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ExecArgs make_exec_args(const ProcessRecipe& recipe) {
  ExecArgs a;
  a.file = resolve_program(recipe);
  for (const std::string& s : recipe.argv) a.argv.push_back(const_cast<char*>(s.c_str()));
  // execve finds the end of both lists by a null pointer.
  a.argv.push_back(nullptr);
  for (const std::string& s : recipe.env) a.envp.push_back(const_cast<char*>(s.c_str()));
  a.envp.push_back(nullptr);
  return a;
}

// In the child: only async-signal-safe calls from here on.
[[noreturn]] void exec_child(const ExecArgs& a, const std::string& cwd) {
  // 126 tells a failed change of folder from 127, a failed exec. _exit skips the exit handlers and
  // stdio buffers copied from the test process.
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  execve(a.file.c_str(), a.argv.data(), a.envp.data());
  _exit(127);
}

// Sets only the value that applies; the other keeps what the caller had put there.
void decode_status(int status, int& exit_code, int& signal_number) {
  if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) signal_number = WTERMSIG(status);
}

// Waits for the child until the deadline, killing it then.
bool reap(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The blocking wait after the kill collects the child, so no zombie stays behind and status
      // shows the signal. The result is still false, which callers report as a timeout.
      waitpid(pid, &status, 0);
      return false;
    }
    usleep(2000);
  }
}

void make_writable(const std::filesystem::path& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so a link could otherwise alter a file outside the tree.
    // Folders get their permissions before the iterator steps into them.
    if (it->is_symlink(ec)) continue;
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
}

// Shared by catch_ending and its handler, which has no argument for context. There is one jump
// target, so calls must not nest or run in parallel.
std::jmp_buf g_ending_jump;
Ending g_ending;

void catching_end_handler(EndKind kind, int code, const char* message) {
  g_ending.kind = static_cast<int>(kind);
  g_ending.code = code;
  g_ending.message = message != nullptr ? message : "";
  // The jump carries only an int, so the details are stored first. Control goes to the setjmp in
  // catch_ending, not back to the code that ended.
  std::longjmp(g_ending_jump, 1);
}

// The terminal settings the program has made, read through its side of the
// pseudo-terminal (opened briefly, so that its end is still seen).
bool terminal_in_mode(const char* slave_name, PtyMode mode) {
  if (mode == PtyMode::any) return true;
  // O_NOCTTY keeps the test process from taking this terminal as its controlling one.
  int fd = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  termios settings = {};
  bool ok = tcgetattr(fd, &settings) == 0;
  close(fd);
  bool canonical = (settings.c_lflag & ICANON) != 0;
  return ok && canonical == (mode == PtyMode::line);
}

}  // namespace

// Returns nothing when body comes back normally, and the recorded ending when the handler jumped
// out of it. The previous handler is saved before setjmp and not changed afterwards, so its value
// still holds after the jump and is put back on both paths.
std::optional<Ending> catch_ending(const std::function<void()>& body) {
  EndHandler previous = set_end_handler(catching_end_handler);
  std::optional<Ending> result;
  if (setjmp(g_ending_jump) == 0) {
    body();
  } else {
    result = g_ending;
  }
  set_end_handler(previous);
  return result;
}

std::string make_config_header(const ArchiveRecipe& recipe) {
  std::string h(37, '\0');
  // The length is given because the magic ends in a zero byte, which a plain C string would drop.
  std::string magic = recipe.magic.value_or(std::string("KX7SFX Header\0", 14));
  // Replaces as many bytes as it inserts, so the header stays 37 bytes and the later offsets hold.
  // A magic of 3 bytes leaves the other 11 at zero; a longer one is cut at 14.
  h.replace(0, std::min<size_t>(magic.size(), 14), magic.substr(0, 14));
  // Bytes 14..18 and 25..28 are not read; fill them as the archive tool does.
  h[15] = static_cast<char>(0xEF);
  h[16] = 0x36;
  put_le16(h, 19, static_cast<uint16_t>(recipe.last_volume));
  put_le32(h, 21, recipe.file_count);
  put_le16(h, 29, recipe.tag_a.value_or(0x3746));
  put_le16(h, 31, recipe.tag_b.value_or(0xAC28));
  put_le16(h, 33, recipe.run_seastart);
  // An explicit length lets a test make the header disagree with the banner really written.
  put_le16(h, 35, recipe.banner_length.value_or(static_cast<uint16_t>(recipe.banner.size())));
  return h;
}

std::string make_payload(const ArchiveRecipe& recipe) {
  return recipe.banner + make_config_header(recipe) + recipe.stream;
}

std::string make_archive(const ArchiveRecipe& recipe) {
  if (recipe.image) return *recipe.image + make_payload(recipe);
  // Checked first because the subtraction below is unsigned and would wrap to a huge size. With
  // header_offset 1000 and a banner of 40 bytes, 960 filler bytes put the header exactly at 1000.
  // When an image is given, header_offset plays no part.
  if (recipe.banner.size() > recipe.header_offset) {
    throw std::invalid_argument("banner does not fit before header_offset");
  }
  return std::string(recipe.header_offset - recipe.banner.size(), recipe.filler) +
         make_payload(recipe);
}

std::string make_framed_banner(const std::vector<std::string>& lines) {
  std::string out = "\xC6" + std::string(72, '\xCD') + "\xB5\n";
  for (const std::string& line : lines) {
    // Each row is 74 bytes and a newline: text over 72 bytes is cut, and a 5-byte text gets 67
    // spaces.
    std::string text = line.substr(0, 72);
    out += "\xB3" + text + std::string(72 - text.size(), ' ') + "\xB3\n";
  }
  return out;
}

void write_file(const std::string& path, const std::string& bytes, unsigned mode) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
  }
  // The stream is closed by the scope above, so its data is flushed and the file can be executed;
  // Linux refuses to run a file still open for writing. chmod sets the mode exactly, whatever the
  // umask.
  if (chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kx7-test-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer ending in
  // a zero byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  make_writable(path_);  // read-only folders made by a test must not stay behind
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ProcessResult run_process(const ProcessRecipe& recipe) {
  ProcessResult result;
  int in[2], out[2], err[2];
  // Close-on-exec removes the child's spare copies of the pipe ends, while the copies dup2 makes
  // on 0, 1 and 2 stay open. If the child kept the write end of its own input, it would never see
  // the end of that input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  ExecArgs args = make_exec_args(recipe);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    exec_child(args, recipe.cwd);
  }
  // While the parent still held these write ends, reading the child's output would never reach its
  // end.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // A child that stops reading its input must not end the test with SIGPIPE.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

  auto deadline = Clock::now() + std::chrono::milliseconds(recipe.timeout_ms);
  size_t written = 0;
  int in_fd = in[1];
  // With no input the pipe is closed at once, so a child that reads sees end of file instead of
  // waiting.
  if (recipe.stdin_bytes.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int out_fd = out[0], err_fd = err[0];
  char buffer[65536];
  // Both outputs are drained in one loop, so a child that fills stderr is not left stuck while
  // only stdout is being read. The input may still be open when the loop ends.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int count = 0;
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    int ready = poll(fds, static_cast<nfds_t>(count), remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Zero means the deadline passed; a poll error other than an interruption is reported the same
    // way.
    if (ready <= 0) {
      result.timed_out = true;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t n =
            write(in_fd, recipe.stdin_bytes.data() + written, recipe.stdin_bytes.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // With SIGPIPE blocked, writing to a child that closed its input returns an error, and the
        // rest of the input is dropped.
        if (n < 0 || written == recipe.stdin_bytes.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out_fd ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else if (fds[i].fd == out_fd) {
        close(out_fd);
        out_fd = -1;
      } else {
        close(err_fd);
        err_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) close(fd);
  }
  timespec zero = {0, 0};
  // A SIGPIPE raised meanwhile is still pending. It is taken here, before the old mask returns, or
  // it would be delivered at that moment.
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);

  int status = 0;
  // After a timeout the deadline is now, so a child still running is killed at the first look.
  // Otherwise it has the rest of its time to exit after closing its outputs.
  if (!reap(pid, result.timed_out ? Clock::now() : deadline, status)) result.timed_out = true;
  decode_status(status, result.exit_code, result.signal);
  return result;
}

PtyResult run_in_pty(const ProcessRecipe& recipe, const std::vector<PtyStep>& steps) {
  PtyResult result;
  ExecArgs args = make_exec_args(recipe);
  int master = -1;
  // The child gets the terminal as its input, output and error, so the result holds one merged
  // stream.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) exec_child(args, recipe.cwd);
  const char* name = ptsname(master);
  const std::string slave_name = name != nullptr ? name : "";

  auto deadline = Clock::now() + std::chrono::milliseconds(recipe.timeout_ms);
  char buffer[4096];
  // Reads what the terminal shows; false at its end (the child closed it).
  auto pump = [&](int wait_ms) {
    pollfd fd = {master, POLLIN, 0};
    int ready = poll(&fd, 1, wait_ms);
    // A quiet wait or an interruption does not mean the end, so the terminal counts as open.
    if (ready <= 0) return ready == 0 || errno == EINTR;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the child's side is closed
    result.output.append(buffer, static_cast<size_t>(n));
    return true;
  };
  bool open = true;
  // Each step's text is looked for behind the previous step's.
  size_t search_from = 0;
  for (const PtyStep& step : steps) {
    while (open && !step.wait_for.empty() &&
           result.output.find(step.wait_for, search_from) == std::string::npos) {
      if (Clock::now() >= deadline) break;
      open = pump(remaining_ms(deadline));
    }
    if (!step.wait_for.empty()) {
      size_t at = result.output.find(step.wait_for, search_from);
      if (at == std::string::npos) {
        result.timed_out = true;
        break;
      }
      // Text found at 10 with length 4 makes the next search start at 14, so a repeated prompt
      // needs a fresh appearance for each step.
      search_from = at + step.wait_for.size();
    }
    while (!terminal_in_mode(slave_name.c_str(), step.mode) && Clock::now() < deadline) {
      // Short waits keep output flowing while the terminal mode is checked again and again.
      if (!pump(2)) break;
    }
    // The loop above also stops at the deadline or the terminal's end, so the mode is checked once
    // more before anything is sent.
    if (!terminal_in_mode(slave_name.c_str(), step.mode)) {
      result.timed_out = true;
      break;
    }
    // A key typed ahead of the program's read waits in the terminal.
    usleep(step.mode == PtyMode::any ? 50000 : 5000);
    // Runs after the prompt and mode were seen but before the answer goes out, so a test can
    // change files while the program waits.
    if (step.before_send) step.before_send();
    if (!step.send.empty() && write(master, step.send.data(), step.send.size()) < 0) break;
  }
  while (open && !result.timed_out && Clock::now() < deadline) open = pump(remaining_ms(deadline));
  // Still open here means the deadline ended the reading, not the child.
  if (open && !result.timed_out) result.timed_out = true;
  close(master);
  int status = 0;
  if (!reap(pid, result.timed_out ? Clock::now() : deadline, status)) result.timed_out = true;
  decode_status(status, result.exit_code, result.signal);
  return result;
}

}  // namespace kx7::testing
