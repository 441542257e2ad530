// Faults of the machine around the real program: a full disk, no inodes
// left, a read-only destination, a read error in the header search or on a
// volume, a missing volume,
// standard input at its end at every question, and SIGINT or SIGTERM on a
// terminal. Each ends with its message and a nonzero exit code (or the
// signal), keeps every file that was complete, reports nothing half-written
// as done, and puts the terminal back as it found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/extension_record.h"
#include "frontend/sfx_main.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_platform.h"
#include "tests/support/sfx_runs.h"
#include "tests/support/stream_writer.h"

namespace kx7::testing {
namespace {

namespace fs = std::filesystem;

// Searched for only to prove it absent: a run that met a fault or was cut short must not claim
// success.
constexpr char kAllOk[] = "Everything went OK";

// --- Private mounts: unshare -m, then a tmpfs with the given options. ---

bool have_private_mounts() {
  // A static local, so the probe runs once and later tests reuse its answer. It tries a real mount
  // because being root is not enough: a container may still refuse the namespace or the tmpfs.
  static const bool ok = [] {
    if (geteuid() != 0) return false;
    ProcessRecipe recipe;
    recipe.program = "unshare";
    recipe.argv = {"unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /mnt && umount /mnt"};
    recipe.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    recipe.timeout_ms = 10000;
    ProcessResult r = run_process(recipe);
    return !r.timed_out && r.exit_code == 0;
  }();
  return ok;
}

// A macro, not a function, because GTEST_SKIP returns from the function it stands in, and that has
// to be the test body.
#define REQUIRE_PRIVATE_MOUNTS()                                                     \
  if (!have_private_mounts())                                                        \
  GTEST_SKIP() << "needs root and unshare -m with tmpfs mounts to make this fault; " \
                  "not available here"

struct MountedRun {
  ProcessResult result;
  std::string kept;  // the mount's contents, copied out after the run
};

// Runs the program in `dir`/mnt, a fresh tmpfs mounted with `options` in a
// private mount namespace; `prepare` runs there first (as shell commands).
// The mount's contents are copied to `dir`/kept before the namespace goes.
MountedRun run_on_tmpfs(const std::string& dir, const std::string& archive,
                        const std::string& options, const std::vector<std::string>& args,
                        const std::string& prepare = "") {
  fs::create_directories(dir + "/mnt");
  fs::create_directories(dir + "/kept");
  // The archive lies beside the mount, not in it, so it uses up none of the space or inodes that
  // the options limit.
  write_file(dir + "/archive.bin", archive);
  // Codes 99 and 98 tell a failed mount or cd from the program's own ending. exec -a gives the
  // program the archive's path as argument 0, and the subshell around it lets the script go on
  // afterwards. The status is saved at once because cp would overwrite $?.
  std::string script = "mount -t tmpfs -o '" + options + "' tmpfs \"$DIR/mnt\" || exit 99\n" +
                       prepare +
                       "\ncd \"$DIR/mnt\" || exit 98\n"
                       "(exec -a \"$DIR/archive.bin\" \"$SFX\" \"$@\" </dev/null)\n"
                       "status=$?\n"
                       "cp -a \"$DIR/mnt/.\" \"$DIR/kept/\"\n"
                       "exit $status\n";
  ProcessRecipe recipe;
  recipe.program = "unshare";
  // The word after a bash -c script becomes $0, so "sfx" fills that place and the program's
  // arguments start at $1, where "$@" finds them. It must be bash, as exec -a is not part of the
  // standard sh.
  recipe.argv = {"unshare", "-m", "bash", "-c", script, "sfx"};
  recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
  recipe.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", "TZ=UTC", "DIR=" + dir,
                std::string("SFX=") + KX7_SFX_PATH};
  recipe.timeout_ms = 30000;
  return {run_process(recipe), dir + "/kept"};
}

TEST(Faults, FullDiskEndsWithWriteFailedAndKeepsTheFinishedFile) {
  REQUIRE_PRIVATE_MOUNTS();
  std::string done = noise_bytes(3000, 1);
  TempDir dir;
  // The mount holds 65,536 bytes: the 3,000 of DONE.TXT fit, the 300,000 of BIG.BIN do not. The
  // disk therefore fills inside the second member, and the third is never reached.
  MountedRun run = run_on_tmpfs(
      dir.path(),
      archive_of(compressed(
          {{"DONE.TXT", done}, {"BIG.BIN", noise_bytes(300000, 2)}, {"AFTER.TXT", "never"}})),
      "size=64k", {"."});
  const ProcessResult& r = run.result;
  ASSERT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.exit_code, kExitShortWrite) << r.err;  // the system named no error
  EXPECT_EQ(r.err, "\nFATAL ERROR: Write failed\n");
  EXPECT_TRUE(contains(r.out, "\rExtracting DONE.TXT OK   \n"));
  EXPECT_FALSE(contains(r.out, "BIG.BIN OK"));
  EXPECT_FALSE(contains(r.out, kAllOk));
  EXPECT_EQ(read_file(run.kept + "/DONE.TXT"), done);
  EXPECT_FALSE(fs::exists(run.kept + "/AFTER.TXT"));
  std::printf("[ fault    ] full disk: exit %d, %s", r.exit_code, r.err.c_str() + 1);
}

