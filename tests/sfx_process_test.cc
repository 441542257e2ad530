// The self-extractor as users meet it: the built program run as a process,
// its output compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/archive_builder.h"

namespace kx7::testing {
namespace {

TEST(RunProcess, PassesInputArgumentZeroAndEnvironmentAndCapturesBoth) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"shell-name", "-c", "cat; echo \"$0:$FOO\" >&2; exit 3"};
  spec.env = {"FOO=bar"};
  spec.stdin_bytes = std::string("in\0put", 6);
  ProcessResult r = run_process(spec);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, std::string("in\0put", 6));
  EXPECT_EQ(r.err, "shell-name:bar\n");
}

TEST(RunProcess, KillsAChildThatOutlivesItsTimeout) {
  ProcessSpec spec;
  spec.program = "sh";
  spec.argv = {"sh", "-c", "exec sleep 30"};
  spec.env = {"PATH=/usr/bin:/bin"};
  spec.timeout_ms = 200;
  ProcessResult r = run_process(spec);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, 9);
}

TEST(RunInPty, PlaysTheStepsOnATerminal) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.argv = {"sh", "-c", "test -t 0 && printf 'ready? '; read line; echo \"got:$line\""};
  spec.env = {"PATH=/usr/bin:/bin"};
  PtyResult r = run_in_pty(spec, {{"ready? ", "yes\r"}});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.output.find("got:yes\r\n"), std::string::npos) << r.output;
}

TEST(ArchiveBuilder, PlacesTheHeaderWhereAsked) {
  ArchiveSpec spec;
  spec.banner = "banner";
  spec.header_offset = 12345;
  spec.file_count = 7;
  spec.stream = kEmptyStream;
  std::string file = make_archive(spec);
  ASSERT_EQ(file.size(), 12345u + 37 + 6);
  EXPECT_EQ(file.substr(12345, 13), "KX7SFX Header");
  EXPECT_EQ(file.substr(12345 - 6, 6), "banner");
  EXPECT_EQ(static_cast<uint8_t>(file[12345 + 21]), 7);
  EXPECT_EQ(static_cast<uint8_t>(file[12345 + 35]), 6);  // banner_length
  EXPECT_EQ(file.substr(12345 + 29, 4), "\x46\x37\x28\xAC");
}

}  // namespace
}  // namespace kx7::testing
