// The archive writer: turns files and directories into a self-extracting
// archive (program image, banner, ConfigHeader, compressed stream, and
// optionally volume files NAME.001, NAME.002, ...).
//
// Used by the archive tool only; it may use the standard library. The
// stream coder is passed in (StreamCoder), so that tests can wire any coder
// and the tool the real one; what the writer takes from the encoder is only
// the interface of its output, CompressedSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encoder.h"
#include "writer/archive_format.h"
#include "writer/record_writer.h"

namespace kx7 {

// Codes the decoded stream (the member records) into the compressed stream.
class StreamCoder {
 public:
  virtual ~StreamCoder() = default;
  virtual void write(const uint8_t* data, size_t n) = 0;
  virtual void finish() = 0;
};
using CoderFactory = std::function<std::unique_ptr<StreamCoder>(CompressedSink& sink)>;

struct WriteOptions {
  bool run_seastart = false;
  // 0: everything in the program file; otherwise the program file holds up
  // to this many stream bytes and each volume file up to this many.
  uint64_t volume_size = 0;
  bool follow_links = false;
  // Only what the member stream holds: no extension record.
  bool plain = false;
  // Sections other code adds to the record once the stream is written.
  RecordExtender record_extender;
};

// Called now and then with the decoded bytes done so far and the total.
using ProgressSink = std::function<void(uint64_t done, uint64_t total)>;

struct WriteResult {
  uint32_t header_offset = 0;
  uint32_t data_offset = 0;
  uint64_t stream_size = 0;        // compressed bytes, all files together
  uint64_t decoded_size = 0;       // the decoded stream (records)
  int volumes = 0;                 // volume files written
  uint32_t record_size = 0;        // the stored record with its footer; 0: none
  std::vector<std::string> files;  // the archive file, then the volumes
};

// Writes the archive at `archive_path` (and its volumes). Files are written
// under temporary names and renamed at the end, so a failure leaves no
// partial archive; the program file gets mode 0755 less the umask. The
// banner is CP437 (frame_banner). Throws ArchiveError.
WriteResult write_archive(const std::string& archive_path, const std::string& program_image,
                          const std::string& banner, const std::vector<MemberEntry>& members,
                          const WriteOptions& options, const CoderFactory& coder,
                          const ProgressSink& progress = nullptr);

}  // namespace kx7