TEST(Faults, NoInodesLeftEndsWithUnableToWriteAndKeepsTheFinishedFiles) {
  REQUIRE_PRIVATE_MOUNTS();
  // The root takes one inode, A.TXT and B.TXT the others.
  TempDir dir;
  MountedRun run = run_on_tmpfs(
      dir.path(),
      archive_of(compressed({{"A.TXT", "first"}, {"B.TXT", "second"}, {"C.TXT", "third"}})),
      "nr_inodes=3", {"."});
  const ProcessResult& r = run.result;
  ASSERT_FALSE(r.timed_out);
  // C.TXT would need a fourth inode. The system reports that as no space left, although bytes are
  // still free, so the code is the one for a full disk.
  EXPECT_EQ(r.exit_code, kErrDiskFull) << r.out << r.err;
  EXPECT_EQ(r.err, "\nFATAL ERROR: Unable to write to file\n");
  EXPECT_TRUE(contains(r.out, "\rExtracting B.TXT OK   \n"));
  EXPECT_FALSE(contains(r.out, "C.TXT OK"));
  EXPECT_FALSE(contains(r.out, kAllOk));
  EXPECT_EQ(read_file(run.kept + "/A.TXT"), "first");
  EXPECT_EQ(read_file(run.kept + "/B.TXT"), "second");
  std::printf("[ fault    ] no inodes: exit %d, %s", r.exit_code, r.err.c_str() + 1);
}

TEST(Faults, ReadOnlyDestinationEndsWithUnableToWriteOrCannotCreate) {
  REQUIRE_PRIVATE_MOUNTS();
  struct Case {
    std::string member;
    int exit_code;
    std::string err;
  };
  // A plain name fails when the file itself is created. A name with a directory fails one step
  // earlier, when SUB is made, and so ends with a different code and message.
  for (const Case& c :
       {Case{"A.TXT", kErrWriteProtected, "\nFATAL ERROR: Unable to write to file\n"},
        Case{"SUB\\A.TXT", kExitNoDirectory, "\nFATAL ERROR: Cannot create directory\n"}}) {
    SCOPED_TRACE(c.member);
    TempDir dir;
    MountedRun run =
        run_on_tmpfs(dir.path(), archive_of(compressed({{c.member, "data"}})), "ro", {"."});
    const ProcessResult& r = run.result;
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(contains(r.out, kAllOk));
    EXPECT_TRUE(list_tree(run.kept).empty());
    std::printf("[ fault    ] read-only destination (%s): exit %d, %s", c.member.c_str(),
                r.exit_code, r.err.c_str() + 1);
  }
}

