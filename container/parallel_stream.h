// The stream decoded in parts on several threads, through its block
// index, and handed to the consumer in the very runs the one-thread
// decoder hands over: the same bytes, cut at the same places, and the same
// ending at the same place on damage or at the output limit.
//
// Each decoding thread decodes every n-th part ahead into a buffer of its
// own; the program's thread resolves each part's markers against the
// window, hands it over and frees the thread's buffer for its next part. A
// part that could not be decoded ahead is decoded on the program's thread
// from its block start, with the window known; if it does not end where the
// index says, the rest of the stream follows on that thread.
#pragma once

#include <cstdint>

#include "container/block_index.h"
#include "container/config_header.h"
#include "decoder/parallel_decode.h"
#include "decoder/stream_io.h"
#include "platform/worker_thread.h"

namespace kx7 {

// Random access to the compressed stream: a source standing at byte
// `offset` of the stream for each user, 0..threads - 1 the decoding
// threads and `threads` the program's thread. A user's source is used
// until the next call for that user.
class StreamAccess {
 public:
  virtual ByteSource& source_at(unsigned user, uint64_t offset) = 0;

 protected:
  ~StreamAccess() = default;
};

inline constexpr unsigned kMaxDecodeThreads = 64;

struct DecodeSlot;

struct ParallelRun {
  StreamAccess* access;
  BlockIndex index;
  unsigned threads;
  ChunkConsumer* consumer;
  uint32_t limit;
  // Shared with the decoding threads, under the handoff's lock.
  Handoff handoff;
  uint32_t handed;  // parts handed over by the program's thread
  bool stopping;
  DecodeSlot* slots;  // one per thread
  void* window_block;
  Decoder here;            // the program's thread's, for a part decoded there
  uint32_t decoded_ahead;  // parts handed over as the threads decoded them
  // When set, called on the program's thread after each part with the
  // stream's bytes up to the next part's start (for a progress display).
  void (*parts_done)(void* context, uint64_t stream_bytes);
  void* parts_context;
};

// decode_parallel in three steps, for callers that must stop the threads
// themselves when the end handler does not return (the tool).
// `part_buffer` is each thread's buffer (smaller ones for tests).
void start_parallel(ParallelRun& run, StreamAccess& access, const BlockIndex& index,
                    unsigned threads, ChunkConsumer& consumer, uint32_t limit,
                    uint32_t part_buffer = kPartBufferBytes);
void run_parallel(ParallelRun& run);
void finish_parallel(ParallelRun& run);

// Decodes the stream on `threads` decoding threads (1..kMaxDecodeThreads).
void decode_parallel(StreamAccess& access, const BlockIndex& index, unsigned threads,
                     ChunkConsumer& consumer, uint32_t limit);

// The stream in one file, from `offset` to the file's end, read with a
// handle per user.
struct FileStreamAccess final : StreamAccess {
  FileStreamAccess(const char* host_path, uint64_t offset);
  ~FileStreamAccess();
  FileStreamAccess(const FileStreamAccess&) = delete;
  FileStreamAccess& operator=(const FileStreamAccess&) = delete;
  // The first user's handle, -1 when the file cannot be opened.
  int handle() const { return handles_[0]; }
  ByteSource& source_at(unsigned user, uint64_t offset) override;

 private:
  struct Reader;
  const char* path_;
  uint64_t offset_;
  int handles_[kMaxDecodeThreads + 1];
  Reader* readers_;
};

// The most decoding threads an archive's decoding takes: beyond them the
// file writing on the program's thread sets the pace.
inline constexpr unsigned kArchiveDecodeThreads = 8;
// Below this many processors decoding ahead costs more than it gains: a
// part's first bytes, decoded as cells, take about 2.5 times the fast
// loop's time, and on mixed data they are up to half of each part.
inline constexpr unsigned kMinPartProcessors = 4;
// The processors at hand, up to kArchiveDecodeThreads; 0 below
// kMinPartProcessors.
unsigned archive_decode_threads();

// An archive's stream in its program file, and the block index its record
// holds, read once the archive's header is known.
struct ArchiveParts {
  ArchiveParts(const char* host_path, uint32_t data_offset, uint16_t banner_length);
  ~ArchiveParts();
  ArchiveParts(const ArchiveParts&) = delete;
  ArchiveParts& operator=(const ArchiveParts&) = delete;
  // Whether the record holds a sound block index.
  bool indexed() const { return indexed_; }

  FileStreamAccess access;
  BlockIndex index;

 private:
  uint8_t* body_ = nullptr;  // the record's, which the index points into
  bool indexed_ = false;
};

// The archive's stream decoded in parts when its record holds a sound
// block index, the stream lies in the program file alone and
// archive_decode_threads() is not 0. False, with nothing read from the archive's handle
// and nothing handed over, otherwise.
bool decode_archive_in_parts(ArchiveFile& archive, ChunkConsumer& consumer, uint32_t limit);

}  // namespace kx7
