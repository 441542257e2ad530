// Arbitrary bytes as a compressed stream. Whatever the bytes, decoding must
// end, either normally or with the damage ending (exit code 13), hand over
// only runs of 1..32,768 bytes, and never more than the output limit.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/messages.h"
#include "decoder/decode_stream.h"
#include "decoder/stream_io.h"
#include "fuzz/fuzz_support.h"

namespace {

using kx7::fuzz::require;

constexpr uint32_t kLimit = 1'000'000;

// Serves the input; a fill comes back short only at the true end.
struct InputSource final : kx7::ByteSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;

  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override {
    require(n >= 1 && n <= 1537, "fill request size");
    size_t available = size - position;
    uint16_t count = available < n ? static_cast<uint16_t>(available) : n;
    std::memcpy(destination, data + position, count);
    position += count;
    return count;
  }
};

struct CountingConsumer final : kx7::ChunkConsumer {
  uint64_t total = 0;
  uint32_t runs = 0;
  uint32_t hash = 0;

  void consume_chunk(const uint8_t* bytes, uint16_t count) override {
    require(count >= 1 && count <= 32768, "run size");
    total += count;
    require(total <= kLimit, "output limit");
    ++runs;
    // Touch every byte so that the sanitizers see reads of the whole run.
    for (uint16_t i = 0; i < count; ++i) hash = hash * 31 + bytes[i];
  }
};

InputSource g_source;
CountingConsumer g_consumer;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_source = InputSource{};
  g_source.data = data;
  g_source.size = size;
  g_consumer = CountingConsumer{};
  kx7::fuzz::Ending ending =
      kx7::fuzz::guarded([] { kx7::decode_stream(g_source, g_consumer, kLimit); });
  if (ending.ended) {
    require(ending.kind == kx7::EndKind::fatal_error && ending.code == kx7::kExitDamaged,
            "decoding ended other than normally or as damaged");
  }
  return 0;
}
