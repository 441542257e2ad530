#include "container/parallel_stream.h"

#include <csetjmp>
#include <cstring>
#include <new>

#include "common/fatal.h"
#include "common/messages.h"
#include "container/extension_record.h"
#include "container/record_loading.h"
#include "platform/processors.h"
#include "platform/stream_parts.h"

namespace kx7 {

// One decoding thread: its part, its memory, and where an ending met while
// decoding ahead leads back to.
struct DecodeSlot {
  ParallelRun* run;
  unsigned number;
  WorkerThread thread;
  PartWork work;
  uint32_t ready;     // parts of this slot decoded, the part number plus one of the last
  uint32_t decoding;  // the part being decoded ahead
  // The window as it stands after part tail_of - 1, which the next part's
  // markers are resolved against.
  uint8_t* tail;
  uint32_t tail_of;
  std::jmp_buf ending;
};

namespace {

uint32_t part_count(const ParallelRun& run) { return run.index.count + 1; }

bool last_part(const ParallelRun& run, uint32_t part) { return part == run.index.count; }

// The next part's start; only for a part that is not the last.
BlockStart next_start(const ParallelRun& run, uint32_t part) {
  return index_entry(run.index, part);
}

BlockStart part_start(const ParallelRun& run, uint32_t part) {
  return part == 0 ? stream_start() : index_entry(run.index, part - 1);
}

uint64_t start_byte(const BlockStart& start) { return start.bit_position / 16 * 2; }

// An ending met while decoding ahead is no ending: the part is left to the
// program's thread, which meets it again at its own place, if at all.
void leave_part(void* context, EndKind, int, const char*) {
  std::longjmp(static_cast<DecodeSlot*>(context)->ending, 1);
}

void attempt_part(DecodeSlot& slot, ByteSource& source) {
  if (setjmp(slot.ending) == 0) {
    decode_part(slot.work, source);
  } else {
    slot.work.outcome = PartOutcome::not_decoded;
  }
}

DecodeSlot& slot_of(ParallelRun& run, uint32_t part) { return run.slots[part % run.threads]; }

// The window before the part the slot decodes, once the part before it is
// resolved. It stays until this part is ready (finish_part).
const uint8_t* window_before_part(void* context) {
  DecodeSlot& slot = *static_cast<DecodeSlot*>(context);
  ParallelRun& run = *slot.run;
  if (slot.decoding == 0) return nullptr;
  DecodeSlot& previous = slot_of(run, slot.decoding - 1);
  lock(run.handoff);
  const bool known = previous.tail_of == slot.decoding;
  unlock(run.handoff);
  return known ? previous.tail : nullptr;
}

// With the lock held: waits until ready() holds; false when the run stops.
template <typename Ready>
bool wait_until(ParallelRun& run, Ready ready) {
  while (!run.stopping && !ready()) wait(run.handoff);
  return !run.stopping;
}

// The part's markers resolved and the window behind it made, once the
// window before it is known; the window before it comes from the previous
// part's slot, unless the part's own bytes cover the whole window. False
// when the run stops first.
bool finish_part(DecodeSlot& slot, uint32_t part) {
  ParallelRun& run = *slot.run;
  PartWork& work = slot.work;
  const bool short_part = work.cell_count + work.byte_count < kWindowSize;
  const bool needs_previous = part > 0 && (work.cell_count != 0 || short_part);
  DecodeSlot& previous = slot_of(run, part == 0 ? 0 : part - 1);
  lock(run.handoff);
  bool going = !needs_previous || wait_until(run, [&] { return previous.tail_of == part; });
  // The part that read this slot's window last must be done with it.
  if (going && run.threads > 1 && part >= run.threads) {
    const uint32_t reader = part - run.threads + 1;
    going = wait_until(run, [&] { return slot_of(run, reader).ready > reader; });
  }
  unlock(run.handoff);
  if (!going) return false;
  const uint8_t* before = part == 0 ? nullptr : previous.tail;
  if (&previous == &slot && part != 0) {
    // One thread: the window before the part is this slot's own.
    resolve_part(work, slot.tail);
    update_tail(work, slot.tail);
    before = nullptr;
  } else {
    // The window behind the part first, so that the next part can go on
    // while this one's markers are resolved.
    resolve_window(work, before, slot.tail);
  }
  lock(run.handoff);
  slot.tail_of = part + 1;
  wake(run.handoff);
  unlock(run.handoff);
  // The previous slot's window stays until this part is ready.
  if (before != nullptr || part == 0) resolve_part(work, before);
  return true;
}

void decode_ahead(void* context) {
  DecodeSlot& slot = *static_cast<DecodeSlot*>(context);
  ParallelRun& run = *slot.run;
  set_thread_end_handler(leave_part, &slot);
  for (uint32_t part = slot.number; part < part_count(run); part += run.threads) {
    lock(run.handoff);
    // The slot's buffer is free once its last part has been handed over.
    const bool going = wait_until(run, [&] { return run.handed + run.threads > part; });
    unlock(run.handoff);
    if (!going) break;
    slot.decoding = part;
    slot.work.start = part_start(run, part);
    slot.work.last = last_part(run, part);
    if (!slot.work.last) slot.work.next = next_start(run, part);
    attempt_part(slot, run.access->source_at(slot.number, start_byte(slot.work.start)));
    if (slot.work.outcome == PartOutcome::decoded && !finish_part(slot, part)) {
      slot.work.outcome = PartOutcome::not_decoded;
    }
    lock(run.handoff);
    slot.ready = part + 1;
    wake(run.handoff);
    unlock(run.handoff);
  }
  set_thread_end_handler(nullptr, nullptr);
}

// Bytes into the window, each completed half handed over as the decoder
// hands it over. False at the output limit.
bool put_bytes(OutputWindow& window, const uint8_t* bytes, uint32_t n) {
  while (n != 0) {
    const uint32_t room = ((window.boundary - window.write_pos - 1u) & 0xFFFFu) + 1u;
    const uint32_t k = n < room ? n : room;
    std::memcpy(window.bytes + window.write_pos, bytes, k);
    window.write_pos = static_cast<uint16_t>(window.write_pos + k);
    bytes += k;
    n -= k;
    if ((window.write_pos & kHalfBit) == window.boundary &&
        flush_half(window) == Decoded::output_limit) {
      return false;
    }
  }
  return true;
}

// Hands over a part decoded ahead and resolved. False at the output limit.
bool hand_over(OutputWindow& window, const PartWork& work) {
  return put_bytes(window, work.buffer, work.byte_count);
}

enum class Continue : uint8_t { parts, done };

// The part on this thread, from its start; the rest of the stream too
// when it does not end at the next start.
Continue decode_here(ParallelRun& run, OutputWindow& window, uint32_t part) {
  const BlockStart start = part_start(run, part);
  // The run holds the decoder, so that finish_parallel releases it also
  // when the consumer leaves through an exception (the tool).
  Decoder& d = run.here;
  start_decoder_at(d, start, run.access->source_at(run.threads, start_byte(start)), window);
  BlockStart next;
  if (!last_part(run, part)) next = next_start(run, part);
  PartEnd end = decode_until(d, last_part(run, part) ? nullptr : &next);
  if (end == PartEnd::elsewhere) end = decode_until(d, nullptr);
  if (end == PartEnd::stream_end) flush_rest(d.window);
  window = d.window;
  finish_decoder(d);
  if (end != PartEnd::at_next) return Continue::done;
  // The next part's markers are resolved against the window as it stands.
  DecodeSlot& slot = slot_of(run, part);
  lock(run.handoff);
  std::memcpy(slot.tail, window.bytes, kWindowSize);
  slot.tail_of = part + 1;
  wake(run.handoff);
  unlock(run.handoff);
  return Continue::parts;
}

void wait_for_part(ParallelRun& run, DecodeSlot& slot, uint32_t part) {
  lock(run.handoff);
  while (slot.ready != part + 1) wait(run.handoff);
  unlock(run.handoff);
}

void part_handed(ParallelRun& run, uint32_t part) {
  lock(run.handoff);
  run.handed = part + 1;
  // A slot without a thread counts its parts as they are handed over.
  DecodeSlot& slot = slot_of(run, part);
  if (slot.ready <= part) slot.ready = part + 1;
  wake(run.handoff);
  unlock(run.handoff);
}

uint8_t* aligned16(void* block) {
  auto address = reinterpret_cast<uintptr_t>(block);
  return static_cast<uint8_t*>(block) + ((16 - (address & 15)) & 15);
}

}  // namespace

void start_parallel(ParallelRun& run, StreamAccess& access, const BlockIndex& index,
                    unsigned threads, ChunkConsumer& consumer, uint32_t limit,
                    uint32_t part_buffer) {
  run.access = &access;
  run.index = index;
  run.threads = threads < 1 ? 1 : threads > kMaxDecodeThreads ? kMaxDecodeThreads : threads;
  run.consumer = &consumer;
  run.limit = limit;
  run.handed = 0;
  run.stopping = false;
  run.decoded_ahead = 0;
  run.parts_done = nullptr;
  run.parts_context = nullptr;
  run.here = Decoder{};
  init_handoff(run.handoff);
  run.window_block = checked_alloc(kBlockRequest);
  run.slots = static_cast<DecodeSlot*>(checked_alloc(run.threads * sizeof(DecodeSlot)));
  for (unsigned t = 0; t < run.threads; ++t) {
    DecodeSlot& slot = run.slots[t];
    slot.run = &run;
    slot.number = t;
    slot.ready = 0;
    slot.tail_of = 0;
    slot.tail = static_cast<uint8_t*>(checked_alloc(kWindowSize));
    slot.thread.started = false;
    init_part_work(slot.work, part_buffer);
    slot.decoding = 0;
    slot.work.window_before = window_before_part;
    slot.work.window_context = &slot;
  }
  // A thread the host does not give leaves its parts to the program's
  // thread: the slot reports them not decoded at once.
  for (unsigned t = 0; t < run.threads; ++t) {
    if (!start_worker(run.slots[t].thread, decode_ahead, &run.slots[t])) {
      run.slots[t].work.outcome = PartOutcome::not_decoded;
    }
  }
}

void run_parallel(ParallelRun& run) {
  OutputWindow window{};
  window.bytes = aligned16(run.window_block);
  window.consumer = run.consumer;
  window.limit = run.limit;
  preset_window(window);
  window.write_pos = window.skip;
  window.boundary = kHalfBit;
  for (uint32_t part = 0; part < part_count(run); ++part) {
    DecodeSlot& slot = run.slots[part % run.threads];
    Continue next = Continue::parts;
    if (slot.thread.started) {
      wait_for_part(run, slot, part);
    }
    if (slot.thread.started && slot.work.outcome == PartOutcome::decoded) {
      ++run.decoded_ahead;
      if (!hand_over(window, slot.work)) return;
      if (part + 1 == part_count(run)) flush_rest(window);
    } else {
      next = decode_here(run, window, part);
    }
    part_handed(run, part);
    if (next == Continue::done) return;
    if (run.parts_done != nullptr && !last_part(run, part)) {
      run.parts_done(run.parts_context, start_byte(next_start(run, part)));
    }
  }
}

void finish_parallel(ParallelRun& run) {
  lock(run.handoff);
  run.stopping = true;
  wake(run.handoff);
  unlock(run.handoff);
  for (unsigned t = 0; t < run.threads; ++t) join_worker(run.slots[t].thread);
  for (unsigned t = 0; t < run.threads; ++t) {
    release_part_work(run.slots[t].work);
    checked_free(run.slots[t].tail);
  }
  if (run.here.fast_tables != nullptr) finish_decoder(run.here);
  run.here = Decoder{};
  checked_free(run.slots);
  checked_free(run.window_block);
  destroy_handoff(run.handoff);
  run.slots = nullptr;
  run.window_block = nullptr;
}

void decode_parallel(StreamAccess& access, const BlockIndex& index, unsigned threads,
                     ChunkConsumer& consumer, uint32_t limit) {
  ParallelRun run;
  start_parallel(run, access, index, threads, consumer, limit);
  run_parallel(run);
  finish_parallel(run);
}

// ---- The stream in one file ----

namespace {

constexpr uint32_t kReadPiece = 65536;

}  // namespace

struct FileStreamAccess::Reader final : ByteSource {
  int handle = -1;
  uint64_t position = 0;  // in the file, of the next byte to be staged
  uint8_t* staging = nullptr;
  uint32_t held = 0;
  uint32_t start = 0;

  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override {
    uint16_t copied = 0;
    while (copied < n) {
      if (held == 0 && !stage()) break;
      const uint32_t want = static_cast<uint32_t>(n - copied);
      const uint32_t k = want < held ? want : held;
      std::memcpy(destination + copied, staging + start, k);
      copied = static_cast<uint16_t>(copied + k);
      start += k;
      held -= k;
    }
    return copied;
  }

