// Keys and lines on a real terminal: the program runs in a child process on
// a pseudo-terminal, and the test types into it.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "common/fatal.h"
#include "platform/linux_platform.h"

namespace kx7 {
namespace {

constexpr int kTimeoutMs = 10000;

bool same_terminal(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

void print(const std::string& text) {
  ssize_t unused = write(1, text.data(), text.size());
  (void)unused;
}

// A key code as "<n>". Appended piece by piece: "<" + std::string makes
// g++ 12 at -O3 warn (-Wrestrict) about the insert inside.
void print_key(int key) {
  std::string text = "<";
  text += std::to_string(key);
  text += '>';
  print(text);
}

// A child process whose standard input, output and error are the slave of
// a fresh pseudo-terminal, which is its controlling terminal.
class PtyChild {
 public:
  // `setup` may change the terminal's modes before the program starts.
  explicit PtyChild(const std::function<void(LinuxPlatform&)>& body,
                    const std::function<void(termios&)>& setup = {}) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    if (setup) {
      termios modes;
      tcgetattr(slave_, &modes);
      setup(modes);
      tcsetattr(slave_, TCSANOW, &modes);
    }
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      close(master_);
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
      dup2(slave_, 2);
      if (slave_ > 2) close(slave_);
      LinuxPlatform platform;
      platform.install();
      body(platform);
      platform.restore_terminal();
      _exit(0);
    }
  }
  ~PtyChild() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool started() const { return pid_ > 0; }

