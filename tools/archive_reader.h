// Reading an archive without running it: the header found the way the
// self-extractor finds it, the banner, the volume files, and the compressed
// stream as a ByteSource for the decoder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "decoder/stream_io.h"

namespace kx7 {

struct ArchiveVolume {
  std::string name;
  bool present = false;
  uint64_t size = 0;
};

struct ArchiveSummary {
  std::string path;
  uint64_t file_size = 0;
  uint32_t header_offset = 0;
  uint32_t data_offset = 0;
  int16_t last_volume = 0;
  uint32_t file_count = 0;
  uint16_t run_seastart = 0;
  uint16_t banner_length = 0;
  std::string banner;                  // CP437, as stored
  std::vector<ArchiveVolume> volumes;  // numbers 1..last_volume
  // Compressed bytes at hand: behind the header plus the present volumes.
  uint64_t stream_size = 0;
};

// Throws ToolError: 2 when the file cannot be read, 13 when it holds no
// valid header.
ArchiveSummary read_archive_summary(const std::string& path);

// The compressed stream: the archive file from data_offset, then each volume
// file in turn. A missing volume throws ToolError (2).
class StreamFiles final : public ByteSource {
 public:
  explicit StreamFiles(const ArchiveSummary& archive);
  ~StreamFiles();
  StreamFiles(const StreamFiles&) = delete;
  StreamFiles& operator=(const StreamFiles&) = delete;

  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override;
  uint64_t bytes_read() const { return bytes_read_; }
  // How far a decoding that reads the stream on its own has come.
  void note_read(uint64_t bytes) { bytes_read_ = bytes; }

 private:
  bool next_file();

  const ArchiveSummary& archive_;
  // The decoder asks for 1,024 bytes at a time: the files are read in
  // larger pieces than the default, with fewer calls into the system.
  std::vector<char> buffer_;
  std::FILE* file_ = nullptr;
  std::string file_name_;
  int next_volume_ = 1;
  uint64_t bytes_read_ = 0;
};

}  // namespace kx7
