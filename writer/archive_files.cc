/*
 * Buffers archive bytes into temporary files and spreads the compressed stream over them. An
 * OutputFile is written, then completed, then renamed; if it is destroyed before the rename, its
 * temporary file goes too. VolumeSink writes to the last file in the shared list and appends a new
 * one when that is full. Failures while writing come back as false or are kept in error_, whereas
 * creating, completing and renaming throw.
 */
#include "writer/archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "container/archive_input.h"
#include "writer/writer_text.h"

namespace kx7 {

// Five extra bytes cover the longest result, a name without a dot: "pack" (4) becomes "pack.001"
// and a NUL, 9 in all.
std::string volume_name(const std::string& archive_path, int number) {
  // The extractor's own rule, so that both always agree.
  std::vector<char> name(archive_path.size() + 5);
  if (!make_volume_name(archive_path.c_str(), number, name.data(), static_cast<int>(name.size()))) {
    throw ArchiveError("no volume name for " + quoted(archive_path));
  }
  return name.data();
}

// --- OutputFile ---

OutputFile::OutputFile(const std::string& final_path) : final_path_(final_path) {
  std::string pattern = final_path + ".tmpXXXXXX";
  // mkstemp fills in the X's in place, so pattern holds the real name afterwards. The file stands
  // beside its final path, which keeps the later rename within one directory.
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) throw ArchiveError(system_error("cannot create", final_path));
  temp_path_ = pattern;
  buffer_.reserve(kBufferSize);
}

// complete() sets fd_ to -1 and rename_to_final() empties temp_path_, so each step here runs only
// if still due. A file completed but not renamed is removed.
OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
}

bool OutputFile::write(const uint8_t* data, size_t n) {
  // Counts bytes still in the buffer too; append_contents_of() takes this as the file's length
  // after a flush.
  written_ += n;
  // Older bytes must go out first, or a large piece written directly below would overtake them.
  // With 1,000,000 bytes buffered, 100,000 more exceed 1,048,576, so the buffer is flushed and
  // then holds 100,000.
  if (buffer_.size() + n > kBufferSize && !flush()) return false;
  if (n >= kBufferSize) return write_all(data, n);
  buffer_.insert(buffer_.end(), data, data + n);
  return true;
}

bool OutputFile::flush() {
  if (buffer_.empty()) return true;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  // The bytes are dropped after a failure too, so a later flush() can return true: callers must
  // act on the first false.
  buffer_.clear();
  return ok;
}

// Goes past the buffer and leaves the file position alone, so the bytes being replaced must have
// been flushed before. A short write counts as failure.
bool OutputFile::write_at(uint64_t offset, const std::string& bytes) {
  return pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
         static_cast<ssize_t>(bytes.size());
}

bool OutputFile::append_contents_of(OutputFile& other) {
  // Our pending bytes belong in front of the copy, and the other file's must be on its descriptor
  // to be read from there.
  if (!flush() || !other.flush()) return false;
  uint64_t left = other.written_;
  off_t from = 0;
  while (left > 0) {
    // In the kernel where it can; the file system may even share the blocks.
    const ssize_t done = copy_file_range(other.fd_, &from, fd_, nullptr, left, 0);
    if (done < 0 && errno == EINTR) continue;
    // Not a failure yet: the loop below carries on with plain reads and writes from the same
    // `from` and `left`.
    if (done <= 0) break;
    left -= static_cast<uint64_t>(done);
  }
  std::vector<uint8_t> piece(kBufferSize);
  while (left > 0) {
    const ssize_t got =
        pread(other.fd_, piece.data(), std::min<uint64_t>(left, piece.size()), from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !write_all(piece.data(), static_cast<size_t>(got))) return false;
    from += got;
    left -= static_cast<uint64_t>(got);
  }
  written_ += other.written_;
  return true;
}

void OutputFile::complete(mode_t mode) {
  if (!flush()) throw ArchiveError(system_error("cannot write", final_path_));
  if (fchmod(fd_, mode) != 0) throw ArchiveError(system_error("cannot set mode of", final_path_));
  const int fd = fd_;
  // Cleared before close(), so that the destructor doesn't close the descriptor again when the
  // throw below is taken.
  fd_ = -1;
  if (close(fd) != 0) throw ArchiveError(system_error("cannot write", final_path_));
}

void OutputFile::rename_to_final() {
  if (rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    throw ArchiveError(system_error("cannot create", final_path_));
  }
  // From here the destructor has nothing to unlink; after a failed rename the path is still set
  // and the temporary file is removed.
  temp_path_.clear();
}

bool OutputFile::write_all(const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd_, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

// --- VolumeSink ---

void VolumeSink::put_bytes(const uint8_t* data, size_t n) {
  // Size and digest are taken before the split, so they don't depend on the volume size.
  stream_size_ += n;
  strong_add(digest_, data, n);
  while (n > 0 && error_.empty()) {
    // Tested before a write, not after it, so a stream ending exactly at the limit opens no empty
    // volume. With a volume size of 100, 250 bytes go out as 100, 100 and 50: the program file and
    // two volumes. Bytes in front of the stream aren't counted.
    if (volume_size_ != 0 && in_current_ == volume_size_) {
      if (!open_next_volume()) return;
    }
    size_t take = n;
    if (volume_size_ != 0)
      take = static_cast<size_t>(std::min<uint64_t>(n, volume_size_ - in_current_));
    if (!files_.back()->write(data, take)) {
      error_ = system_error("cannot write", files_.back()->final_path());
      return;
    }
    in_current_ += take;
    data += take;
    n -= take;
  }
}

bool VolumeSink::open_next_volume() {
  if (volumes_ == kLastVolumeLimit) {
    error_ = "the stream needs more than " + std::to_string(kLastVolumeLimit) +
             " volume files; choose a larger --volume-size";
    return false;
  }
  const std::string name = volume_name(archive_path_, volumes_ + 1);
  // An archive called "pack.001" would collide with its own first volume, and one rename would
  // replace the other file.
  if (name == archive_path_) {
    error_ = "the archive name " + quoted(archive_path_) + " is also the name of its volume " +
             std::to_string(volumes_ + 1) + "; choose another name";
    return false;
  }
  try {
    files_.push_back(std::make_unique<OutputFile>(name));
  } catch (const ArchiveError& e) {
    error_ = e.what();
    return false;
  }
  ++volumes_;
  in_current_ = 0;
  return true;
}

// umask() can be read only by setting it, hence the second call to put the old value back.
mode_t current_umask() {
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

}  // namespace kx7
