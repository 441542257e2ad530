// Test helpers for runs of the real self-extractor: decoded streams built
// from member records, the program started on an archive inside a folder of
// its own, and the folder's contents listed afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/stream_writer.h"

namespace kx7::testing {

struct MemberRecipe {
  std::string name;
  std::string data;
  uint16_t attributes = 0x20;
  uint32_t check_xor = 0;  // XORed into the check value: a damaged member
  int header_length = -1;  // -1: the whole header; fewer bytes cut it short
  int64_t size = -1;       // -1: the data's length
  uint16_t date = 0x2095;  // 21 April 1996
  uint16_t time = 0x14A0;  // 02:37:00
};

inline uint32_t member_check(const std::string& data) {
  uint16_t x = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    x ^= static_cast<uint16_t>(static_cast<uint8_t>(data[i]) << (i % 2 == 0 ? 0 : 8));
  }
  return static_cast<uint32_t>(data.size()) + (static_cast<uint32_t>(x ^ 0xA55A) << 16);
}

// header_length, MemberHeader, then the data.
inline std::string member_record(const MemberRecipe& m) {
  std::string header;
  auto put = [&header](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  uint32_t size =
      m.size >= 0 ? static_cast<uint32_t>(m.size) : static_cast<uint32_t>(m.data.size());
  put(m.attributes, 2);
  put(m.date, 2);
  put(m.time, 2);
  put(member_check(m.data) ^ m.check_xor, 4);
  put(size, 4);
  header += m.name;
  if (m.header_length >= 0) header.resize(static_cast<size_t>(m.header_length));
  return static_cast<char>(header.size()) + header + m.data;
}

inline std::string decoded_stream(const std::vector<MemberRecipe>& members) {
  std::string s;
  for (const MemberRecipe& m : members) s += member_record(m);
  return s;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
inline std::string string_of(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// The decoded stream as a compressed stream of literals.
inline std::string compressed(const std::vector<MemberRecipe>& members) {
  return string_of(literal_stream(bytes_of(decoded_stream(members))));
}

// An archive file around a compressed stream.
inline std::string archive_of(const std::string& stream, int16_t last_volume = 0) {
  ArchiveRecipe recipe;
  recipe.stream = stream;
  recipe.last_volume = last_volume;
  recipe.file_count = 1;
  return make_archive(recipe);
}

// Whether this build has the archive tool, and its path ("" without it).
#ifdef KX7_TOOL_PATH
inline bool have_tool() { return true; }
inline const char* tool_path() { return KX7_TOOL_PATH; }
#else
inline bool have_tool() { return false; }
inline const char* tool_path() { return ""; }
#endif

// Runs the self-extractor with argument 0 = archive_path (which it opens as
// its archive), in `cwd`, under LC_ALL=C and TZ=UTC.
inline ProcessResult run_sfx(const std::string& archive_path, const std::vector<std::string>& args,
                             const std::string& cwd, const std::string& stdin_bytes = "",
                             int timeout_ms = 20000, std::vector<std::string> env = {}) {
  ProcessRecipe recipe;
  recipe.program = KX7_SFX_PATH;
  recipe.argv.push_back(archive_path);
  recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
  env.push_back("LC_ALL=C");
  env.push_back("TZ=UTC");
  env.push_back("PATH=/usr/bin:/bin");
  recipe.env = env;
  recipe.stdin_bytes = stdin_bytes;
  recipe.cwd = cwd;
  recipe.timeout_ms = timeout_ms;
  return run_process(recipe);
}

// Every entry below `root`, relative, sorted; directories end in "/",
// symbolic links in "@".
inline std::vector<std::string> list_tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      rel += "@";
    } else if (it->is_directory()) {
      rel += "/";
    }
    entries.push_back(rel);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Calls body(i) for i in [0, n) on a few threads.
inline void parallel_for(int n, const std::function<void(int)>& body, int threads = 8) {
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (int i = next++; i < n; i = next++) body(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace kx7::testing
