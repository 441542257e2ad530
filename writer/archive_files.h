// The files the writer makes: the program file and its volume files, each
// written under a temporary name until the whole archive is there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/strong_checksum.h"
#include "encoder/encoder.h"

namespace kx7 {

inline constexpr uint64_t kMinVolumeSize = 64;

// The name of volume `number` (1..kLastVolumeLimit) for an archive path:
// the three characters after the last "." of the final path component are
// replaced by the number, or "." and the number are appended when it has no
// ".".
std::string volume_name(const std::string& archive_path, int number);

// One output file under a temporary name, written through a buffer. The
// temporary file is removed unless rename_to_final() was reached.
class OutputFile {
 public:
  explicit OutputFile(const std::string& final_path);  // throws ArchiveError
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // False (errno set) on failure.
  bool write(const uint8_t* data, size_t n);
  bool flush();
  bool write_at(uint64_t offset, const std::string& bytes);
  // Appends what `other` holds (flushing it first).
  bool append_contents_of(OutputFile& other);
  // Flushes, sets the mode and closes; the file keeps its temporary name.
  void complete(mode_t mode);
  void rename_to_final();
  uint64_t written() const { return written_; }
  const std::string& final_path() const { return final_path_; }

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  bool write_all(const uint8_t* data, size_t n);

  std::string final_path_;
  std::string temp_path_;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

// Receives the compressed stream and spreads it over the program file and
// the volume files. Never throws (the coder calls it): the first failure is
// kept and reported by the writer once the coder returns.
class VolumeSink final : public CompressedSink {
 public:
  VolumeSink(const std::string& archive_path, uint64_t volume_size,
             std::vector<std::unique_ptr<OutputFile>>& files)
      : archive_path_(archive_path), volume_size_(volume_size), files_(files) {
    strong_reset(digest_);
  }

  void put_bytes(const uint8_t* data, size_t n) override;

  const std::string& error() const { return error_; }
  uint64_t stream_size() const { return stream_size_; }
  int volumes() const { return volumes_; }
  // The strong digest of every byte put so far; call once, at the end.
  Digest stream_digest() { return strong_finish(digest_); }

 private:
  bool open_next_volume();

  std::string archive_path_;
  uint64_t volume_size_;
  std::vector<std::unique_ptr<OutputFile>>& files_;
  uint64_t in_current_ = 0;
  uint64_t stream_size_ = 0;
  int volumes_ = 0;
  std::string error_;
  StrongChecksum digest_;
};

// The process's umask, left as it was.
mode_t current_umask();

}  // namespace kx7
