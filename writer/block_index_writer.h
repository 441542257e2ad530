// The writer's side of the block index: the coder's output is read back by
// a block finder on a thread of its own as it is written, and the starts
// it finds become the record's block index section (container/block_index.h).
#pragma once

#include <cstdint>
#include <memory>

#include "writer/archive_writer.h"
#include "writer/record_writer.h"

namespace kx7 {

// How far apart the indexed starts are, in decoded bytes: a part's bytes
// are what one decoding thread holds at once.
inline constexpr uint32_t kBlockIndexSpacing = 4u << 20;

struct BlockFinder;

// One per archive written; outlives the write.
class BlockIndexRecorder {
 public:
  BlockIndexRecorder();
  ~BlockIndexRecorder();
  BlockIndexRecorder(const BlockIndexRecorder&) = delete;
  BlockIndexRecorder& operator=(const BlockIndexRecorder&) = delete;

  // `coder`, whose output also goes to the block finder.
  CoderFactory coder(CoderFactory coder);
  // `extender`'s sections (if any), then the block index section.
  RecordExtender extender(RecordExtender extender);

  // The section's bytes once the coder has finished; empty when the
  // finder could not read the stream.
  std::string section() const;

 private:
  std::shared_ptr<BlockFinder> finder_;
};

}  // namespace kx7
