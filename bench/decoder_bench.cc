// Decode speed of the step-by-step and the fast loop on a literal-heavy and
// a match-heavy stream, and the cost of building a block's tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decoder/code_lengths.h"
#include "decoder/decode_fast.h"
#include "decoder/decode_stream.h"
#include "decoder/decode_table.h"
#include "encoder/encoder.h"
#include "tests/support/stream_writer.h"

namespace kx7 {
namespace {

// Times decode_stream over prepared compressed streams, and the building of decode tables from the
// default code lengths. Each stream sits in a Sample beside its decoded size, and a function-local
// static builds it once, on first use, which keeps preparation out of the timed loop. run_decode
// feeds it through an ArraySource into a CountingConsumer, which keeps only a byte count to check
// against the Sample. The streams come from the test writer or from the encoder, run over files or
// seeded random bytes.
class ArraySource final : public ByteSource {
 public:
  explicit ArraySource(const std::vector<uint8_t>& data) : data_(data) {}
  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override {
    // Gives what is left when that is less than n: with 10 bytes left and n = 4096 it copies 10,
    // and the next call returns 0.
    size_t count = std::min<size_t>(n, data_.size() - position_);
    std::memcpy(destination, data_.data() + position_, count);
    position_ += count;
    return static_cast<uint16_t>(count);
  }

 private:
  // A reference, so the vector must outlive the source; run_decode passes the stream of a static
  // Sample.
  const std::vector<uint8_t>& data_;
  size_t position_ = 0;
};

class CountingConsumer final : public ChunkConsumer {
 public:
  void consume_chunk(const uint8_t* bytes, uint16_t count) override {
    total += count;
    benchmark::DoNotOptimize(bytes);
  }
  size_t total = 0;
};

struct Sample {
  std::vector<uint8_t> stream;
  size_t decoded;
};

// Text-like bytes, literals only: 8 MB in default blocks.
const Sample& literal_heavy() {
  static const Sample sample = [] {
    std::mt19937 random(1);
    const char alphabet[] = "etaoin shrdlu cmfwyp vbgkjq xz ETAOIN.,;:\n0123456789";
    std::vector<uint8_t> data(8 << 20);
    // The modulus leaves out the array's terminating NUL, so no zero byte is drawn.
    for (uint8_t& b : data) b = static_cast<uint8_t>(alphabet[random() % (sizeof(alphabet) - 1)]);
    return Sample{testing::literal_stream(data), data.size()};
  }();
  return sample;
}

// Mostly matches of 3..64 bytes at distances up to 32 KB, a literal now and
// then: about 16 MB of output.
const Sample& match_heavy() {
  static const Sample sample = [] {
    std::mt19937 random(2);
    testing::TrackedWriter w;
    size_t written = 0;
    // The size is tested between blocks only, so the last block can overshoot by up to 20,000
    // matches of 64 bytes; written keeps the true total.
    while (written < (16u << 20)) {
      w.default_block();
      for (int i = 0; i < 20000; ++i) {
        // The first 64 bytes are literals, so that there is history to copy and the modulus for
        // the distance below is not zero.
        if (written < 64 || random() % 5 == 0) {
          w.StreamWriter::literal(static_cast<uint8_t>(random()));
          ++written;
        } else {
          uint32_t n = 3 + random() % 62;
          // Bounded by what is already written, so no match reaches in front of the first byte: at
          // written = 100 the distance is 1 to 100.
          uint32_t d = 1 + random() % std::min<uint32_t>(32768, static_cast<uint32_t>(written));
          w.StreamWriter::match(d, n);
          written += n;
        }
      }
      w.end_block();
    }
    w.end_stream();
    return Sample{w.finish(), written};
  }();
  return sample;
}

class VectorSink final : public CompressedSink {
 public:
  void put_bytes(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
  }
  std::vector<uint8_t> bytes;
};

// Up to `budget` bytes of the regular files in `folder` whose names contain
// `part`, in name order, read whole.
std::vector<uint8_t> gather(const std::string& folder, const std::string& part, size_t budget) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives the end iterator at once, and the result is then empty;
  // no exception is thrown for it.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) &&
        it->path().filename().string().find(part) != std::string::npos) {
      names.push_back(it->path().string());
    }
  }
  // Directory order is unspecified; sorting makes the choice of files under the budget repeatable.
  std::sort(names.begin(), names.end());
  std::vector<uint8_t> data;
  for (const std::string& name : names) {
    std::ifstream file(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    // A file that would pass the budget is skipped whole, but a smaller one later can still fit:
    // with 5 MB held of 6, a 2 MB file is left out and a 1 MB file taken.
    if (data.size() + bytes.size() > budget) continue;
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  return data;
}

// The real encoder at its default level on `data`.
Sample encoded(const std::vector<uint8_t>& data) {
  VectorSink sink;
  Encoder encoder(EncoderOptions{}, sink);
  encoder.write(data.data(), data.size());
  encoder.finish();
  return Sample{sink.bytes, data.size()};
}

// Files of this machine, as the whole-program figures take them: shared
// libraries (machine code) and headers (text).
const Sample& real_libraries() {
  static const Sample sample = encoded(gather("/usr/lib/x86_64-linux-gnu", ".so", 6u << 20));
  return sample;
}
const Sample& real_headers() {
  static const Sample sample = encoded(gather("/usr/include", ".h", 6u << 20));
  return sample;
}
// Bytes that do not compress (as in already-compressed files): blocks of
// literals whose codes are nearly all 8 bits long.
const Sample& real_random() {
  static const Sample sample = [] {
    std::mt19937 random(3);
    std::vector<uint8_t> data(6u << 20);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    return encoded(data);
  }();
  return sample;
}
// The file KX7_BENCH_FILE names, if any.
const Sample* real_file() {
  static const Sample sample = [] {
    const char* name = std::getenv("KX7_BENCH_FILE");
    if (name == nullptr) return Sample{};
    std::ifstream file(name, std::ios::binary);
    return encoded(std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), {}));
  }();
  // A size of 0 covers an unset variable, a file that cannot be opened and an empty one.
  return sample.decoded != 0 ? &sample : nullptr;
}

