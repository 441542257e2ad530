// Arbitrary bytes as a compressed stream. Whatever the bytes, decoding must
// end, either normally or with the damage ending (exit code 13), hand over
// only runs of 1..32,768 bytes and never more than the output limit, and
// the fast decode loop must agree with the step-by-step one in every run
// handed over and in the way the decoding ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Keeps a digest of every run: its size and a hash of its bytes.
struct DigestConsumer final : kx7::ChunkConsumer {
  uint64_t total = 0;
  std::vector<uint64_t> runs;

  void consume_chunk(const uint8_t* bytes, uint16_t count) override {
    require(count >= 1 && count <= 32768, "run size");
    total += count;
    require(total <= kLimit, "output limit");
    uint64_t hash = 1469598103934665603u;
    for (uint16_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
    runs.push_back(hash ^ (static_cast<uint64_t>(count) << 48));
  }
};

struct Outcome {
  kx7::fuzz::Ending ending;
  std::vector<uint64_t> runs;
  uint64_t consumed_bits = 0;
};

// Outside any frame: the decoding may leave by the end handler's jump.
kx7::Decoder g_decoder;
InputSource g_source;
DigestConsumer g_consumer;

Outcome decode(const uint8_t* data, size_t size, kx7::DecodeLoop loop) {
  g_source = InputSource{};
  g_source.data = data;
  g_source.size = size;
  g_consumer = DigestConsumer{};
  g_decoder = kx7::Decoder{};
  Outcome outcome;
  outcome.ending = kx7::fuzz::guarded([loop] {
    kx7::start_decoder(g_decoder, g_source, g_consumer, kLimit, loop);
    kx7::run_decoder(g_decoder);
  });
  if (!outcome.ending.ended) {
    const kx7::BitInput& in = g_decoder.bit_input;
    outcome.consumed_bits = kx7::consumed_bits(in, in.word_index, in.word_bits);
  }
  kx7::finish_decoder(g_decoder);
  outcome.runs = std::move(g_consumer.runs);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Outcome reference = decode(data, size, kx7::DecodeLoop::reference);
  Outcome fast = decode(data, size, kx7::DecodeLoop::fast);
  for (const Outcome* o : {&reference, &fast}) {
    if (o->ending.ended) {
      require(o->ending.kind == kx7::EndKind::fatal_error && o->ending.code == kx7::kExitDamaged,
              "decoding ended other than normally or as damaged");
    } else {
      require(o->consumed_bits <= uint64_t{size} * 8, "bits consumed past the data's end");
    }
  }
  require(reference.ending.ended == fast.ending.ended, "the two loops end differently");
  require(reference.runs == fast.runs, "the two loops hand over different runs");
  if (!reference.ending.ended) {
    require(reference.consumed_bits == fast.consumed_bits, "the two loops stop at other bits");
  }
  return 0;
}
