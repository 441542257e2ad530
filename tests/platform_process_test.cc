// The Linux platform's process side: the program's own path, commands and
// the end handler.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "platform/cp437.h"
#include "platform/dos_time.h"
#include "platform/host_path.h"
#include "platform/key_input.h"
#include "platform/linux_platform.h"
#include "tests/support/temp_dir.h"

namespace kx7 {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDirTest;

// Checks three things a process can observe of the platform: the path reported for the program,
// the process started for a command, and the way a run ends. The command tests put a shell script
// in place of the command interpreter; it logs each argument it receives, so the log shows both
// whether it ran and how the arguments were split. The ending tests have to let a process die, so
// they run the ending in a child, by gtest's exit assertions or by fork, and judge its wait
// status.
TEST(OwnFilePath, ArgumentZeroWithASlashOrTheRunningProgram) {
  char out[kMaxPath + 1];
  ASSERT_TRUE(own_file_path("./dir/setup", out, sizeof(out)));
  EXPECT_STREQ(out, "./dir/setup");
  ASSERT_TRUE(own_file_path("setup", out, sizeof(out)));
  EXPECT_EQ(out[0], '/');
  EXPECT_TRUE(fs::equivalent(out, "/proc/self/exe"));
  EXPECT_FALSE(own_file_path("./dir/setup", out, 5));
  EXPECT_FALSE(own_file_path("setup", out, 2));
}

// --- Commands. ---

using RunCommandTest = TempDirTest;

TEST_F(RunCommandTest, RunsComspecWithSlashCAndTheCommandWithoutAShell) {
  // The script appends, so the log collects both accepted commands in order. A bar after each
  // argument shows where one ends, and the folder comes from $0 because the script is started by
  // its full path.
  write_file("fakecom", "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/log\"\n");
  fs::permissions("fakecom", fs::perms::owner_all);
  std::string comspec = dir_ + "/fakecom";
  LinuxPlatform platform;
  {
    // This scope ends before COMSPEC is set below. The log expected at the end has no entry for
    // "never", so an unset COMSPEC must start nothing.
    ScopedEnv unset("COMSPEC", nullptr);
    platform.run_command("never");
  }
  ScopedEnv set("COMSPEC", comspec.c_str());
  platform.run_command("SEASTART; rm -rf x $(y)");
  platform.run_command(std::string(124, 'x').c_str());  // too long: nothing runs
  platform.run_command(std::string(123, 'y').c_str());
  EXPECT_EQ(read_file("log"), "/c|SEASTART; rm -rf x $(y)|/c|" + std::string(123, 'y') + "|");
}

TEST_F(RunCommandTest, AComspecWithoutASlashIsLookedUpInPath) {
  write_file("fakecom", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/log\"\n");
  fs::permissions("fakecom", fs::perms::owner_all);
  // The temporary folder goes first and the old PATH stays behind it, because the script itself
  // still needs to find dirname.
  std::string path = dir_ + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/bin");
  ScopedEnv search("PATH", path.c_str());
  ScopedEnv set("COMSPEC", "fakecom");
  LinuxPlatform platform;
  platform.run_command("GO");
  EXPECT_EQ(read_file("log"), "/c|GO|");
}

// --- Ending. ---

TEST(LinuxEnd, DefaultEndHandlerWritesTheTextAndExitsWithTheCode) {
  EXPECT_EXIT(
      {
        LinuxPlatform platform;
        platform.install();
        FatalError(7, "Unable to write to file");
      },
      ::testing::ExitedWithCode(7), "\nFATAL ERROR: Unable to write to file\n");
  EXPECT_EXIT(
      {
        LinuxPlatform platform;
        platform.install();
        exit_program(4);
      },
      ::testing::ExitedWithCode(4), "");
  // Half of the size_t range is more than an address space can hold, so this allocation fails on
  // every machine and must end with code 1.
  EXPECT_EXIT(
      {
        LinuxPlatform platform;
        platform.install();
        checked_alloc(~static_cast<size_t>(0) / 2);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(LinuxEnd, EndingSignalsKillTheProgramBySameSignal) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SIGQUIT dumps core by default; the zero limit keeps core files out of the test's folder.
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      LinuxPlatform platform;
      platform.install();
      raise(signal_number);
      // Reached when the signal did not end the child. The normal exit then fails WIFSIGNALED
      // below, and _exit keeps the child from running the rest of the tests.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal_number;
    EXPECT_EQ(WTERMSIG(status), signal_number);
  }
}

}  // namespace
}  // namespace kx7
