#include "encoder/encoder.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "encoder/bit_writer.h"
#include "encoder/block_coder.h"
#include "encoder/levels.h"
#include "encoder/stretch.h"
#include "encoder/symbol_coding.h"

namespace kx7 {

using namespace enc;

namespace {

// Input is parsed in stretches, each on its own: 1 MB for the chained
// levels, 512 KB for the optimal ones so that more threads find work.
constexpr size_t kChainedStretch = size_t{1} << 20;
constexpr size_t kOptimalStretch = size_t{1} << 19;
constexpr unsigned kMaxThreads = 64;
// The optimal parse holds, per thread, a stretch's match candidates, its
// path costs, its tokens and its block statistics: at most about this much
// (bench: peak resident memory of `kx7 create -9`). The threads are as many
// as fit in kOptimalMemory.
constexpr size_t kOptimalThreadMemory = size_t{14} << 20;
constexpr size_t kOptimalMemory = size_t{48} << 20;

// The parser and the block splitting of each level.
ParsedStretch parse_stretch(const Stretch& s, const LevelSettings& level) {
  if (level.parse == Parse::optimal) return parse_optimal(s, level);
  ParsedStretch p;
  p.tokens = parse_chained(s, level);
  p.blocks = level.merge_units ? split_blocks(p.tokens, level.split_unit)
                               : split_recursive(p.tokens, level.split_unit);
  return p;
}

uint64_t coded_bits(const Counts& counts, const CodeLengths& previous, CodeLengths* lengths) {
  BlockPlan plan = plan_block(counts, previous);
  if (lengths) *lengths = plan.lengths;
  return plan.header_bits + plan.symbol_bits;
}

}  // namespace

struct Encoder::Impl {
  Impl(const EncoderOptions& options, CompressedSink& out)
      : sink(out), level(level_settings(options.level)) {
    const bool optimal = level.parse == Parse::optimal;
    threads = std::clamp(options.threads, 1u, kMaxThreads);
    if (!optimal) threads = 1;
    threads = std::min<unsigned>(threads, kOptimalMemory / kOptimalThreadMemory);
    stretch_bytes = optimal ? kOptimalStretch : kChainedStretch;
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
    for (const ParsedStretch& p : results) take_stretch(p);

    size_t keep = std::min<size_t>(buffer.size(), kWindowSize);
    size_t drop = buffer.size() - keep;
    std::memmove(buffer.data(), buffer.data() + drop, keep);
    buffer.resize(keep);
    virtual_base += drop;
    history = keep;
  }

  // Stretches are parsed apart, so a stretch's last block is held back: the
  // next stretch's first block joins it when one block codes smaller than
  // two (long runs, uniform data).
  void take_stretch(const ParsedStretch& p) {
    for (size_t k = 0; k < p.blocks.size(); ++k) {
      const BlockSpan& b = p.blocks[k];
      const Token* tokens = p.tokens.data() + b.begin;
      const size_t n = b.end - b.begin;
      if (k == 0 && join_held(tokens, n, b.counts)) continue;
      emit_held();
      if (k + 1 < p.blocks.size()) {
        emit_block(tokens, n, b.counts);
      } else {
        held.assign(tokens, tokens + n);
        held_counts = b.counts;
      }
    }
  }

  bool join_held(const Token* tokens, size_t n, const Counts& counts) {
    if (held.empty() || held.size() + n > kMaxBlockTokens) return false;
    CodeLengths held_lengths;
    const uint64_t apart = coded_bits(held_counts, previous, &held_lengths) +
                           coded_bits(counts, held_lengths, nullptr);
    const Counts joined = merge_counts(held_counts, counts);
    if (coded_bits(joined, previous, nullptr) > apart) return false;
    held.insert(held.end(), tokens, tokens + n);
    held_counts = joined;
    return true;
  }

  void emit_held() {
    if (held.empty()) return;
    emit_block(held.data(), held.size(), held_counts);
    held.clear();
  }

  // Where each block starts in the output: bits.bit_count() before the write.
  void emit_block(const Token* tokens, size_t n, const Counts& counts) {
    BlockPlan plan = plan_block_near(counts, previous);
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
    emit_held();
    bits.put(0, 1);  // no further block
    bits.pad_to_word();
    // The decoder reads up to two words beyond the last bit it uses.
    bits.put(0, 16);
    bits.put(0, 16);
    hand_over();
  }

  CompressedSink& sink;
  const LevelSettings& level;
  unsigned threads = 1;
  size_t stretch_bytes = kChainedStretch;
  std::vector<uint8_t> buffer;  // history, then input not yet coded
  size_t history = 0;
  uint64_t virtual_base = 0;  // window position (unwrapped) of buffer[0]
  BitWriter bits;
  CodeLengths previous = kDefaultLengths;
  std::vector<Token> held;  // the last stretch's last block, not yet written
  Counts held_counts{};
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
