// The archive file: program image, banner text, the 37-byte ConfigHeader,
// then the compressed stream.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "platform/platform.h"

namespace kx7 {

inline constexpr uint32_t kConfigHeaderSize = 37;
inline constexpr uint32_t kHeaderSearchStart = 12000;
inline constexpr char kConfigMagic[] = "KX7SFX Header";  // 13 characters compared
inline constexpr uint16_t kTagA = 0x3746;
inline constexpr uint16_t kTagB = 0xAC28;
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

// The archive file state of one run.
struct ArchiveFile {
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
