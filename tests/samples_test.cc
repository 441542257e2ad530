// The golden samples: archives made independently of this code, each with
// its arguments, standard input, environment and everything the program
// must produce (exit code, both output streams, the files it creates).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/sha256.h"

namespace kx7::testing {
namespace {

// Runs the built extractor once for each sample folder, in a fresh working directory, and compares
// what it leaves behind with the recorded results. lines_of and replace_all turn the sample's text
// files into arguments, environment and expected output. walk then describes the working directory
// in lines of the same form as expected.tree, so both sides compare as sorted lists of strings.
// The last test checks sha256_hex, on which those lines rest, against known digests.
const std::string kSamples = std::string(KX7_FIXTURES) + "/samples";

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) {
    // Blank lines are dropped, so a closing newline adds no argument, and args.txt cannot express
    // an empty one.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
  // again. `from` must not be empty: it would be found at each position and the loop would not
  // end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string utc_time(time_t t) {
  char text[32];
  struct tm parts;
  gmtime_r(&t, &parts);
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

struct Tree {
  std::vector<std::string> files;        // as in expected.tree
  std::vector<std::string> directories;  // relative paths
};

// Every entry below `root`, described as expected.tree describes files.
void walk(const std::string& root, const std::string& relative, Tree& tree) {
  DIR* dir = opendir((root + "/" + relative).c_str());
  // A fatal assertion leaves only this call of walk, which must return void for it; the caller
  // carries on.
  ASSERT_NE(dir, nullptr) << relative;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    // lstat describes a link itself, so a link to a folder is listed as an entry and not descended
    // into.
    ASSERT_EQ(lstat((root + "/" + path).c_str(), &st), 0) << path;
    if (S_ISDIR(st.st_mode)) {
      tree.directories.push_back(path);
      walk(root, path, tree);
    } else {
      const std::string bytes = slurp(root + "/" + path);
      const bool writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
      // A line reads path, size, digest, time, then rw or ro; a single write bit is enough for rw.
      // The suffix for other kinds of entry keeps a link from passing as the expected file.
      tree.files.push_back(path + " " + std::to_string(st.st_size) + " " + sha256_hex(bytes) + " " +
                           utc_time(st.st_mtime) + (writable ? " rw" : " ro") +
                           (S_ISREG(st.st_mode) ? "" : " (not a regular file)"));
    }
  }
  closedir(dir);
}

class GoldenSample : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenSample, ProducesExactlyItsExpectedResults) {
  const std::string sample = kSamples + "/" + GetParam();
  const std::string archive = sample + "/archive.bin";
  TempDir work;

  ProcessRecipe recipe;
  recipe.program = KX7_SFX_PATH;
  recipe.argv = {archive};
  for (const std::string& arg : lines_of(slurp(sample + "/args.txt"))) recipe.argv.push_back(arg);
  // Spaces separate the variables in env.txt, so a value cannot contain one.
  recipe.env = lines_of(replace_all(slurp(sample + "/env.txt"), " ", "\n"));
  recipe.stdin_bytes = slurp(sample + "/stdin.bin");
  recipe.cwd = work.path();
  const ProcessResult result = run_process(recipe);

  EXPECT_FALSE(result.timed_out);
  // at() throws if expected.exit holds no line, which fails the test.
  EXPECT_EQ(std::to_string(result.exit_code), lines_of(slurp(sample + "/expected.exit")).at(0));
  EXPECT_EQ(result.out, replace_all(slurp(sample + "/expected.stdout"), "@ARGUMENT0@", archive));
  EXPECT_EQ(result.err, slurp(sample + "/expected.stderr"));

  Tree tree;
  walk(work.path(), "", tree);
  std::vector<std::string> expected = lines_of(slurp(sample + "/expected.tree"));
  // readdir promises no order, so both lists are sorted before they are compared.
  std::sort(expected.begin(), expected.end());
  std::sort(tree.files.begin(), tree.files.end());
  EXPECT_EQ(tree.files, expected);
  // The folders created are exactly those that hold the files.
  for (const std::string& dir : tree.directories) {
    // The slash is part of the prefix: folder A is held by "A/B.TXT ..." but not by "AB/C.TXT
    // ...". Parents of nested files count as well.
    bool holds_a_file = std::any_of(expected.begin(), expected.end(), [&](const std::string& f) {
      return f.compare(0, dir.size() + 1, dir + "/") == 0;
    });
    EXPECT_TRUE(holds_a_file) << "stray folder " << dir;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, GoldenSample,
                         ::testing::Values("01-banner-tree", "02-long-matches", "03-run-cuts",
                                           "04-refused-names", "05-damaged-member", "06-truncated",
                                           "07-two-volumes", "08-usage"),
                         [](const auto& info) {
                           // Test names allow no hyphen: "01-banner-tree" becomes "banner_tree".
                           // Without their numbers the names must still differ.
                           std::string name = info.param.substr(3);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes, the padding byte and the 8-byte length no longer fit the 64-byte block, so a
  // second one is needed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace kx7::testing