// The stream split between the archive and volume 1; volume 1 set up by
// `place` in `dir` (as archive.001).
ProcessResult run_with_volume(const std::string& dir, const std::string& first_part,
                              const std::string& stdin_bytes) {
  ArchiveRecipe recipe;
  recipe.stream = first_part;
  // Tells the program that the stream goes on in archive.001, which it looks for once first_part
  // is used up. The caller decides beforehand what, if anything, stands at that name.
  recipe.last_volume = 1;
  // Must match the number of members in the stream; both callers pack DONE.TXT and LATE.BIN.
  recipe.file_count = 2;
  write_file(dir + "/archive.bin", make_archive(recipe));
  fs::create_directory(dir + "/out");
  return run_sfx(dir + "/archive.bin", {"."}, dir + "/out", stdin_bytes, 15000);
}

TEST(Faults, ReadErrorOnAVolumeEndsWithUnableToRead) {
  std::string done = noise_bytes(2000, 3);
  // Only the first 70,000 bytes of this stream go into the archive. They hold all of DONE.TXT,
  // 2,000 bytes, but just a part of LATE.BIN, so one file is finished before the volume is needed.
  std::string stream = compressed({{"DONE.TXT", done}, {"LATE.BIN", noise_bytes(200000, 4)}});
  if (!fs::exists("/proc/self/mem")) {
    GTEST_SKIP() << "needs /proc/self/mem to make a read error; not available here";
  }
  TempDir dir;
  // Reading the process's own memory at offset 0 fails with EIO.
  fs::create_symlink("/proc/self/mem", dir.path() + "/archive.001");
  ProcessResult r = run_with_volume(dir.path(), stream.substr(0, 70000), "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, kErrDevice) << r.out << r.err;
  EXPECT_EQ(r.err, "\nFATAL ERROR: Unable to read from file\n");
  EXPECT_TRUE(contains(r.out, "\rExtracting DONE.TXT OK   \n"));
  EXPECT_FALSE(contains(r.out, kAllOk));
  EXPECT_EQ(read_file(dir.path() + "/out/DONE.TXT"), done);
  std::printf("[ fault    ] read error on a volume: exit %d, %s", r.exit_code, r.err.c_str() + 1);
}

TEST(Faults, ReadErrorInTheHeaderSearchEndsWithUnableToRead) {
  if (!fs::exists("/proc/self/mem")) {
    GTEST_SKIP() << "needs /proc/self/mem to make a read error; not available here";
  }
  TempDir dir;
  // The program opens its argument 0: its own memory, whose offset 12,000
  // cannot be read (EIO).
  fs::create_symlink("/proc/self/mem", dir.path() + "/archive.bin");
  fs::create_directory(dir.path() + "/out");
  ProcessResult r = run_sfx(dir.path() + "/archive.bin", {"."}, dir.path() + "/out");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, kErrDevice) << r.out << r.err;
  EXPECT_EQ(r.err, "\nFATAL ERROR: Unable to read from file\n");
  // The search comes before the first output, so a fault there leaves standard output empty.
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(list_tree(dir.path() + "/out").empty());
  std::printf("[ fault    ] read error in the header search: exit %d, %s", r.exit_code,
              r.err.c_str() + 1);
}

TEST(Faults, MissingVolumeWithInputAtItsEndQuits) {
  std::string done = noise_bytes(2000, 5);
  std::string stream = compressed({{"DONE.TXT", done}, {"LATE.BIN", noise_bytes(200000, 6)}});
  TempDir dir;
  // No archive.001 is made here, so the program asks for the disk, and the empty standard input
  // answers with its end.
  ProcessResult r = run_with_volume(dir.path(), stream.substr(0, 70000), "");
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "(next disk)\nInsert next disk and press [Enter"));
  // The size is tested first because size() - 7 would wrap around on a shorter output, and compare
  // throws when its start lies past the end.
  EXPECT_TRUE(r.out.size() >= 7 && r.out.compare(r.out.size() - 7, 7, "Quit...") == 0)
      << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
  // Quitting at a question is not a fatal error: the exit code is 1, but nothing goes to standard
  // error.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.path() + "/out/DONE.TXT"), done);
  std::printf("[ fault    ] missing volume, input ended: exit %d, Quit...\n", r.exit_code);
}

