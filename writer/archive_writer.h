// The archive writer: turns files and directories into a self-extracting
// archive (program image, banner, ConfigHeader, compressed stream, and
// optionally volume files NAME.001, NAME.002, ...).
//
// Used by the archive tool only; it may use the standard library. The
// stream coder is passed in (StreamCoder), so this module does not depend on
// the encoder: the tool wires the real one, tests may wire any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/member_stream.h"
#include "encoder/encoder.h"

namespace kx7 {

// The extractor's output limit: the decoded stream (every record) must fit.
inline constexpr uint64_t kOutputLimit = 1000000000;
inline constexpr size_t kMaxBannerLength = 65535;
inline constexpr int kBannerColumns = 72;
inline constexpr int kMaxVolumes = 999;
inline constexpr uint64_t kMinVolumeSize = 64;

// Input the writer refuses (a name without CP437 form, a file too large, an
// unreadable file ...). The message names the file concerned.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// --- Pieces of the format ---

// DOS date and time words (local time), clamped to 1980-01-01 .. 2107-12-31.
struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
};
DosDateTime dos_date_time(int64_t unix_seconds);

// UTF-8 text to CP437 bytes. False when a character has no CP437 form or the
// text is not valid UTF-8 (`bad_char` then holds the offending character's
// UTF-8 bytes).
bool utf8_to_cp437(const std::string& utf8, std::string& cp437, std::string* bad_char = nullptr);
// CP437 bytes to UTF-8 (every byte has a form; 0x00..0x7F stay as they are).
std::string cp437_text_to_utf8(const std::string& cp437);

// The banner box from plain UTF-8 text: the joining line, then each text
// line framed by "│" and padded to 72 columns; tabs expand to the next
// multiple of 8, longer lines wrap at a blank where possible. The result is
// UTF-8; empty text gives an empty banner.
std::string frame_banner_utf8(const std::string& text);
// The same as CP437 bytes, checked against the 65,535-byte limit. Throws
// ArchiveError (naming `source_name`) for characters without a CP437 form,
// control characters, or a banner that is too long.
std::string frame_banner(const std::string& text, const std::string& source_name);

struct HeaderFields {
  int16_t last_volume = 0;
  uint32_t file_count = 0;
  bool run_seastart = false;
  uint16_t banner_length = 0;
};
// The 37 ConfigHeader bytes.
std::string make_config_header(const HeaderFields& fields);

// The file offset of the first header the extractor's search would accept
// in `bytes`, which stand at file offset `first_offset` (positions before
// 12,000 are not searched), or -1.
int64_t find_valid_header(const std::string& bytes, uint64_t first_offset = 0);

// The name of volume `number` (1..999) for an archive path: the three
// characters after the last "." of the final path component are replaced by
// the number, or "." and the number are appended when it has no ".".
std::string volume_name(const std::string& archive_path, int number);

// --- Members ---

struct MemberEntry {
  std::string host_path;  // the file to read
  std::string name;       // CP437, "\"-separated, relative
  uint64_t size = 0;
  uint16_t attributes = 0;
  uint16_t date = 0;
  uint16_t time = 0;
};

// The record's header: header_length, then the MemberHeader with the name.
std::string member_record_header(const MemberEntry& member, uint32_t check);
// Bytes the record takes in the decoded stream.
uint64_t member_record_size(const MemberEntry& member);

using WarningSink = std::function<void(const std::string&)>;

struct CollectOptions {
  bool follow_links = false;
};

// Walks the given paths (files or directories) in sorted byte order of
// names. Each path's members are named relative to the path's parent
// ("dir" gives "dir\\..."); a path ending in "." or ".." or the root is
// named relative to itself. Skipped entries (links without follow_links,
// special files, empty directories) are reported through `warn`. Throws
// ArchiveError for refused input; checks the 4 GiB and output limits.
std::vector<MemberEntry> collect_members(const std::vector<std::string>& paths,
                                         const CollectOptions& options, const WarningSink& warn);

// --- Writing ---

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
};

// Called now and then with the decoded bytes done so far and the total.
using ProgressSink = std::function<void(uint64_t done, uint64_t total)>;

struct WriteResult {
  uint32_t header_offset = 0;
  uint32_t data_offset = 0;
  uint64_t stream_size = 0;        // compressed bytes, all files together
  uint64_t decoded_size = 0;       // the decoded stream (records)
  int volumes = 0;                 // volume files written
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
