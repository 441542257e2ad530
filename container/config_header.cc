#include "container/config_header.h"

#include <cstring>

#include "common/endian.h"
#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

constexpr uint32_t kSearchBufferSize = 8192;
// Bytes kept from one window to the next, so that a header that begins near
// a window's end is examined with all its bytes in the buffer.
constexpr uint32_t kSearchCarry = 256;
constexpr uint32_t kBannerPiece = 5000;
static_assert(kSearchCarry >= kConfigHeaderSize);

// A banner read that fails shows nothing, as a short one shows what came.
uint32_t read_or_nothing(Platform& platform, int handle, void* buffer, uint32_t n) {
  int32_t count = platform.read_bytes(handle, buffer, n);
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

// Examines the header candidates at buffer[0, candidates); `valid` bytes of
// the buffer hold file data, the first at file offset `base`. A header needs
// all its bytes present.
bool examine_window(const uint8_t* buffer, uint32_t candidates, uint32_t valid, uint64_t base,
                    ConfigHeader& header, uint32_t& data_offset) {
  for (uint32_t i = 0; i < candidates; ++i) {
    // Only where the first character matches is the rest compared.
    const void* hit = std::memchr(buffer + i, kConfigMagic[0], candidates - i);
    if (hit == nullptr) return false;
    i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - buffer);
    if (i + kConfigHeaderSize > valid) return false;  // no later position has its bytes either
    if (!is_config_header(buffer + i, base + i)) continue;
    header = parse_config_header(buffer + i);
    data_offset = static_cast<uint32_t>(base + i + kConfigHeaderSize);
    return true;
  }
  return false;
}

// The extractor's reader: the archive handle stands at the search start and
// is read on from there; a read that fails ends the program.
int32_t read_archive_on(void* context, uint64_t, uint8_t* buffer, uint32_t n) {
  const ArchiveFile& archive = *static_cast<const ArchiveFile*>(context);
  return static_cast<int32_t>(read_or_fail(*archive.platform, archive.archive_handle, buffer, n));
}

}  // namespace

ConfigHeader parse_config_header(const uint8_t* bytes) {
  ConfigHeader h;
  std::memcpy(h.raw, bytes, kConfigHeaderSize);
  h.last_volume = static_cast<int16_t>(load_le16(bytes + kOffsetLastVolume));
  h.file_count = load_le32(bytes + kOffsetFileCount);
  h.tag_a = load_le16(bytes + kOffsetTagA);
  h.tag_b = load_le16(bytes + kOffsetTagB);
  h.run_seastart = load_le16(bytes + kOffsetRunSeastart);
  h.banner_length = load_le16(bytes + kOffsetBannerLength);
  return h;
}

// While more may follow, the last 256 bytes of a window wait for the next;
// once the file has ended, the window's every position is a candidate.
HeaderSearch search_config_header(const HeaderReader& reader, uint64_t start, ConfigHeader& header,
                                  uint32_t& data_offset) {
  uint8_t buffer[kSearchBufferSize];  // only bytes read are ever examined
  uint64_t base = start;              // the file may be longer than data_offset can reach
  uint32_t kept = 0;
  uint32_t room = kSearchBufferSize;  // the first window is read whole
  for (;;) {
    const int32_t count = reader.read_at(reader.context, base + kept, buffer + kept, room);
    if (count < 0) return HeaderSearch::read_failed;
    const uint32_t valid = kept + static_cast<uint32_t>(count);
    if (valid == 0) return HeaderSearch::none;
    const uint32_t candidates =
        count == 0 ? valid : (valid > kSearchCarry ? valid - kSearchCarry : 0);
    if (examine_window(buffer, candidates, valid, base, header, data_offset)) {
      return HeaderSearch::found;
    }
    if (candidates == valid) return HeaderSearch::none;  // the file has ended
    kept = valid - candidates;
    std::memmove(buffer, buffer + candidates, kept);
    base += candidates;
    room = kSearchBufferSize - kSearchCarry;
  }
}

uint32_t read_or_fail(Platform& platform, int handle, void* buffer, uint32_t n) {
  int32_t count = platform.read_bytes(handle, buffer, n);
  if (count < 0) {
    FatalError(platform.error_number != 0 ? platform.error_number : kErrDevice, kMsgCannotRead);
  }
  return static_cast<uint32_t>(count);
}

void open_archive(ArchiveFile& archive, Platform& platform, const char* host_path) {
  archive.platform = &platform;
  size_t length = std::strlen(host_path);
  if (length > static_cast<size_t>(kMaxPath)) FatalError(kErrNotFound, kMsgCannotRead);
  int handle = platform.open_read_host(host_path);
  if (handle < 0) {
    FatalError(platform.error_number != 0 ? platform.error_number : kErrNotFound, kMsgCannotRead);
  }
  archive.archive_handle = handle;
  std::memcpy(archive.archive_path, host_path, length + 1);
}

bool find_config_header(ArchiveFile& archive) {
  if (!archive.platform->seek_to(archive.archive_handle, kHeaderSearchStart)) return false;
  const HeaderReader reader = {read_archive_on, &archive};
  return search_config_header(reader, kHeaderSearchStart, archive.header, archive.data_offset) ==
         HeaderSearch::found;
}

void format_box_rule(const BoxRule& rule, char* out) {
  out[0] = rule.left;
  for (int column = 1; column < kBoxWidth - 1; ++column) {
    char c = rule.fill;
    if (rule.tee_a != 0) {
      if (column < kMenuColumnA) c = rule.lead;
      if (column == kMenuColumnA) c = rule.tee_a;
      if (column == kMenuColumnB) c = rule.tee_b;
    }
    out[column] = c;
  }
  out[kBoxWidth - 1] = rule.right;
  out[kBoxWidth] = '\n';
}

void write_box_rule(Platform& platform, const BoxRule& rule) {
  char line[kBoxWidth + 1];
  format_box_rule(rule, line);
  platform.write_text(Stream::out, line, sizeof line);
}

void show_title(ArchiveFile& archive) {
  if (archive.title_shown) return;
  archive.title_shown = true;
  Platform& platform = *archive.platform;
  write_box_rule(platform, kTitleTopRule);
  char line[kBoxWidth + 1];
  std::memset(line, ' ', sizeof line);
  line[0] = kBoxSide;
  std::memcpy(line + 1, kTitleText, sizeof(kTitleText) - 1);
  line[kBoxWidth - 1] = kBoxSide;
  line[kBoxWidth] = '\n';
  platform.write_text(Stream::out, line, sizeof line);
}

// The banner is shown in pieces, each up to its first NUL; a short read
// shows what arrived and goes on with the next piece.
void show_banner(ArchiveFile& archive) {
  Platform& platform = *archive.platform;
  uint32_t remaining = archive.header.banner_length;
  if (remaining != 0) {
    platform.seek_to(archive.archive_handle, archive.data_offset - kConfigHeaderSize - remaining);
  }
  char piece[kBannerPiece + 1];
  while (remaining > 0) {
    uint32_t n = remaining < kBannerPiece ? remaining : kBannerPiece;
    uint32_t count = read_or_nothing(platform, archive.archive_handle, piece, n);
    show_title(archive);
    const void* nul = std::memchr(piece, '\0', count);
    size_t shown =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - piece) : count;
    platform.write_text(Stream::out, piece, shown);
    remaining -= n;
  }
  show_title(archive);
}

}  // namespace kx7
