#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "encoder/bit_writer.h"
#include "encoder/block_coder.h"
#include "encoder/stretch.h"
#include "encoder/symbol_coding.h"

namespace kx7 {

using namespace enc;

namespace {

// Input is parsed in stretches, each on its own: 1 MB for the chained
// levels, 512 KB at level 9 so that more threads find work.
constexpr size_t kChainedStretch = size_t{1} << 20;
constexpr size_t kOptimalStretch = size_t{1} << 19;
constexpr unsigned kMaxThreads = 64;

int nearest_level(int level) {
  if (level <= 3) return 1;
  if (level <= 7) return 6;
  return 9;
}

// The parser and the block splitting of each level.
ParsedStretch parse_stretch(const Stretch& s, int level) {
  if (level >= 9) return parse_optimal(s);
  ParsedStretch p;
  p.tokens = parse_chained(s, level);
  p.blocks = level <= 1 ? split_blocks(p.tokens, 32768) : split_recursive(p.tokens, 2048);
  return p;
}

}  // namespace

struct Encoder::Impl {
  Impl(const EncoderOptions& options, CompressedSink& out) : sink(out) {
    level = nearest_level(options.level);
    threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    // Each parsing thread holds a stretch and its match table.
    threads = std::clamp(threads, 1u, kMaxThreads);
    if (level < 9) threads = 1;
    stretch_bytes = level < 9 ? kChainedStretch : kOptimalStretch;
    // The window starts with zeros in front of the stream.
    buffer.assign(kPresetSize, 0);
    history = kPresetSize;
  }

  void write(const uint8_t* data, size_t n) {
    const size_t batch = stretch_bytes * threads;
    while (n > 0) {
      size_t room = batch - (buffer.size() - history);
      size_t take = std::min(room, n);
      buffer.insert(buffer.end(), data, data + take);
      data += take;
      n -= take;
      if (buffer.size() - history == batch) code_pending();
    }
  }

  // Codes everything after the history, in stretches, then keeps the last
  // 64 KB as the next history.
  void code_pending() {
    const size_t pending = buffer.size() - history;
    const size_t count = (pending + stretch_bytes - 1) / stretch_bytes;
    std::vector<ParsedStretch> results(count);
    auto run = [&](size_t j) {
      size_t start = history + j * stretch_bytes;
      size_t length = std::min(stretch_bytes, buffer.size() - start);
      size_t prefix = std::min<size_t>(start, kWindowSize);
      Stretch s{buffer.data() + start - prefix, prefix, length, virtual_base + start};
      results[j] = parse_stretch(s, level);
    };
    if (count > 1 && threads > 1) {
      std::vector<std::thread> workers;
      for (size_t j = 0; j < count; ++j) workers.emplace_back(run, j);
      for (std::thread& w : workers) w.join();
    } else {
      for (size_t j = 0; j < count; ++j) run(j);
    }
    for (const ParsedStretch& p : results)
      for (const BlockSpan& b : p.blocks)
        emit_block(p.tokens.data() + b.begin, b.end - b.begin, b.counts);

    size_t keep = std::min<size_t>(buffer.size(), kWindowSize);
    size_t drop = buffer.size() - keep;
    std::memmove(buffer.data(), buffer.data() + drop, keep);
    buffer.resize(keep);
    virtual_base += drop;
    history = keep;
  }

  void emit_block(const Token* tokens, size_t n, const Counts& counts) {
    BlockPlan plan = plan_block(counts, previous);
    write_block(bits, plan, tokens, n);
    previous = plan.lengths;
    stats.blocks.push_back(
        {plan.use_default, plan.group_flags, plan.uses_run, static_cast<uint32_t>(n)});
    hand_over();
  }

  void hand_over() {
    size_t n = bits.completed();
    if (n != 0) sink.put_bytes(bits.data(), n);
    written += n;
    bits.drop_bytes();
  }

  void finish() {
    if (finished) return;
    finished = true;
    if (buffer.size() > history) code_pending();
    bits.put(0, 1);  // no further block
    bits.pad_to_word();
    // The decoder reads up to two words beyond the last bit it uses.
    bits.put(0, 16);
    bits.put(0, 16);
    hand_over();
  }

  CompressedSink& sink;
  int level = 6;
  unsigned threads = 1;
  size_t stretch_bytes = kChainedStretch;
  std::vector<uint8_t> buffer;  // history, then input not yet coded
  size_t history = 0;
  uint64_t virtual_base = 0;  // window position (unwrapped) of buffer[0]
  BitWriter bits;
  CodeLengths previous = kDefaultLengths;
  uint64_t written = 0;
  bool finished = false;
  EncoderStats stats;
};

Encoder::Encoder(const EncoderOptions& options, CompressedSink& sink)
    : impl_(new Impl(options, sink)) {}

Encoder::~Encoder() { delete impl_; }

void Encoder::write(const uint8_t* data, size_t n) { impl_->write(data, n); }

void Encoder::finish() { impl_->finish(); }

uint64_t Encoder::compressed_size() const { return impl_->written; }

const EncoderStats& Encoder::stats() const { return impl_->stats; }

}  // namespace kx7
