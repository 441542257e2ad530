// In-process figures for the member stream: the XOR-16 checksum and the
// MemberSink that splits the decoded stream into members, fed 32 KB chunks
// as the output window hands them over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/endian.h"
#include "container/member_stream.h"

namespace kx7 {
namespace {

// Measures the member checksum alone and the MemberSink on a whole decoded stream. The checksum
// benchmarks run reset, add and value over random bytes, in one call or in odd-sized pieces. For
// the sink, member_stream lays out members with their checks, the stream is passed on in pieces of
// kChunk bytes, and NullHandler counts the members that verify, so that a wrong count is reported
// as an error. A piece's length must fit the uint16_t that consume_chunk takes, which 32,768 does.
constexpr uint32_t kChunk = 32768;

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

void BM_ChecksumAdd(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> data = random_bytes(n, 1);
  for (auto _ : state) {
    MemberChecksum checksum;
    checksum_reset(checksum);
    checksum_add(checksum, data.data(), n);
    benchmark::DoNotOptimize(checksum_value(checksum));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_ChecksumAdd)->Arg(31)->Arg(4096)->Arg(kChunk);

// Pieces that end on odd offsets carry a pending byte into the next call.
void BM_ChecksumAddOddPieces(benchmark::State& state) {
  const std::vector<uint8_t> data = random_bytes(kChunk, 2);
  for (auto _ : state) {
    MemberChecksum checksum;
    checksum_reset(checksum);
    // 4095 goes into 32,768 eight times with 8 left, so there are nine calls; the first eight end
    // on odd and even offsets in turn.
    for (uint32_t at = 0; at < kChunk; at += 4095)
      checksum_add(checksum, data.data() + at, std::min<uint32_t>(4095, kChunk - at));
    benchmark::DoNotOptimize(checksum_value(checksum));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}
BENCHMARK(BM_ChecksumAddOddPieces);

// Takes every member and drops its data.
class NullHandler final : public MemberHandler {
 public:
  bool open_member(const MemberHeader&, bool refused) override { return !refused; }
  void member_data(const uint8_t* bytes, uint32_t n) override {
    benchmark::DoNotOptimize(bytes);
    bytes_ += n;
  }
  void member_progress(const MemberHeader&, bool, unsigned) override {}
  void finish_member(const MemberHeader& header, bool, uint16_t value) override {
    verified_ += member_verified(header, header.size, value) ? 1 : 0;
  }
  uint64_t bytes_ = 0;
  uint64_t verified_ = 0;
};

// A decoded stream of `count` members of `size` bytes each.
std::vector<uint8_t> member_stream(int count, uint32_t size) {
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> data = random_bytes(size, 3);
  MemberChecksum checksum;
  checksum_reset(checksum);
  checksum_add(checksum, data.data(), size);
  // The members all carry the same data, so one check serves every header.
  const uint32_t check = member_check(size, checksum_value(checksum));
  for (int i = 0; i < count; ++i) {
    // The running number keeps the names distinct: i = 20 gives DIR3\FILE20.DAT, 15 characters.
    const std::string name = "DIR" + std::to_string(i % 17) + "\\FILE" + std::to_string(i) + ".DAT";
    uint8_t header[kMaxHeaderLength] = {};
    store_le16(header + 0, 0x20);
    store_le16(header + 2, 0x2095);
    store_le16(header + 4, 0x14A0);
    store_le32(header + 6, check);
    store_le32(header + 10, size);
    std::memcpy(header + kMemberFixedSize, name.data(), name.size());
    const auto header_length = static_cast<uint8_t>(kMemberFixedSize + name.size());
    // The length byte comes first and does not count itself; it covers the fixed fields and the
    // name, which has no terminator.
    stream.push_back(header_length);
    stream.insert(stream.end(), header, header + header_length);
    stream.insert(stream.end(), data.begin(), data.end());
  }
  return stream;
}

// state.range(0): member size; the stream is about 8 MB whatever the size.
void BM_MemberSink(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  // At least one member, even for a size above 8 MB. Size 100 gives 8,388,608 / 132 = 63,550
  // members, size 1 << 20 gives 7.
  const int count = static_cast<int>(std::max<uint32_t>(1, (8u << 20) / (size + 32)));
  const std::vector<uint8_t> stream = member_stream(count, size);
  uint64_t verified = 0;
  for (auto _ : state) {
    NullHandler handler;
    MemberSink sink(handler);
    // Cuts the stream without regard to member borders, so a member can straddle chunks; one of 1
    // MB spans more than thirty.
    for (size_t at = 0; at < stream.size(); at += kChunk) {
      const auto n = static_cast<uint16_t>(std::min<size_t>(kChunk, stream.size() - at));
      sink.consume_chunk(stream.data() + at, n);
    }
    verified += handler.verified_;
  }
  // Every pass has to verify every member: 7 members over 10 passes need 70.
  if (verified != static_cast<uint64_t>(count) * state.iterations())
    state.SkipWithError("a member failed its check");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  // kIsRate divides the total number of members by the run's time.
  state.counters["members/s"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemberSink)->Arg(100)->Arg(4096)->Arg(1 << 20);

}  // namespace
}  // namespace kx7
