// Writes the seeds that need the codec: the decoded streams of the test
// fixtures (member-stream and round-trip seeds) and the encoder's streams
// of them (decode seeds). Built on request only (target fuzz_make_seeds);
// its output is committed under fuzz/corpus/.
// Usage: fuzz_make_seeds REPOSITORY_ROOT
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "decoder/decode_stream.h"
#include "encoder/encoder.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector, because both iterators then compare equal at
// once.
std::vector<uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing directories first, since an ofstream makes only the file itself; a seed
// already there under that name is replaced.
void write_all(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

struct Source final : kx7::ByteSource {
  std::vector<uint8_t> data;
  size_t position = 0;
  // position never passes data.size(), so the subtraction can't wrap, and count is at most n, so
  // the cast loses nothing. Once the data is used up, each call returns 0.
  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override {
    size_t count = std::min<size_t>(n, data.size() - position);
    std::memcpy(destination, data.data() + position, count);
    position += count;
    return static_cast<uint16_t>(count);
  }
};

struct Collector final : kx7::ChunkConsumer {
  std::vector<uint8_t> bytes;
  void consume_chunk(const uint8_t* b, uint16_t count) override {
    bytes.insert(bytes.end(), b, b + count);
  }
};

std::jmp_buf g_jump;
void catch_end(kx7::EndKind, int, const char*) { std::longjmp(g_jump, 1); }

// Kept outside decode()'s frame so that the bytes gathered before a longjmp are still intact after
// it; a plain local changed after setjmp would have an indeterminate value.
Source g_source;
Collector g_collector;

// The decoded stream, or as much of it as came out before damage ended it.
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream) {
  g_source = Source{};
  g_source.data = stream;
  g_collector = Collector{};
  kx7::set_end_handler(catch_end);
  // The direct call of setjmp returns 0 and starts the decoding. An ending in it jumps back here
  // with 1, which skips the decoding and goes on to remove the handler, so both ways out return
  // what the collector holds.
  if (setjmp(g_jump) == 0) kx7::decode_stream(g_source, g_collector, 1'000'000'000);
  kx7::set_end_handler(nullptr);
  return g_collector.bytes;
}

struct Sink final : kx7::CompressedSink {
  std::vector<uint8_t> bytes;
  void put_bytes(const uint8_t* data, size_t n) override {
    bytes.insert(bytes.end(), data, data + n);
  }
};

std::vector<uint8_t> encode(const std::vector<uint8_t>& data, int level) {
  Sink sink;
  kx7::EncoderOptions options;
  options.level = level;
  options.threads = 1;
  kx7::Encoder encoder(options, sink);
  encoder.write(data.data(), data.size());
  encoder.finish();
  return sink.bytes;
}

// The compressed stream of a fixture archive: behind the first valid header
// at offset 12,000 or later, continued by its volume files.
std::vector<uint8_t> fixture_stream(const fs::path& archive) {
  std::vector<uint8_t> file = read_all(archive);
  // The bound keeps every index used below, up to i + 32, inside the file. A file shorter than
  // 12,037 bytes never enters the loop.
  for (size_t i = 12000; i + 37 <= file.size(); ++i) {
    if (std::memcmp(file.data() + i, "KX7SFX Header", 13) == 0 && file[i + 29] == 0x46 &&
        file[i + 30] == 0x37 && file[i + 31] == 0x28 && file[i + 32] == 0xAC) {
      // The stream starts right behind the 37-byte header: a header at 12,000 gives the bytes from
      // 12,037 on.
      std::vector<uint8_t> stream(file.begin() + static_cast<ptrdiff_t>(i + 37), file.end());
      // archive.bin is continued by archive.001, archive.002 and so on up to .009. The first
      // missing number ends the search, so .003 is ignored when .002 is absent.
      for (int v = 1; v <= 9; ++v) {
        fs::path volume = archive;
        volume.replace_extension(".00" + std::to_string(v));
        if (!fs::exists(volume)) break;
        std::vector<uint8_t> more = read_all(volume);
        stream.insert(stream.end(), more.begin(), more.end());
      }
      return stream;
    }
  }
  return {};
}

std::vector<uint8_t> prefix(const std::vector<uint8_t>& v, size_t n) {
  return {v.begin(), v.begin() + static_cast<ptrdiff_t>(std::min(n, v.size()))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s REPOSITORY_ROOT\n", argv[0]);
    return 2;
  }
  fs::path root = argv[1];
  fs::path corpus = root / "fuzz" / "corpus";
  std::vector<fs::path> archives;
  for (const auto& entry : fs::directory_iterator(root / "tests" / "fixtures" / "samples")) {
    if (fs::exists(entry.path() / "archive.bin")) archives.push_back(entry.path() / "archive.bin");
  }
  // Directory iteration has no specified order, and the index picks the level below; sorting gives
  // the same set of samples the same levels on each run.
  std::sort(archives.begin(), archives.end());
  const int levels[] = {1, 6, 9};
  for (size_t index = 0; index < archives.size(); ++index) {
    const fs::path& archive = archives[index];
    std::string sample = archive.parent_path().filename().string();
    std::vector<uint8_t> decoded = decode(fixture_stream(archive));
    std::printf("%s: %zu decoded bytes\n", sample.c_str(), decoded.size());
    // Member streams, split by three chunk-size bytes.
    std::vector<uint8_t> members = {3, 0x05, 0x81, 0x40};
    std::vector<uint8_t> head = prefix(decoded, 12000);
    members.insert(members.end(), head.begin(), head.end());
    write_all(corpus / "member_stream" / sample, members);
    // Indexes 0, 1, 2, 3 get levels 1, 6, 9, 1. A new sample shifts the levels of those sorted
    // after it, and with them their decode seed names; files under the old names are not removed.
    int level = levels[index % 3];
    std::vector<uint8_t> small = prefix(decoded, 3000);
    // The first byte holds the level less one, so level 9 is stored as 8; up to 3,000 data bytes
    // follow.
    std::vector<uint8_t> round = {static_cast<uint8_t>(level - 1)};
    round.insert(round.end(), small.begin(), small.end());
    write_all(corpus / "roundtrip" / sample, round);
    write_all(corpus / "decode" / (sample + "-level" + std::to_string(level)),
              encode(small, level));
  }
  return 0;
}
