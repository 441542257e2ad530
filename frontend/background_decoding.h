// Decoding on a worker thread, ahead of the file writing.
//
// The decoder and the archive reads run on the worker; the decoded runs
// reach this thread through a ring of half-window slots, and everything
// else (files, progress, questions) happens here exactly as with one
// thread. What the user sees keeps its order: the worker touches the
// console only once every run it has handed over has been consumed (the
// next-disk prompt), and an ending met on the worker (damage, a read
// error, a Quit answer) is carried over to happen here, after the runs
// before it.
#pragma once

#include <cstdint>

#include "container/config_header.h"
#include "decoder/stream_io.h"
#include "platform/platform.h"

namespace kx7 {

// decode_stream of the archive's data (from the current position of its
// handle, onto its volume files) into `consumer`, at most `limit` bytes.
// `files` serves the archive's reads, opens and closes, with an error number
// of their own; `archive.platform` the next-disk prompt. On return the
// archive's handle is the one the worker left open. False, with nothing
// read, when no worker thread could be started.
//
// `ahead`, when given, sees every run before `consumer` does: on a thread
// of its own when a third processor is free for it, else on the worker
// right after decoding the run. Its `running` is set before the first run
// reaches `consumer`; where no worker runs, `ahead` is left unused.
struct RunsAhead {
  ChunkConsumer& consumer;
  bool& running;
};
bool decode_in_background(ArchiveFile& archive, Platform& files, ChunkConsumer& consumer,
                          uint32_t limit, RunsAhead* ahead = nullptr);

// The same on a worker when `background_files` is given and a worker can
// run, else on this thread.
void decode_archive(ArchiveFile& archive, Platform* background_files, ChunkConsumer& consumer,
                    uint32_t limit, RunsAhead* ahead = nullptr);

}  // namespace kx7
