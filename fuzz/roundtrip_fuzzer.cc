// The encoder against the decoder: byte 0 picks the level (1..9), the rest
// is the decoded stream to code. Decoding the result, with either loop,
// must give back exactly those bytes and end normally at the stream's final
// bit; the stream cut right behind the last word that holds a used bit must
// decode the same, since the decoder needs nothing past its last bit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/decode_stream.h"
#include "decoder/stream_io.h"
#include "encoder/encoder.h"
#include "fuzz/fuzz_support.h"

namespace {

using kx7::fuzz::require;

struct VectorSink final : kx7::CompressedSink {
  std::vector<uint8_t> bytes;
  void put_bytes(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
  }
};

struct VectorSource final : kx7::ByteSource {
  const std::vector<uint8_t>* data = nullptr;
  size_t position = 0;
  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override {
    size_t available = data->size() - position;
    uint16_t count = available < n ? static_cast<uint16_t>(available) : n;
    std::memcpy(destination, data->data() + position, count);
    position += count;
    return count;
  }
};

struct Collector final : kx7::ChunkConsumer {
  std::vector<uint8_t> bytes;
  void consume_chunk(const uint8_t* b, uint16_t count) override {
    bytes.insert(bytes.end(), b, b + count);
  }
};

kx7::Decoder g_decoder;
VectorSource g_source;
Collector g_collector;

// Decodes `stream`; returns the bits consumed, the output in g_collector.
uint64_t decode(const std::vector<uint8_t>& stream, kx7::DecodeLoop loop) {
  g_source = VectorSource{};
  g_source.data = &stream;
  g_collector = Collector{};
  g_decoder = kx7::Decoder{};
  kx7::fuzz::Ending ending = kx7::fuzz::guarded([loop] {
    kx7::start_decoder(g_decoder, g_source, g_collector, 1'000'000'000, loop);
    kx7::run_decoder(g_decoder);
  });
  require(!ending.ended, "the encoder's stream does not decode");
  const kx7::BitInput& in = g_decoder.bit_input;
  uint64_t consumed = kx7::consumed_bits(in, in.word_index, in.word_bits);
  kx7::finish_decoder(g_decoder);
  return consumed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kx7::EncoderOptions options;
  options.level = 1 + data[0] % 9;
  options.threads = 1;
  VectorSink sink;
  {
    kx7::Encoder encoder(options, sink);
    // Written in two pieces, so that the encoder's own chunking is crossed.
    size_t half = (size - 1) / 2;
    encoder.write(data + 1, half);
    encoder.write(data + 1 + half, size - 1 - half);
    encoder.finish();
    require(encoder.compressed_size() == sink.bytes.size(), "compressed size");
  }
  const std::vector<uint8_t> original(data + 1, data + size);
  for (kx7::DecodeLoop loop : {kx7::DecodeLoop::reference, kx7::DecodeLoop::fast}) {
    uint64_t consumed = decode(sink.bytes, loop);
    require(g_collector.bytes == original, "decoded bytes differ from the input");
    std::vector<uint8_t> cut(sink.bytes.begin(),
                             sink.bytes.begin() + static_cast<ptrdiff_t>((consumed + 15) / 16 * 2));
    require(decode(cut, loop) == consumed, "the cut stream ends elsewhere");
    require(g_collector.bytes == original, "the cut stream decodes differently");
  }
  return 0;
}
