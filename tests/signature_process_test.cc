// Signed archives as users meet them: keys from kx7 keygen, archives from
// kx7 create --sign, run as the programs they are, checked by kx7 verify.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "container/config_header.h"
#include "container/extension_record.h"
#include "tests/support/archive_builder.h"
#include "tests/tool_process.h"
#include "writer/record_writer.h"

#if defined(KX7_TOOL_PATH) && defined(KX7_SIGNED_SFX_PATH)

namespace kx7 {
namespace {

using testing::ProcessRecipe;
using testing::ProcessResult;
using testing::put_file;
using testing::random_bytes;
using testing::read_file;
using testing::run_process;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

constexpr char kDamaged[] = "\nFATAL ERROR: Self extracting archive is damaged\n";

using testing::run_archive;

// Where the parts of an archive stand that decide what is extracted.
struct Layout {
  uint32_t record_offset = 0;  // the stored record, then its footer
  uint32_t banner_offset = 0;
  uint32_t header_offset = 0;
  uint32_t data_offset = 0;
};

Layout layout_of(const std::string& bytes) {
  Layout layout;
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
  // The first header the extractor would take (the image holds the magic
  // too, as its search key).
  size_t header = kHeaderSearchStart;
  while (header + kConfigHeaderSize <= bytes.size() && !is_config_header(at + header, header)) {
    ++header;
  }
  EXPECT_LT(header + kConfigHeaderSize, bytes.size());
  const ConfigHeader parsed = parse_config_header(at + header);
  layout.header_offset = static_cast<uint32_t>(header);
  layout.data_offset = layout.header_offset + kConfigHeaderSize;
  layout.banner_offset = layout.header_offset - parsed.banner_length;
  uint32_t stored = 0;
  EXPECT_TRUE(parse_record_footer(at + layout.banner_offset - kRecordFooterSize, stored));
  layout.record_offset = layout.banner_offset - kRecordFooterSize - stored;
  return layout;
}

// The archive with its record's sections changed by `change` (each as tag
// and bytes), the record's own digest and stored form made anew: what
// someone who knows the format, but not the key, can make.
using Sections = std::vector<std::pair<uint16_t, std::string>>;

std::string with_record_changed(const std::string& bytes,
                                const std::function<void(Sections&)>& change) {
  const Layout layout = layout_of(bytes);
  std::string stored = bytes.substr(
      layout.record_offset, layout.banner_offset - kRecordFooterSize - layout.record_offset);
  const int64_t size = unstuff_record(reinterpret_cast<uint8_t*>(stored.data()),
                                      static_cast<uint32_t>(stored.size()));
  EXPECT_GT(size, 0);
  const std::string body = stored.substr(0, static_cast<size_t>(size) - kDigestSize);
  Sections sections;
  for (size_t at = kRecordPreambleSize; at < body.size();) {
    const auto* head = reinterpret_cast<const uint8_t*>(body.data() + at);
    const uint32_t length = load_le32(head + 2);
    sections.emplace_back(load_le16(head), body.substr(at + kSectionHeadSize, length));
    at += kSectionHeadSize + length;
  }
  change(sections);
  std::string kept = body.substr(0, kRecordPreambleSize);
  for (const auto& [tag, section] : sections) append_record_section(kept, tag, section);
  const Digest digest = strong_digest(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
  kept.append(reinterpret_cast<const char*>(digest.bytes), kDigestSize);
  return bytes.substr(0, layout.record_offset) + stored_record(kept) +
         bytes.substr(layout.banner_offset);
}

void remove_section(Sections& sections, uint16_t tag) {
  std::erase_if(sections, [tag](const auto& section) { return section.first == tag; });
}

// Changes one bit of a file in place.
bool flip_bit(const std::string& path, size_t at, int bit) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  char c = 0;
  file.seekg(static_cast<std::streamoff>(at));
  file.get(c);
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(c ^ (1 << bit)));
  return static_cast<bool>(file.flush());
}

bool empty_or_missing(const std::string& folder) {
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

class SignedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"alice", "bob"}) {
      const ProcessResult r = run_tool({"keygen", "-o", name}, dir.path());
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const size_t at = r.out.find("fingerprint: ");
      ASSERT_NE(at, std::string::npos) << r.out;
      fingerprints[name] = r.out.substr(at + 13, 39);
    }
    files = {{"in/readme.txt", "read me\n"},
             {"in/data/noise.bin", random_bytes(6000, 3)},
             {"in/data/empty", ""}};
    for (const auto& [name, data] : files) put_file(dir.file(name), data);
    put_file(dir.file("banner.txt"), "A signed installer\nfrom alice\n");
  }

  ProcessResult create(const std::string& archive, std::vector<std::string> options,
                       const std::string& input = "in") {
    std::vector<std::string> args = {"create", "-o", archive, "--banner", "banner.txt"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    return run_tool(args, dir.path());
  }

  // The archive's bytes changed by `change`, as a program of its own.
  std::string changed_copy(const std::string& bytes, const std::string& name) {
    write_file(dir.file(name), bytes, 0755);
    return dir.file(name);
  }

  void expect_extracted(const std::string& root) {
    for (const auto& [name, data] : files) {
      EXPECT_EQ(read_file(dir.file(root + "/" + name)), data) << name;
    }
  }

  TempDir dir;
  std::map<std::string, std::string> fingerprints;
  std::map<std::string, std::string> files;
};

