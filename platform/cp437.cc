/*
 * Converts between CP437 codes, Unicode code points and UTF-8. Going out, a code is looked up in
 * the tables and then encoded; coming in, a UTF-8 character is decoded strictly and the same
 * tables are searched backwards, with a short list of look-alikes as the last resort. The
 * single-character functions return the number of bytes written or read, and the readers use 0 for
 * failure, so callers can step through a text by adding up the results. The whole-text functions
 * are loops over these.
 */
#include "platform/cp437.h"

#include <array>

namespace kx7 {
namespace {

// The pictures of 0x00..0x1F; 0x00 shows as a blank.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};
constexpr char16_t kDeleteGlyph = 0x2302;  // ⌂

// Indexed by code - 0x80, so 0x80 gives U+00C7.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};
// The 96 codes between the tables, 0x20..0x7F, stand for themselves, apart from the picture for
// 0x7F.
static_assert(kLowGlyphs.size() + 96 + kHighHalf.size() == 256);

// Characters that are commonly typed for a CP437 one they resemble.
struct Alias {
  char16_t code_point;
  uint8_t code;
};
constexpr std::array<Alias, 6> kAliases = {{
    {0x03B2, 0xE1},  // β for ß
    {0x03BC, 0xE6},  // μ for µ
    {0x2126, 0xEA},  // Ω (ohm) for Ω
    {0x2211, 0xE4},  // ∑ for Σ
    {0x2205, 0xED},  // ∅ for φ
    {0x2208, 0xEE},  // ∈ for ε
}};

}  // namespace

// Line feed and carriage return stay control codes in either form, so line breaks survive; plain
// leaves the other controls and 0x7F alone too.
char32_t cp437_code_point(uint8_t code, Cp437Form form) {
  if (code >= 0x80) return kHighHalf[code - 0x80];
  if (form == Cp437Form::plain || code == '\n' || code == '\r') return code;
  if (code < 0x20) return kLowGlyphs[code];
  if (code == 0x7F) return kDeleteGlyph;
  return code;
}

// Writes no terminating NUL. The tables hold nothing above U+FFFF, so at most three of the four
// bytes are used.
size_t cp437_to_utf8(uint8_t code, char out[4], Cp437Form form) {
  return encode_utf8(cp437_code_point(code, form), out);
}

// ASCII, controls included, maps to itself before any table is searched. Aliases come last, so an
// exact match wins. *code is left untouched when the result is false.
bool code_point_to_cp437(char32_t code_point, uint8_t* code) {
  if (code_point < 0x80) {
    *code = static_cast<uint8_t>(code_point);
    return true;
  }
  for (size_t i = 0; i < kHighHalf.size(); ++i) {
    if (kHighHalf[i] == code_point) {
      *code = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  // 0x00 shows as a blank, which reads back as a blank; the other pictures
  // stand for their control codes.
  for (size_t i = 1; i < kLowGlyphs.size(); ++i) {
    if (kLowGlyphs[i] == code_point) {
      *code = static_cast<uint8_t>(i);
      return true;
    }
  }
  if (code_point == kDeleteGlyph) {
    *code = 0x7F;
    return true;
  }
  for (const Alias& alias : kAliases) {
    if (alias.code_point == code_point) {
      *code = alias.code;
      return true;
    }
  }
  return false;
}

size_t encode_utf8(char32_t c, char out[4]) {
  // The first byte's marker bits by length; each byte behind it carries six
  // bits, the last bits last.
  static constexpr uint8_t kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  const size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  // Filled from the back, six bits at a time, leaving the lead's bits in c. U+20A7 has length 3:
  // 0xA7, then 0x82, then 0xE0 | 0x02 = 0xE2.
  for (size_t i = length; --i > 0; c >>= 6) out[i] = static_cast<char>(0x80 | (c & 0x3F));
  out[0] = static_cast<char>(kLead[length] | c);
  return length;
}

// Returns 0 and leaves *code_point alone for empty, cut-off or malformed input.
size_t decode_utf8(const char* text, size_t n, char32_t* code_point) {
  if (n == 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  unsigned char lead = s[0];
  size_t length;
  char32_t c;
  char32_t minimum;
  if (lead < 0x80) {
    *code_point = lead;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values past
    // U+10FFFF.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // The lead alone does not rule out everything: E0 80 80 is an overlong 0, ED A0 80 a surrogate,
  // and F4 90 80 80 is 0x110000.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code_point = c;
  return length;
}

size_t utf8_to_cp437(const char* text, size_t n, uint8_t* code) {
  char32_t c;
  size_t length = decode_utf8(text, n, &c);
  if (length == 0 || !code_point_to_cp437(c, code)) return 0;
  return length;
}

// *replaced is only ever set, never cleared, so one flag can gather the result over a whole text;
// the caller sets it to false first. n must be at least 1.
size_t utf8_to_cp437_or_blank(const char* text, size_t n, uint8_t* code, bool* replaced) {
  size_t used = utf8_to_cp437(text, n, code);
  if (used != 0) return used;
  // The whole character becomes one "_".
  char32_t ignored;
  used = decode_utf8(text, n, &ignored);
  *code = '_';
  *replaced = true;
  // A valid character without a code is skipped whole, U+20AC by 3 bytes; a malformed byte is
  // skipped alone, so the caller still moves on.
  return used != 0 ? used : 1;
}

bool utf8_text_to_cp437(const char* text, char* out, size_t capacity, size_t* bad_offset) {
  if (capacity > 0) out[0] = '\0';
  size_t n = 0;
  while (text[n] != '\0') ++n;
  size_t in = 0;
  size_t written = 0;
  while (in < n) {
    uint8_t code;
    size_t used = utf8_to_cp437(text + in, n - in, &code);
    // One place is kept for the NUL: capacity 4 takes three characters. A bad character reports
    // its own offset, a full buffer the text's length, and the part already converted stays in
    // out, terminated.
    if (used == 0 || written + 1 >= capacity) {
      *bad_offset = used == 0 ? in : n;
      if (capacity > 0) out[written] = '\0';
      return false;
    }
    out[written++] = static_cast<char>(code);
    in += used;
  }
  // Only an empty text gets here with no capacity, and even its NUL does not fit.
  if (capacity == 0) {
    *bad_offset = n;
    return false;
  }
  out[written] = '\0';
  return true;
}

// Counts by encoding each code into a scratch buffer, so it agrees with cp437_to_utf8 for the same
// form; no NUL is counted.
size_t cp437_text_utf8_length(const char* text, size_t n, Cp437Form form) {
  size_t total = 0;
  char unused[4];
  for (size_t i = 0; i < n; ++i)
    total += cp437_to_utf8(static_cast<uint8_t>(text[i]), unused, form);
  return total;
}

}  // namespace kx7