TEST(Faults, InputAtItsEndAtEveryQuestion) {
  std::string archive = archive_of(compressed({{"DONE.TXT", "done"}, {"EXISTS.TXT", "new"}}));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_bytes;
    int exit_code;
    std::string out_ends_with;
  };
  // The words in brackets name the key that the end of input counts as. In the last case the space
  // opens the destination prompt and the input ends there; the output then ends without a newline,
  // as at the overwrite question and unlike at the menu.
  const std::vector<Case> cases = {
      {"menu (Escape)", {}, "", 1, "Quit...\n"},
      {"overwrite question (Q)", {"."}, "", 1, "Quit..."},
      {"destination prompt after Space (as Enter)", {}, " ", 1, "Quit..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("archive.bin"), archive);
    // A file of this name brings up the overwrite question, and its old content shows afterwards
    // that nothing was written over it.
    write_file(dir.file("EXISTS.TXT"), "old");
    ProcessResult r = run_sfx(dir.file("archive.bin"), c.args, dir.path(), c.stdin_bytes);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_TRUE(r.out.size() >= c.out_ends_with.size() &&
                r.out.compare(r.out.size() - c.out_ends_with.size(), c.out_ends_with.size(),
                              c.out_ends_with) == 0)
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("EXISTS.TXT")), "old");
    EXPECT_FALSE(contains(r.out, kAllOk));
    std::printf("[ fault    ] input ended at the %s: exit %d\n", c.what, r.exit_code);
  }
}

// --- Read fault inside the program, over the in-memory platform. ---

std::jmp_buf g_jump;
int g_end_code = -1;
const char* g_end_message = "";

// The handler gets no context argument, so what it saw travels through globals. They must be set
// before longjmp, which never returns; it abandons sfx_main and makes setjmp in the test return 1.
void catch_end(EndKind, int code, const char* message) {
  g_end_code = code;
  g_end_message = message;
  std::longjmp(g_jump, 1);
}

TEST(Faults, ReadFailingInTheMiddleOfTheStreamEndsWithUnableToRead) {
  std::string done = noise_bytes(3000, 7);
  FakePlatform platform;
  // The stream's first read takes in all 3,000 bytes of DONE.TXT but not the 150,000 of LATE.BIN.
  // The read after it goes past the budget set below and fails with one file already finished.
  std::string archive =
      archive_of(compressed({{"DONE.TXT", done}, {"LATE.BIN", noise_bytes(150000, 8)}}));
  platform.files["ARCHIVE.EXE"].data.assign(archive.begin(), archive.end());
  // The header search's first window, the look for an extension record's
  // footer and the stream's first read succeed.
  platform.read_budget = 8192 + kRecordFooterSize + 63488;
  const char* argv[] = {"ARCHIVE.EXE", "OUT"};
  EndHandler previous = set_end_handler(catch_end);
  // No expected code is -1, so a run that returns without calling the handler fails the check
  // below.
  g_end_code = -1;
  // setjmp returns 0 on the direct call and 1 after the handler's jump, so sfx_main is started
  // only once. Both ways lead to the next line, which puts the previous handler back.
  if (setjmp(g_jump) == 0) sfx_main(platform, 2, argv, "ARCHIVE.EXE");
  set_end_handler(previous);
  EXPECT_EQ(g_end_code, kErrDevice);
  EXPECT_STREQ(g_end_message, kMsgCannotRead);
  EXPECT_EQ(platform.contents("OUT\\DONE.TXT"), done);
  EXPECT_FALSE(contains(platform.out, kAllOk));
}

// --- Signals on a terminal. ---

struct TerminalRun {
  // The raw status from waitpid, to be read with WIFSIGNALED and WTERMSIG; it is not an exit code.
  int status = 0;
  bool timed_out = false;
  std::string output;
  termios before = {};
  termios during = {};  // when the key was typed or the signal sent
  termios after = {};
};