TEST_F(SignedArchiveTest, KeygenMakesAPrivateKeyOnceAndAPublicOne) {
  struct stat st;
  ASSERT_EQ(stat(dir.file("alice.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(dir.file("alice.pub")).rfind("kx7-ed25519-public ", 0), 0u);
  EXPECT_NE(fingerprints["alice"], fingerprints["bob"]);
  const std::string before = read_file(dir.file("alice.key"));
  const ProcessResult again = run_tool({"keygen", "-o", "alice"}, dir.path());
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_EQ(read_file(dir.file("alice.key")), before);
}

TEST_F(SignedArchiveTest, SignedArchiveShowsItsSignerAndExtracts) {
  ASSERT_EQ(create("a.sfx", {"--sign", "alice.key"}).exit_code, 0);
  const std::string signer = "Signed by " + fingerprints["alice"] + "\n";

  const ProcessResult run = run_archive(dir.file("a.sfx"), {"--target", "out"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(signer + "There are 3 files in this archive\n"), std::string::npos)
      << run.out;
  expect_extracted("out");

  for (const std::vector<std::string>& check :
       {std::vector<std::string>{"--check"}, {"--check", "--key", "alice.pub"}}) {
    const ProcessResult r = run_archive(dir.file("a.sfx"), check, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind(signer, 0), 0u) << r.out;
  }
  const ProcessResult verify = run_tool({"verify", "--key", "alice.pub", "a.sfx"}, dir.path());
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, signer);
  const ProcessResult test = run_tool({"test", "a.sfx"}, dir.path());
  EXPECT_EQ(test.exit_code, 0) << test.err;
  EXPECT_NE(test.out.find("all sound\n" + signer), std::string::npos) << test.out;

  // An unsigned archive carries the plain program, and no signer is shown.
  ASSERT_EQ(create("u.sfx", {}).exit_code, 0);
  EXPECT_EQ(run_tool({"test", "u.sfx"}, dir.path()).out.find("Signed"), std::string::npos);
  EXPECT_EQ(run_tool({"verify", "--key", "alice.pub", "u.sfx"}, dir.path()).exit_code, 13);
  const ProcessResult pinned =
      run_archive(dir.file("u.sfx"), {"--check", "--key", "alice.pub"}, dir.path());
  EXPECT_EQ(pinned.exit_code, 13);
  EXPECT_EQ(pinned.err, "\nFATAL ERROR: Not signed by the key given\n");
  EXPECT_EQ(read_file(dir.file("u.sfx")).rfind(read_file(KX7_SFX_PATH), 0), 0u);
  EXPECT_EQ(read_file(dir.file("a.sfx")).rfind(read_file(KX7_SIGNED_SFX_PATH), 0), 0u);
}

TEST_F(SignedArchiveTest, AnotherKeyIsRefused) {
  ASSERT_EQ(create("a.sfx", {"--sign", "alice.key"}).exit_code, 0);
  EXPECT_EQ(run_tool({"verify", "--key", "bob.pub", "a.sfx"}, dir.path()).exit_code, 13);
  const ProcessResult check =
      run_archive(dir.file("a.sfx"), {"--check", "--key", "bob.pub"}, dir.path());
  EXPECT_EQ(check.exit_code, 13);
  EXPECT_EQ(check.err, "\nFATAL ERROR: Not signed by the key given\n");
  const ProcessResult run =
      run_archive(dir.file("a.sfx"), {"--key", "bob.pub", "--target", "out"}, dir.path());
  EXPECT_EQ(run.exit_code, 13);
  EXPECT_TRUE(empty_or_missing(dir.file("out")));
}

// One bit changed in bytes of the stored record, its footer, the banner,
// the header and the stream: each is refused before anything is written.
TEST_F(SignedArchiveTest, AChangedBitInAnyPartIsRefused) {
  ASSERT_EQ(create("a.sfx", {"--sign", "alice.key"}).exit_code, 0);
  const std::string bytes = read_file(dir.file("a.sfx"));
  const Layout layout = layout_of(bytes);
  // Every byte of the footer and the header; a sample of the record (its
  // own digest sees each change there first; ARecordChangedAndMadeAnew
  // below has records whose digest is right) and of the banner, which is
  // signed through one digest.
  std::vector<size_t> positions;
  const size_t footer = layout.banner_offset - kRecordFooterSize;
  const auto every = [&](size_t from, size_t to, size_t step) {
    for (size_t at = from; at < to; at += step) positions.push_back(at);
  };
  every(layout.record_offset, footer, 4);
  every(footer, layout.banner_offset, 1);
  every(layout.banner_offset, layout.header_offset, 16);
  every(layout.header_offset, layout.data_offset, 1);
  every(layout.data_offset, bytes.size(), (bytes.size() - layout.data_offset) / 8);
  positions.push_back(bytes.size() - 1);
  // One copy, each bit changed in place and put back after its run.
  const std::string program = changed_copy(bytes, "changed.sfx");
  for (size_t at : positions) {
    ASSERT_TRUE(flip_bit(program, at, at % 8));
    const ProcessResult r = run_archive(program, {"--target", "out"}, dir.path());
    ASSERT_TRUE(flip_bit(program, at, at % 8));
    ASSERT_EQ(r.exit_code, 13) << "byte " << at << "\n" << r.out << r.err;
    ASSERT_TRUE(empty_or_missing(dir.file("out"))) << "byte " << at;
  }
  ASSERT_EQ(read_file(program), bytes);
  // The program image is signed too; kx7 verify sees a change there.
  for (size_t at :
       {size_t{100}, size_t{layout.record_offset / 2}, size_t{layout.record_offset - 1}}) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    changed_copy(changed, "changed.sfx");
    EXPECT_EQ(run_tool({"verify", "--key", "alice.pub", "changed.sfx"}, dir.path()).exit_code, 13)
        << "byte " << at;
  }
}

// Records made anew with their own digest right: only the signature
// tells, and the archive refuses.
TEST_F(SignedArchiveTest, ARecordChangedAndMadeAnewIsRefused) {
  ASSERT_EQ(create("r.sfx", {"--sign", "alice.key", "--require-key", "alice.pub"}).exit_code, 0);
  ASSERT_EQ(run_archive(dir.file("r.sfx"), {"--check"}, dir.path()).exit_code, 0);
  const std::string bytes = read_file(dir.file("r.sfx"));
  struct Case {
    const char* what;
    std::function<void(Sections&)> change;
  };
  const Case cases[] = {
      {"signature stripped", [](Sections& s) { remove_section(s, kTagSignature); }},
      {"signature and required signer stripped",
       [](Sections& s) {
         remove_section(s, kTagSignature);
         remove_section(s, kTagRequiredSigner);
       }},
      {"required signer stripped", [](Sections& s) { remove_section(s, kTagRequiredSigner); }},
      {"a member's mode changed",
       [](Sections& s) {
         for (auto& [tag, section] : s) {
           if (tag == kTagMembers) section[4 + 1] = static_cast<char>(section[4 + 1] ^ 0x40);
         }
       }},
      {"a section behind the signature",
       [](Sections& s) { s.emplace_back(uint16_t{0x7777}, std::string("later")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string program = changed_copy(with_record_changed(bytes, c.change), "new.sfx");
    const ProcessResult r = run_archive(program, {"--target", "out"}, dir.path());
    EXPECT_EQ(r.exit_code, 13) << r.out << r.err;
    EXPECT_NE(r.err.find(kDamaged), std::string::npos) << r.err;
    EXPECT_TRUE(empty_or_missing(dir.file("out")));
    // The tool, which also takes unsigned archives, refuses these too.
    EXPECT_EQ(run_tool({"verify", "--key", "alice.pub", "new.sfx"}, dir.path()).exit_code, 13);
  }
  // kx7 test refuses a required signer without a signature.
  const std::string stripped =
      with_record_changed(bytes, [](Sections& s) { remove_section(s, kTagSignature); });
  changed_copy(stripped, "stripped.sfx");
  EXPECT_EQ(run_tool({"test", "stripped.sfx"}, dir.path()).exit_code, 13);

  // Signed by another key than the one required: refused as well.
  ASSERT_EQ(create("b.sfx", {"--sign", "bob.key", "--require-key", "alice.pub"}).exit_code, 0);
  const ProcessResult b = run_archive(dir.file("b.sfx"), {"--target", "out"}, dir.path());
  EXPECT_EQ(b.exit_code, 13);
  EXPECT_TRUE(empty_or_missing(dir.file("out")));
}

TEST_F(SignedArchiveTest, AVolumeFromAnotherArchiveOfTheSameKeyIsRefused) {
  put_file(dir.file("other/readme.txt"), "read me\n");
  put_file(dir.file("other/data/noise.bin"), random_bytes(6000, 4));
  put_file(dir.file("other/data/empty"), "");
  ASSERT_EQ(create("a.sfx", {"--sign", "alice.key", "--volume-size", "2k"}).exit_code, 0);
  ASSERT_EQ(create("b.sfx", {"--sign", "alice.key", "--volume-size", "2k"}, "other").exit_code, 0);
  ASSERT_TRUE(std::filesystem::exists(dir.file("a.002")));
  const ProcessResult whole = run_archive(dir.file("a.sfx"), {"--target", "whole"}, dir.path());
  ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
  expect_extracted("whole");

  std::filesystem::copy_file(dir.file("b.002"), dir.file("a.002"),
                             std::filesystem::copy_options::overwrite_existing);
  const ProcessResult r = run_archive(dir.file("a.sfx"), {"--target", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 13) << r.out << r.err;
  EXPECT_TRUE(empty_or_missing(dir.file("out")));
  EXPECT_EQ(run_tool({"verify", "--key", "alice.pub", "a.sfx"}, dir.path()).exit_code, 13);
}

// A second party signs an archive made for it: until then the archive
// refuses; only the required key may sign it; an unsigned archive gets the
// signed program when it is signed.
TEST_F(SignedArchiveTest, KeySignsAnExistingArchive) {
  ASSERT_EQ(create("r.sfx", {"--require-key", "bob.pub", "--volume-size", "2k"}).exit_code, 0);
  EXPECT_EQ(run_archive(dir.file("r.sfx"), {"--target", "out"}, dir.path()).exit_code, 13);
  const std::string before = read_file(dir.file("r.sfx"));
  const ProcessResult wrong = run_tool({"sign", "--key", "alice.key", "r.sfx"}, dir.path());
  EXPECT_EQ(wrong.exit_code, 2) << wrong.err;
  EXPECT_EQ(read_file(dir.file("r.sfx")), before);

  const ProcessResult sign = run_tool({"sign", "--key", "bob.key", "r.sfx"}, dir.path());
  ASSERT_EQ(sign.exit_code, 0) << sign.err;
  const ProcessResult run = run_archive(dir.file("r.sfx"), {"--target", "out"}, dir.path());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Signed by " + fingerprints["bob"] + "\n"), std::string::npos);
  expect_extracted("out");
  EXPECT_EQ(run_tool({"verify", "--key", "bob.pub", "r.sfx"}, dir.path()).exit_code, 0);

  ASSERT_EQ(create("u.sfx", {}).exit_code, 0);
  ASSERT_EQ(run_tool({"sign", "--key", "alice.key", "u.sfx"}, dir.path()).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("u.sfx")).rfind(read_file(KX7_SIGNED_SFX_PATH), 0), 0u);
  EXPECT_EQ(run_tool({"verify", "--key", "alice.pub", "u.sfx"}, dir.path()).exit_code, 0);
  // Signed again by another key: the new signature replaces the old one.
  ASSERT_EQ(run_tool({"sign", "--key", "bob.key", "u.sfx"}, dir.path()).exit_code, 0);
  EXPECT_EQ(run_tool({"verify", "--key", "bob.pub", "u.sfx"}, dir.path()).exit_code, 0);
  EXPECT_EQ(run_tool({"verify", "--key", "alice.pub", "u.sfx"}, dir.path()).exit_code, 13);

  // A changed stream is not signed.
  std::string changed = read_file(dir.file("u.sfx"));
  changed.back() = static_cast<char>(changed.back() ^ 1);
  changed_copy(changed, "changed.sfx");
  EXPECT_EQ(run_tool({"sign", "--key", "bob.key", "changed.sfx"}, dir.path()).exit_code, 13);
}

// The check reads every volume first, asking for a missing one as the
// extraction does: quitting there leaves nothing written.
TEST_F(SignedArchiveTest, AMissingVolumeIsAskedForBeforeAnythingIsWritten) {
  ASSERT_EQ(create("a.sfx", {"--sign", "alice.key", "--volume-size", "2k"}).exit_code, 0);
  std::filesystem::remove(dir.file("a.002"));
  ProcessRecipe recipe;
  recipe.program = dir.file("a.sfx");
  recipe.argv = {recipe.program, "--target", "out"};
  recipe.env = {"LC_ALL=C", "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.cwd = dir.path();
  recipe.stdin_bytes = "q";
  const ProcessResult r = run_process(recipe);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Insert next disk"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Signed by"), std::string::npos) << r.out;
  EXPECT_TRUE(empty_or_missing(dir.file("out")));
}

}  // namespace
}  // namespace kx7

#endif  // KX7_TOOL_PATH && KX7_SIGNED_SFX_PATH
