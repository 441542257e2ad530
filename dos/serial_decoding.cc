// decode_archive for the DOS image: DOS runs one program with one thread,
// so the stream is always decoded on the program's own thread, and the
// worker-thread source (frontend/background_decoding.cc) stays out. The
// reference loop decodes (dos/reference_loop.cc says why).
#include "container/archive_input.h"
#include "decoder/decode_stream.h"
#include "frontend/background_decoding.h"

namespace kx7 {

void decode_archive(ArchiveFile& archive, Platform*, ChunkConsumer& consumer, uint32_t limit,
                    RunsAhead*) {
  PlatformVolumes volumes(*archive.platform);
  ArchiveInput input;
  init_archive_input(input, archive, volumes);
  decode_stream(input, consumer, limit, DecodeLoop::reference);
  release_archive_input(input);
}

}  // namespace kx7
