// The whole self-extractor over the in-memory platform: arbitrary bytes
// behind 12,000 bytes of program image are the archive, extracted to OUT
// with no key or line to read. The run must end normally (with "Everything
// went OK") or with one of the program's own endings, and every file and
// directory it creates must lie below OUT.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/messages.h"
#include "frontend/sfx_main.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fake_platform.h"

// The program's working memory is obtained once per run and never returned
// when an ending leaves by the jump. This target is linked with
// --wrap for checked_alloc and checked_free (fuzz/CMakeLists.txt), so that
// it can return whatever a run left behind before the next run starts.
extern "C" void* __real__ZN3kx713checked_allocEm(size_t size);
extern "C" void __real__ZN3kx712checked_freeEPv(void* block);

namespace {

std::unordered_set<void*>& live_blocks() {
  static std::unordered_set<void*> blocks;
  return blocks;
}

}  // namespace

extern "C" void* __wrap__ZN3kx713checked_allocEm(size_t size) {
  void* block = __real__ZN3kx713checked_allocEm(size);
  live_blocks().insert(block);
  return block;
}

extern "C" void __wrap__ZN3kx712checked_freeEPv(void* block) {
  live_blocks().erase(block);
  __real__ZN3kx712checked_freeEPv(block);
}

namespace {

using kx7::fuzz::require;

void release_abandoned_blocks() {
  for (void* block : live_blocks()) __real__ZN3kx712checked_freeEPv(block);
  live_blocks().clear();
}

// OUT\ and a path that never climbs above it.
bool below_out(const std::string& path) {
  if (path.compare(0, 4, "OUT\\") != 0 && path != "OUT") return false;
  int depth = 0;
  size_t start = 4;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// The program's fatal endings and the exit codes they may carry.
bool known_fatal(const char* message, int code) {
  auto is = [message](const char* text) { return std::strcmp(message, text) == 0; };
  if (is(kx7::kMsgDamaged) || is(kx7::kMsgNoHeader)) return code == kx7::kExitDamaged;
  if (is(kx7::kMsgNoDirectory)) return code == kx7::kExitNoDirectory;
  if (is(kx7::kMsgCannotRead) || is(kx7::kMsgCannotWrite) || is(kx7::kMsgWriteFailed)) {
    return code != 0;
  }
  return false;
}

// The final line comes last; the archive's own texts (banner, names) may
// hold the same words anywhere.
bool ends_with_success(const std::string& out) {
  static const std::string kLine = "Everything went OK\n";
  return out.size() >= kLine.size() &&
         out.compare(out.size() - kLine.size(), kLine.size(), kLine) == 0;
}

kx7::testing::FakePlatform* g_platform = nullptr;
int g_result = -1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kx7::testing::FakePlatform platform;
  g_platform = &platform;
  std::string image(12000, 'x');
  image.append(reinterpret_cast<const char*>(data), size);
  platform.files["SETUP.EXE"].data.assign(image.begin(), image.end());
  // Output is held in memory: a stream that expands far ends as a full disk.
  platform.write_budget = 8 << 20;
  g_result = -1;
  kx7::fuzz::Ending ending = kx7::fuzz::guarded([] {
    const char* argv[] = {"SETUP.EXE", "OUT"};
    g_result = kx7::sfx_main(*g_platform, 2, argv, "SETUP.EXE");
  });
  if (!ending.ended) {
    require(g_result == kx7::kExitOk, "sfx_main returned other than 0 for a destination");
    require(ends_with_success(platform.out), "finished without the final line");
  } else {
    require(ending.kind != kx7::EndKind::out_of_memory, "ran out of memory");
    if (ending.kind == kx7::EndKind::exit) {
      require(ending.code == kx7::kExitQuit, "a plain exit other than a Quit answer");
    } else {
      require(known_fatal(ending.message, ending.code), "an unknown ending or exit code");
    }
    require(!ends_with_success(platform.out), "success reported before an ending");
  }
  for (const auto& [path, file] : platform.files) {
    if (path == "SETUP.EXE") continue;
    require(below_out(path), "a file was created outside the destination");
  }
  for (const std::string& path : platform.directories) {
    require(below_out(path), "a directory was created outside the destination");
  }
  g_platform = nullptr;
  release_abandoned_blocks();
  return 0;
}
