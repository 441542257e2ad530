// Helpers for the tests that run the archive tool as a process: files put
// in place with a fixed time stamp, and kx7 run in a folder with a fixed
// environment.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/test_bytes.h"

#ifdef KX7_TOOL_PATH

namespace kx7::testing {

inline void put_file(const std::string& path, const std::string& bytes, unsigned mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  write_file(path, bytes, mode);
}

// 2001-09-09 01:46:40 UTC; the children run with TZ=UTC.
inline constexpr time_t kStamp = 1000000000;

inline bool stamp(const std::string& path, time_t when = kStamp) {
  const struct timeval times[2] = {{when, 0}, {when, 0}};
  return utimes(path.c_str(), times) == 0;
}

// kx7 with `args` in `cwd`; an entry of `env` replaces the fixed locale,
// zone or PATH of its name.
inline ProcessResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                              const std::string& locale = "C",
                              const std::vector<std::string>& env = {}) {
  ProcessRecipe recipe;
  recipe.program = KX7_TOOL_PATH;
  recipe.argv = {"kx7"};
  recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
  recipe.env = {"LC_ALL=" + locale, "TZ=UTC", "PATH=/usr/bin:/bin"};
  for (const std::string& entry : env) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(recipe.env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    recipe.env.push_back(entry);
  }
  recipe.cwd = cwd;
  recipe.timeout_ms = 20000;
  return run_process(recipe);
}

// A made archive run as the program it is, with `args` in `cwd`, under the
// same fixed environment.
inline ProcessResult run_archive(const std::string& archive, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::string& input = "",
                                 const std::string& locale = "C") {
  ProcessRecipe recipe;
  recipe.program = archive;
  recipe.argv = {archive};
  recipe.argv.insert(recipe.argv.end(), args.begin(), args.end());
  recipe.env = {"LC_ALL=" + locale, "TZ=UTC", "PATH=/usr/bin:/bin"};
  recipe.cwd = cwd;
  recipe.stdin_bytes = input;
  recipe.timeout_ms = 20000;
  return run_process(recipe);
}

}  // namespace kx7::testing

#endif  // KX7_TOOL_PATH