  bool stage() {
    int error_number = 0;
    const int32_t got = read_part_file(handle, staging, kReadPiece, position, error_number);
    if (got < 0) FatalError(error_number, kMsgCannotRead);
    position += static_cast<uint32_t>(got);
    start = 0;
    held = static_cast<uint32_t>(got);
    return got > 0;
  }
};

FileStreamAccess::FileStreamAccess(const char* host_path, uint64_t offset)
    : path_(host_path), offset_(offset) {
  for (int& handle : handles_) handle = -1;
  handles_[0] = open_part_file(host_path);
  readers_ = static_cast<Reader*>(checked_alloc(sizeof(Reader) * (kMaxDecodeThreads + 1)));
  for (unsigned i = 0; i <= kMaxDecodeThreads; ++i) new (&readers_[i]) Reader;
}

FileStreamAccess::~FileStreamAccess() {
  for (unsigned i = 0; i <= kMaxDecodeThreads; ++i) checked_free(readers_[i].staging);
  checked_free(readers_);
  for (int handle : handles_) close_part_file(handle);
}

ByteSource& FileStreamAccess::source_at(unsigned user, uint64_t offset) {
  Reader& reader = readers_[user];
  if (handles_[user] < 0) handles_[user] = open_part_file(path_);
  if (reader.staging == nullptr) reader.staging = static_cast<uint8_t*>(checked_alloc(kReadPiece));
  reader.handle = handles_[user];
  reader.position = offset_ + offset;
  reader.held = reader.start = 0;
  return reader;
}

// ---- An archive's stream ----

namespace {

// Up to n bytes at `offset` of the file; false unless all of them came.
bool read_exactly(int handle, uint8_t* buffer, uint32_t n, uint64_t offset) {
  int error_number = 0;
  return read_part_file(handle, buffer, n, offset, error_number) == static_cast<int32_t>(n);
}

}  // namespace

// The record's digest is not checked: an index is trusted only as far as
// the decoding bears it out at each part's end, so it needs no other check
// (and the program carries no digest code for it).
ArchiveParts::ArchiveParts(const char* host_path, uint32_t data_offset, uint16_t banner_length)
    : access(host_path, data_offset) {
  ArchiveFile place;
  place.data_offset = data_offset;
  place.header.banner_length = banner_length;
  const int64_t footer_at = record_footer_offset(place);
  const int handle = access.handle();
  uint8_t footer[kRecordFooterSize];
  uint32_t stored = 0;
  if (handle < 0 || footer_at < 0 ||
      !read_exactly(handle, footer, kRecordFooterSize, static_cast<uint64_t>(footer_at)) ||
      !parse_record_footer(footer, stored) || !stored_record_fits(stored, footer_at)) {
    return;
  }
  body_ = static_cast<uint8_t*>(checked_alloc(stored));
  if (!read_exactly(handle, body_, stored, static_cast<uint64_t>(footer_at - stored))) return;
  const int64_t size = unstuff_record(body_, stored);
  if (size < kMinRecordBody) return;
  ExtensionRecord record;
  record.body = body_;
  record.size = static_cast<uint32_t>(size);
  const RecordSpan span = find_record_section(record, kTagBlockIndex);
  indexed_ = span.bytes != nullptr && parse_block_index(span.bytes, span.size, index);
}

ArchiveParts::~ArchiveParts() { checked_free(body_); }

bool decode_archive_in_parts(ArchiveFile& archive, ChunkConsumer& consumer, uint32_t limit) {
  const unsigned threads = archive_decode_threads();
  if (archive.header.last_volume != 0 || threads == 0) return false;
  ArchiveParts parts(archive.archive_path, archive.data_offset, archive.header.banner_length);
  if (!parts.indexed()) return false;
  decode_parallel(parts.access, parts.index, threads, consumer, limit);
  return true;
}

unsigned archive_decode_threads() {
  const unsigned processors = usable_processors();
  if (processors < kMinPartProcessors) return 0;
  return processors < kArchiveDecodeThreads ? processors : kArchiveDecodeThreads;
}

}  // namespace kx7