void run_decode(benchmark::State& state, const Sample& sample, DecodeLoop loop) {
  for (auto _ : state) {
    // Both are made anew for each pass: a source's position only moves forward, and the consumer's
    // total would carry over.
    ArraySource source(sample.stream);
    CountingConsumer consumer;
    decode_stream(source, consumer, kOutputLimit, loop);
    if (consumer.total != sample.decoded) state.SkipWithError("wrong output size");
  }
  // Throughput counts decoded bytes, not compressed ones, so the two loops compare directly: 10
  // passes over 8,388,608 bytes report 83,886,080.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.decoded));
}

void BM_LiteralHeavyReference(benchmark::State& s) {
  run_decode(s, literal_heavy(), DecodeLoop::reference);
}
void BM_LiteralHeavyFast(benchmark::State& s) { run_decode(s, literal_heavy(), DecodeLoop::fast); }
void BM_MatchHeavyReference(benchmark::State& s) {
  run_decode(s, match_heavy(), DecodeLoop::reference);
}
void BM_MatchHeavyFast(benchmark::State& s) { run_decode(s, match_heavy(), DecodeLoop::fast); }
void BM_RealLibrariesFast(benchmark::State& s) {
  run_decode(s, real_libraries(), DecodeLoop::fast);
}
void BM_RealHeadersFast(benchmark::State& s) { run_decode(s, real_headers(), DecodeLoop::fast); }
void BM_RealRandomFast(benchmark::State& s) { run_decode(s, real_random(), DecodeLoop::fast); }
void BM_RealFileFast(benchmark::State& s) {
  // Registration tests only the variable, so a file that is empty or cannot be read is caught
  // here, before the dereference below.
  if (real_file() == nullptr) {
    s.SkipWithError("KX7_BENCH_FILE names no file");
    return;
  }
  run_decode(s, *real_file(), DecodeLoop::fast);
}

// Output buffers of the two table benchmarks: one fills the four arrays, the other only fast.
struct Tables {
  uint16_t main_symbol[kTableEntries], length_symbol[kTableEntries];
  uint8_t main_length[kTableEntries], length_length[kTableEntries];
  FastTables fast;
};

void BM_BuildBlockTables(benchmark::State& state) {
  static Tables t;
  for (auto _ : state) {
    build_decode_table(kMainSymbols, kDefaultLengths.length, t.main_symbol, t.main_length);
    // Both alphabets share one array of lengths; the match-length ones start at index 316.
    build_decode_table(kMatchLengthSymbols, kDefaultLengths.length + kMainSymbols, t.length_symbol,
                       t.length_length);
    // Makes the compiler assume that memory is read here, so the table writes count as used.
    benchmark::ClobberMemory();
  }
}

void BM_BuildFastTables(benchmark::State& state) {
  static Tables t;
  for (auto _ : state) {
    build_fast_tables(kDefaultLengths, t.fast);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_LiteralHeavyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiteralHeavyFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchHeavyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchHeavyFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealLibrariesFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealHeadersFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealRandomFast)->Unit(benchmark::kMillisecond);
// Only when KX7_BENCH_FILE is set, so that a plain run shows no error line.
const bool kRealFileRegistered = std::getenv("KX7_BENCH_FILE") != nullptr &&
                                 benchmark::RegisterBenchmark("BM_RealFileFast", BM_RealFileFast)
                                         ->Unit(benchmark::kMillisecond) != nullptr;
BENCHMARK(BM_BuildBlockTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildFastTables)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kx7