// Compares the settings one by one, since a memcmp of the whole struct would also count padding.
// Line speeds held outside these fields are not compared.
bool same_terminal(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Starts the program on a new terminal, types `keys` once `wait_for` has
// shown, then (when `signal_number` is not 0) sends that signal once
// `signal_after` has shown; reads the terminal's settings before and after
// from the parent's end of it.
TerminalRun run_on_terminal(const std::string& dir, const std::vector<std::string>& args,
                            const std::vector<PtyStep>& steps, int signal_number,
                            const std::string& signal_after) {
  TerminalRun run;
  int master = -1, slave = -1;
  // The run returned here has status 0 and no timeout, so the caller stops at its WIFSIGNALED
  // check.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return run;
  }
  // Read before the fork, when the program cannot have changed anything yet.
  tcgetattr(slave, &run.before);
  std::vector<std::string> argv_text = {dir + "/archive.bin"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // execve wants null-terminated arrays of char pointers, while the strings stay the owners of the
  // text. The pointers are taken only once argv_text is complete, because growing it could move
  // the strings. Doing this before the fork leaves the child with little more than system calls.
  std::vector<char*> argv;
  for (std::string& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string env_text[] = {"LC_ALL=C", "TZ=UTC", "TERM=xterm"};
  char* envp[] = {env_text[0].data(), env_text[1].data(), env_text[2].data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    // Only a session leader without a controlling terminal can take one with TIOCSCTTY, so setsid
    // has to come first. Having one is what lets the terminal driver turn a typed Ctrl-C into a
    // signal.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    // If the slave already was one of the descriptors 0 to 2, closing it would take away a
    // standard stream.
    if (slave > 2) close(slave);
    // Blocked and ignored signals stay so across execve. Clearing both keeps the test runner's own
    // settings from hiding the signals under test.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // A failure here or in execve gives an ordinary exit, 126 or 127, which the caller cannot
    // mistake for an ending by signal.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(KX7_SFX_PATH, argv.data(), envp);
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  size_t step = 0;
  // With signal number 0 there is nothing to send, so the signal counts as sent from the start.
  bool signalled = signal_number == 0;
  bool exited = false;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd = {master, POLLIN, 0};
    // The wait is at most 20 ms, so the loop still notices an exit or the deadline while the
    // program is silent.
    if (poll(&fd, 1, 20) > 0) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
    }
    if (exited) break;  // one more read after the exit drains the rest
    // Looks through all the output so far, so a prompt that arrived split over two reads is still
    // found. One step at most is typed in each round.
    if (step < steps.size() && contains(run.output, steps[step].wait_for)) {
      usleep(50000);  // let the program reach its read
      tcgetattr(slave, &run.during);
      ssize_t ignored = write(master, steps[step].send.data(), steps[step].send.size());
      (void)ignored;
      ++step;
    } else if (!signalled && step == steps.size() && contains(run.output, signal_after)) {
      usleep(50000);
      // Reached only after every step has been typed. In a run with both a key and a signal, this
      // replaces the settings stored at the key.
      tcgetattr(slave, &run.during);
      kill(pid, signal_number);
      signalled = true;
    }
    // WNOHANG keeps this from blocking. It returns the pid just once, when the child has ended,
    // and status is final from then on.
    exited = waitpid(pid, &run.status, WNOHANG) == pid;
  }
  // Kills and reaps the child so that none is left behind. The status then shows SIGKILL, which is
  // why callers check timed_out first.
  if (!exited) {
    run.timed_out = true;
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  // The parent has kept its own slave descriptor open all along, so the terminal outlives the
  // program and its last settings can still be read. Both ends are closed only after that.
  tcgetattr(slave, &run.after);
  close(master);
  close(slave);
  return run;
}

TEST(Faults, SignalsOnATerminalEndTheProgramAndRestoreTheTerminal) {
  // DONE.TXT is complete before the question about EXISTS.TXT, or before the
  // long skipped member (a refused name, so nothing reaches the disk).
  MemberRecipe big{"..\\BIG", ""};
  // Only the size in the record is large. The content is made of long matches below, so the
  // archive stays small while the decoding lasts long enough for a signal to arrive in the middle.
  big.size = 900'000'000;
  std::string done = noise_bytes(1000, 9);
  std::string big_stream;
  {
    StreamWriter w;
    w.default_block();
    // The last literal, "B", is the member's first byte and the one that the first match repeats.
    w.literals(bytes_of(member_record({"DONE.TXT", done}) + member_record(big) + "B"));
    // Each match copies from distance 1, repeating the byte before it. The 899,999,999 bytes left
    // take 27,465 matches of 32,768 and one of 26,879; a rest of 1 or 2 would be written as
    // literals.
    for (uint32_t left = 900'000'000 - 1; left > 0;) {
      uint32_t n = std::min<uint32_t>(left, 32768);
      if (n < 3) {
        w.literals(std::vector<uint8_t>(n, 'B'));
      } else {
        w.match(1, n);
      }
      left -= n;
    }
    w.end_block();
    w.end_stream();
    big_stream = string_of(w.finish());
  }
  struct Case {
    const char* what;
    std::string stream;
    std::vector<std::string> args;
    std::vector<PtyStep> steps;
    int signal_number;
    std::string signal_after;
    // Kept apart from signal_number because the Ctrl-C case sends no signal itself, only the byte
    // 0x03 as a keystroke, and must still end by SIGINT.
    int expected_signal;
    bool reading_keys;  // the terminal is in key mode when the signal comes
  };
  std::string question_stream = compressed({{"DONE.TXT", done}, {"EXISTS.TXT", "new"}});
  const std::vector<Case> cases = {
      {"SIGINT at the overwrite question",
       question_stream,
       {"."},
       {},
       SIGINT,
       "Overwrite '",
       SIGINT,
       true},
      {"SIGTERM at the overwrite question",
       question_stream,
       {"."},
       {},
       SIGTERM,
       "Overwrite '",
       SIGTERM,
       true},
      {"Ctrl-C typed at the overwrite question",
       question_stream,
       {"."},
       {{"Overwrite '", "\x03"}},
       0,
       "",
       SIGINT,
       true},
      {"SIGINT while decoding, after the menu",
       big_stream,
       {},
       {{"(quit)", "\r"}},
       SIGINT,
       "Skipping ..\\BIG ",
       SIGINT,
       false},
      {"SIGTERM while decoding, after the menu",
       big_stream,
       {},
       {{"(quit)", "\r"}},
       SIGTERM,
       "Skipping ..\\BIG ",
       SIGTERM,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("archive.bin"), archive_of(c.stream));
    write_file(dir.file("EXISTS.TXT"), "old");
    TerminalRun run = run_on_terminal(dir.path(), c.args, c.steps, c.signal_number, c.signal_after);
    ASSERT_FALSE(run.timed_out) << run.output;
    // The program has to die of the signal itself, so that its parent sees that ending; exiting
    // with a code of its own does not count.
    ASSERT_TRUE(WIFSIGNALED(run.status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.status), c.expected_signal);
    // Without this, a program that never touched the terminal would pass the restore check below.
    if (c.reading_keys) {
      EXPECT_FALSE(same_terminal(run.before, run.during));
    }
    EXPECT_TRUE(same_terminal(run.before, run.after));
    EXPECT_EQ(read_file(dir.file("DONE.TXT")), done);
    EXPECT_EQ(read_file(dir.file("EXISTS.TXT")), "old");
    EXPECT_FALSE(contains(run.output, kAllOk));
    std::printf("[ fault    ] %s: ended by signal %d, terminal %s during the run, %s after\n",
                c.what, WTERMSIG(run.status),
                same_terminal(run.before, run.during) ? "as found" : "changed",
                same_terminal(run.before, run.after) ? "restored" : "NOT restored");
  }
}

}  // namespace
}  // namespace kx7::testing
