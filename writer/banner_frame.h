// The banner box: the text the extractor shows below its title, framed the
// way the title box continues.
#pragma once

#include <cstddef>
#include <string>

namespace kx7 {

inline constexpr size_t kMaxBannerLength = 65535;
inline constexpr int kBannerColumns = 72;

// The banner box from plain UTF-8 text: the joining line, then each text
// line framed by "│" and padded to 72 columns; tabs expand to the next
// multiple of 8, longer lines wrap at a blank where possible. The result is
// UTF-8; empty text gives an empty banner.
std::string frame_banner_utf8(const std::string& text);
// The same as CP437 bytes, checked against the 65,535-byte limit. Throws
// ArchiveError (naming `source_name`) for characters without a CP437 form,
// control characters, or a banner that is too long.
std::string frame_banner(const std::string& text, const std::string& source_name);

}  // namespace kx7
