// Figures for the stream encoder: compressed size, ratio and speed of each
// level on a sample file. Plain program: encoder_bench SAMPLE [threads [level]]
// (threads: for levels 8 and 9; 0 or none means one)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "encoder/encoder.h"

namespace {

class CountingSink : public kx7::CompressedSink {
 public:
  // FNV-1a of the stream too, so that a change meant to keep the output can
  // be checked against the figures of the build before it.
  void put_bytes(const uint8_t* p, size_t n) override {
    total += n;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3u;
  }
  uint64_t total = 0;
  uint64_t hash = 0xcbf29ce484222325u;
};

std::vector<uint8_t> read_file(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: encoder_bench SAMPLE [threads]\n");
    return 2;
  }
  std::vector<uint8_t> data = read_file(argv[1]);
  if (data.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
  std::printf("sample: %zu bytes\n", data.size());
  std::printf("%-8s %12s %8s %9s %16s\n", "level", "bytes", "ratio", "MB/s", "stream hash");
  std::vector<int> levels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  if (argc > 3) levels = {std::atoi(argv[3])};
  for (int level : levels) {
    // Best of three runs: the machine may be busy with other work.
    CountingSink sink;
    double seconds = 1e30;
    for (int run = 0; run < 3; ++run) {
      sink = CountingSink();
      kx7::EncoderOptions options;
      options.level = level;
      options.threads = threads;
      auto start = std::chrono::steady_clock::now();
      kx7::Encoder encoder(options, sink);
      encoder.write(data.data(), data.size());
      encoder.finish();
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      seconds = std::min(seconds, took.count());
    }
    std::printf("kx7 -%-3d %12llu %7.2f%% %9.1f %016llx\n", level,
                static_cast<unsigned long long>(sink.total), 100.0 * sink.total / data.size(),
                data.size() / 1e6 / seconds, static_cast<unsigned long long>(sink.hash));
  }
  return 0;
}
