/*
 * Builds a summary of an archive from its header and the sizes on disk, then serves the compressed
 * bytes that summary describes. read_archive_summary runs first: the header search yields
 * data_offset, and the header's place, the banner and the stream size are worked out from it.
 * StreamFiles then starts at data_offset and moves on through the summary's volume list. It keeps
 * a reference to the summary, which must therefore outlive it. Failures leave as ToolError, with
 * cleanup left to destructors.
 */
#include "tools/archive_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "container/archive_input.h"
#include "container/config_header.h"
#include "tools/tool_error.h"
#include "writer/archive_files.h"

namespace kx7 {
namespace {

std::string io_message(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The archive file as the header search reads it, by offset.
struct FileAt {
  int fd;
  int error = 0;  // errno of a read that failed
};

// Repeats pread until n bytes are in or the file ends, so a count below n means end of file, while
// -1 means an error kept in the context. pread leaves the descriptor's position alone, so the FILE
// that shares it is not disturbed.
int32_t read_file_at(void* context, uint64_t offset, uint8_t* buffer, uint32_t n) {
  FileAt& file = *static_cast<FileAt*>(context);
  uint32_t done = 0;
  while (done < n) {
    const ssize_t got = pread(file.fd, buffer + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.error = errno;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(done);
}

// The header the self-extractor would find, by the same search; returns
// data_offset.
uint32_t search_header(int fd, const std::string& path, ConfigHeader& header) {
  FileAt at{fd};
  uint32_t data_offset = 0;
  switch (search_config_header({read_file_at, &at}, kHeaderSearchStart, header, data_offset)) {
    case HeaderSearch::found:
      return data_offset;
    case HeaderSearch::read_failed:
      // io_message reads errno, which later calls may have changed since the failed read, so the
      // saved value is put back first.
      errno = at.error;
      throw ToolError(kToolRefused, io_message("cannot read", path));
    case HeaderSearch::none:
      break;
  }
  throw ToolError(kToolDamaged, path + ": no archive header found (not a kx7 archive?)");
}

}  // namespace

ArchiveSummary read_archive_summary(const std::string& path) {
  ArchiveSummary summary;
  summary.path = path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw ToolError(kToolRefused, io_message("cannot open", path));
  // Closes the file on every way out, including the throws below.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{file};
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw ToolError(kToolRefused, "cannot read " + path + ": not a regular file");
  }
  summary.file_size = static_cast<uint64_t>(st.st_size);
  ConfigHeader fields;
  summary.data_offset = search_header(fileno(file), path, fields);
  summary.header_offset = summary.data_offset - kConfigHeaderSize;
  summary.last_volume = fields.last_volume;
  summary.file_count = fields.file_count;
  summary.run_seastart = fields.run_seastart;
  summary.banner_length = fields.banner_length;

  // Signed 64-bit arithmetic lets a banner longer than the space before the header show up as
  // negative: header_offset 100 and length 300 give -200, and the banner stays empty.
  const int64_t banner_start = int64_t{summary.header_offset} - fields.banner_length;
  if (banner_start >= 0 && fields.banner_length > 0) {
    summary.banner.resize(fields.banner_length);
    if (std::fseek(file, banner_start, SEEK_SET) != 0) {
      throw ToolError(kToolRefused, io_message("cannot read", path));
    }
    // Cuts the string to the bytes really read if the file ends early.
    summary.banner.resize(std::fread(summary.banner.data(), 1, fields.banner_length, file));
  }

  summary.stream_size = summary.file_size - summary.data_offset;
  if (summary.last_volume > kLastVolumeLimit) {
    throw ToolError(kToolDamaged, path + ": the header names " +
                                      std::to_string(summary.last_volume) +
                                      " volume files, more than can be named");
  }
  for (int number = 1; number <= summary.last_volume; ++number) {
    ArchiveVolume volume;
    volume.name = volume_name(path, number);
    struct stat vst;
    // A missing volume is no error here. It is still listed, with size 0, so that volume k stays
    // at index k - 1, where next_file looks it up.
    if (stat(volume.name.c_str(), &vst) == 0 && S_ISREG(vst.st_mode)) {
      volume.present = true;
      volume.size = static_cast<uint64_t>(vst.st_size);
      summary.stream_size += volume.size;
    }
    summary.volumes.push_back(volume);
  }
  return summary;
}

StreamFiles::StreamFiles(const ArchiveSummary& archive) : archive_(archive), buffer_(256 * 1024) {
  file_name_ = archive.path;
  file_ = std::fopen(file_name_.c_str(), "rb");
  if (file_ == nullptr) throw ToolError(kToolRefused, io_message("cannot open", file_name_));
  // setvbuf must come before any other operation on the stream, hence before the seek.
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  if (std::fseek(file_, archive.data_offset, SEEK_SET) != 0) {
    throw ToolError(kToolRefused, io_message("cannot read", file_name_));
  }
}

// The file is closed before the members go, as stdio may use buffer_ until then. file_ is null
// after a volume failed to open.
StreamFiles::~StreamFiles() {
  if (file_ != nullptr) std::fclose(file_);
}

bool StreamFiles::next_file() {
  if (next_volume_ > archive_.last_volume) return false;
  std::fclose(file_);
  file_ = nullptr;
  file_name_ = archive_.volumes[static_cast<size_t>(next_volume_ - 1)].name;
  ++next_volume_;
  file_ = std::fopen(file_name_.c_str(), "rb");
  if (file_ == nullptr) {
    throw ToolError(kToolRefused, io_message("cannot open volume file", file_name_));
  }
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  return true;
}

// Fills across file borders: when one file ends, the loop goes on in the next, so an empty volume
// is simply passed over. Fewer than n bytes come back only when the last volume is used up.
uint16_t StreamFiles::fill_bytes(uint8_t* destination, uint16_t n) {
  uint16_t done = 0;
  while (done < n && file_ != nullptr) {
    const size_t got = std::fread(destination + done, 1, n - done, file_);
    if (got == 0) {
      if (std::ferror(file_)) throw ToolError(kToolRefused, io_message("cannot read", file_name_));
      if (!next_file()) break;
    }
    done = static_cast<uint16_t>(done + got);
  }
  bytes_read_ += done;
  return done;
}

}  // namespace kx7
