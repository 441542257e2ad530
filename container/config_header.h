// The archive file: program image, banner text, the 37-byte ConfigHeader,
// then the compressed stream.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/endian.h"
#include "common/types.h"
#include "platform/platform.h"

namespace kx7 {

inline constexpr uint32_t kConfigHeaderSize = 37;
inline constexpr uint32_t kHeaderSearchStart = 12000;
inline constexpr char kConfigMagic[] = "KX7SFX Header";  // stored with its NUL
inline constexpr uint32_t kConfigMagicLength = 13;       // the characters compared
static_assert(sizeof kConfigMagic == kConfigMagicLength + 1);
inline constexpr uint16_t kTagA = 0x3746;
inline constexpr uint16_t kTagB = 0xAC28;

// Where the fields stand in the 37 bytes; numbers are little-endian. The
// extractor reads nothing at 14..18 and 25..28.
inline constexpr uint32_t kOffsetMagic = 0;
inline constexpr uint32_t kOffsetUnreadFirst = 14;   // 5 bytes
inline constexpr uint32_t kOffsetLastVolume = 19;    // int16
inline constexpr uint32_t kOffsetFileCount = 21;     // uint32
inline constexpr uint32_t kOffsetTagA = 29;          // uint16
inline constexpr uint32_t kOffsetTagB = 31;          // uint16
inline constexpr uint32_t kOffsetRunSeastart = 33;   // uint16
inline constexpr uint32_t kOffsetBannerLength = 35;  // uint16
static_assert(kOffsetBannerLength + 2 == kConfigHeaderSize);

// data_offset is a 32-bit file offset: a header whose stream would begin at
// 2^32 or later is passed over, as one with wrong tags is.
inline constexpr uint64_t kDataOffsetLimit = uint64_t{1} << 32;
constexpr bool header_offset_usable(uint64_t header_offset) {
  return header_offset + kConfigHeaderSize < kDataOffsetLimit;
}

struct ConfigHeader {
  uint8_t raw[kConfigHeaderSize] = {};  // as found in the file
  int16_t last_volume = 0;
  uint32_t file_count = 0;
  uint16_t tag_a = 0;
  uint16_t tag_b = 0;
  uint16_t run_seastart = 0;
  uint16_t banner_length = 0;
};

// Decodes the fields of a 37-byte header image.
ConfigHeader parse_config_header(const uint8_t* bytes);

// The one rule for a header: `bytes`, the 37 bytes at file offset
// `header_offset`, begin with the magic's 13 characters, carry both tags,
// and stand where data_offset reaches the stream behind them. A copy of the
// magic text elsewhere (the program's own search key, say) has other bytes
// where the tags stand.
inline bool is_config_header(const uint8_t* bytes, uint64_t header_offset) {
  return std::memcmp(bytes + kOffsetMagic, kConfigMagic, kConfigMagicLength) == 0 &&
         load_le16(bytes + kOffsetTagA) == kTagA && load_le16(bytes + kOffsetTagB) == kTagB &&
         header_offset_usable(header_offset);
}

// What the header search reads through. `read_at` fills up to n bytes from
// file offset `offset` and returns the count, 0 at the end of the file, or
// -1 when the read failed. The search reads consecutive ranges, the first at
// its start, so a reader that stands there may simply read on.
struct HeaderReader {
  int32_t (*read_at)(void* context, uint64_t offset, uint8_t* buffer, uint32_t n);
  void* context;
};

enum class HeaderSearch : uint8_t { found, none, read_failed };

// The first valid header whose 37 bytes lie in the file, at `start` or
// behind it; when found, `header` and `data_offset` are filled. No header
// stands before kHeaderSearchStart, so `start` is that offset, or a later
// one where the reader's bytes begin. The file is read in 8,192-byte windows:
// 7,936 new bytes behind the 256 carried over, so every position is
// examined exactly once with all its bytes at hand.
HeaderSearch search_config_header(const HeaderReader& reader, uint64_t start, ConfigHeader& header,
                                  uint32_t& data_offset);

// The archive file state of one run.
struct ArchiveFile {
  // A constructor of its own: with the implicit one the compiler copies a
  // 4 KB image of the defaults from read-only data, one per place making one.
  ArchiveFile() {}
  Platform* platform = nullptr;
  int archive_handle = -1;
  char archive_path[kMaxPath + 1] = {};  // host path the archive was opened by
  ConfigHeader header;
  uint32_t data_offset = 0;
  bool title_shown = false;
};

// Opens the archive; failure: FatalError(error_number, "Unable to read from file").
void open_archive(ArchiveFile& archive, Platform& platform, const char* host_path);
// True when a valid header was found (header and data_offset filled). A
// read that fails on the way ends the program, as read_or_fail does.
bool find_config_header(ArchiveFile& archive);
// One read of an archive file: the count, 0 at its end. A read that fails
// ends the program: FatalError(error_number, "Unable to read from file"),
// with kErrDevice when the system named no error.
uint32_t read_or_fail(Platform& platform, int handle, void* buffer, uint32_t n);
// One 74-column box line and its "\n": `left` in column 0, `right` in
// column 73, `fill` between. When `tee_a` is not 0 the line is divided into
// the menu's three fields: `lead` fills columns 1..7, `tee_a` stands in
// column 8 and `tee_b` in column 20.
struct BoxRule {
  char left;
  char fill;
  char right;
  char lead = 0;
  char tee_a = 0;
  char tee_b = 0;
};
inline constexpr int kBoxWidth = 74;
inline constexpr int kMenuColumnA = 8;
inline constexpr int kMenuColumnB = 20;
// Writes the line to out (kBoxWidth + 1 bytes, no terminator).
void format_box_rule(const BoxRule& rule, char* out);
void write_box_rule(Platform& platform, const BoxRule& rule);

// CP437 box characters.
inline constexpr char kBoxTopLeft = '\xD5';      // ╒
inline constexpr char kBoxTopRight = '\xB8';     // ╕
inline constexpr char kBoxBottomLeft = '\xD4';   // ╘
inline constexpr char kBoxBottomRight = '\xBE';  // ╛
inline constexpr char kBoxDouble = '\xCD';       // ═
inline constexpr char kBoxSingle = '\xC4';       // ─
inline constexpr char kBoxSide = '\xB3';         // │
inline constexpr char kBoxJoinLeft = '\xC6';     // ╞
inline constexpr char kBoxJoinRight = '\xB5';    // ╡
inline constexpr char kBoxTeeDown = '\xD1';      // ╤
inline constexpr char kBoxTeeUp = '\xCF';        // ╧
inline constexpr char kBoxTeeRight = '\xC3';     // ├
inline constexpr char kBoxCross = '\xC5';        // ┼
inline constexpr char kBoxTeeLeft = '\xB4';      // ┤

inline constexpr BoxRule kTitleTopRule = {kBoxTopLeft, kBoxDouble, kBoxTopRight};
inline constexpr BoxRule kClosingRule = {kBoxBottomLeft, kBoxDouble, kBoxBottomRight};

// The title box's two lines, the first time only.
void show_title(ArchiveFile& archive);
// The title box, then the banner text in pieces of at most 5,000 bytes.
void show_banner(ArchiveFile& archive);

}  // namespace kx7