  // Waits until the terminal's local flags show (or lack) `flag`.
  bool wait_for_flag(tcflag_t flag, bool set) {
    for (int waited = 0; waited < kTimeoutMs; waited += 5) {
      termios now;
      if (tcgetattr(slave_, &now) == 0 && ((now.c_lflag & flag) != 0) == set) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void type(const std::string& keys) {
    ssize_t unused = write(master_, keys.data(), keys.size());
    (void)unused;
  }

  // Reads the child's output until it holds `text`; returns all read so far.
  bool expect(const std::string& text) {
    while (output_.find(text, consumed_) == std::string::npos) {
      pollfd ready = {master_, POLLIN, 0};
      if (poll(&ready, 1, kTimeoutMs) <= 0) return false;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      output_.append(buffer, static_cast<size_t>(n));
    }
    consumed_ = output_.find(text, consumed_) + text.size();
    return true;
  }

  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

  termios after() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  const termios& before() const { return before_; }
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  termios before_{};
  std::string output_;
  size_t consumed_ = 0;
};

// Prints each key code as "<n>" until "q".
void echo_keys(LinuxPlatform& platform) {
  for (;;) {
    int key = platform.read_key();
    print_key(key);
    if (key == 'q' || key == kKeyEndOfInput) return;
  }
}

TEST(TerminalKeys, EnterEscapeAndSequencesBecomeDosCodes) {
  PtyChild child(echo_keys);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type("\r");
  EXPECT_TRUE(child.expect("<13>"));
  child.type("\x1b");  // alone: nothing follows within the wait
  EXPECT_TRUE(child.expect("<27>"));
  child.type("\x1b[A");
  EXPECT_TRUE(child.expect("<0><72>"));
  child.type("\x1bOP");
  EXPECT_TRUE(child.expect("<0><59>"));
  child.type("\x1b[3~\x1b[24~x");
  EXPECT_TRUE(child.expect("<0><83><0><134><120>"));
  child.type("\x1b[99;9~");  // unknown: one key, never a lone Escape
  EXPECT_TRUE(child.expect("<0><0>"));
  child.type("\x7f");
  EXPECT_TRUE(child.expect("<8>"));
  // Ctrl-Z does not stop this child (its process group is orphaned), and
  // its handler leaves key reading as it was.
  child.type("\x1a");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type("x");
  EXPECT_TRUE(child.expect("<120>"));
  child.type("q");
  EXPECT_TRUE(child.expect("<113>"));
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(same_terminal(child.before(), child.after()));
  EXPECT_EQ(child.output().find("^["), std::string::npos);  // nothing was echoed
}

TEST(TerminalKeys, TypedCharactersArriveAsCp437InAUtf8Locale) {
  const char* old = std::getenv("LC_ALL");
  std::string saved = old != nullptr ? old : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  PtyChild child(echo_keys);
  if (old != nullptr) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type("\xC3\xA9\xE2\x94\x80");  // é ─
  EXPECT_TRUE(child.expect("<130><196>"));
  child.type("\xE6\x97\xA5q");  // no CP437 form: one unknown key
  EXPECT_TRUE(child.expect("<0><0><113>"));
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TerminalKeys, CtrlCEndsTheProgramBySigintWithTheTerminalRestored) {
  PtyChild child(echo_keys);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type("a");
  EXPECT_TRUE(child.expect("<97>"));
  child.type("\x03");
  int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(same_terminal(child.before(), child.after()));
}

TEST(TerminalKeys, AFatalErrorRestoresTheTerminal) {
  PtyChild child([](LinuxPlatform& platform) {
    platform.read_key();
    FatalError(13, "Self extracting archive is damaged");
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type(" ");
  EXPECT_TRUE(child.expect("FATAL ERROR: Self extracting archive is damaged"));
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 13);
  EXPECT_TRUE(same_terminal(child.before(), child.after()));
}

TEST(TerminalKeys, ALineIsTypedWithEchoBetweenKeys) {
  PtyChild child([](LinuxPlatform& platform) {
    print_key(platform.read_key());
    char line[64] = "";
    bool got = platform.read_line(line, sizeof(line));
    print(std::string("[") + (got ? line : "<none>") + "]");
    print_key(platform.read_key());
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type(" ");
  EXPECT_TRUE(child.expect("<32>"));
  child.type("out\\dir\r");
  EXPECT_TRUE(child.expect("out\\dir\r\n"));  // the program's own echo
  EXPECT_TRUE(child.expect("[out\\dir]"));
  ASSERT_TRUE(child.wait_for_flag(ECHO, false));
  child.type("\r");
  EXPECT_TRUE(child.expect("<13>"));
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(same_terminal(child.before(), child.after()));
}

TEST(TerminalKeys, ALineIsEchoedEvenOnATerminalFoundWithoutEcho) {
  PtyChild child(
      [](LinuxPlatform& platform) {
        char line[64] = "";
        bool got = platform.read_line(line, sizeof(line));
        print(std::string("[") + (got ? line : "<none>") + "]");
      },
      [](termios& modes) { modes.c_lflag &= ~static_cast<tcflag_t>(ECHO); });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ICANON, false));
  child.type("typed\r");
  EXPECT_TRUE(child.expect("typed"));
  EXPECT_TRUE(child.expect("[typed]"));
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(child.after().c_lflag & ECHO, 0u);
  EXPECT_TRUE(same_terminal(child.before(), child.after()));
}

// The typed line is edited as the DOS line input edits it: Escape discards
// what was typed so far (rubbed out, the prompt stays), Backspace the last
// character, keys without a character do nothing; none of them ever
// becomes part of the line.
TEST(TerminalKeys, EscapeDiscardsTheLineTypedSoFar) {
  PtyChild child([](LinuxPlatform& platform) {
    print("? ");
    char line[64] = "";
    bool got = platform.read_line(line, sizeof(line));
    print(std::string("[") + (got ? line : "<none>") + "]");
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ICANON, false));
  EXPECT_TRUE(child.expect("? "));
  child.type("ab\x1b");  // alone: nothing follows within the wait
  EXPECT_TRUE(child.expect("ab\b \b\b \b"));
  child.type(
      "cx\x7f\x1b[Ad\x15"
      "e\r");  // Backspace, an arrow, Ctrl-U
  EXPECT_TRUE(child.expect("cx\b \bd\b \b\b \be\r\n"));
  EXPECT_TRUE(child.expect("[e]"));
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(same_terminal(child.before(), child.after()));
}

TEST(TerminalKeys, CtrlDOnAnEmptyLineEndsTheInput) {
  PtyChild child([](LinuxPlatform& platform) {
    char line[64] = "kept";
    bool got = platform.read_line(line, sizeof(line));
    print(std::string("[") + (got ? "got " : "none ") + line + "]");
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_flag(ICANON, false));
  child.type("\x04");
  EXPECT_TRUE(child.expect("[none kept]"));
  int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace kx7
