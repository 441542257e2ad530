// CP437, the console and file-name character set of DOS texts, and its
// mapping to Unicode and UTF-8.
//
// Two forms: `plain` maps 0x00..0x1F and 0x7F to the same code points (for
// file names and for byte-exact texts); `glyph` maps them to the pictures a
// DOS screen shows for them (0x11 ◄, 0x1B ←, 0x7F ⌂), so that a text shown
// on a host terminal can never carry a control character. LF and CR keep
// their meaning in both forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

enum class Cp437Form { plain, glyph };

// The Unicode code point of a CP437 code.
char32_t cp437_code_point(uint8_t code, Cp437Form form);

// Writes the UTF-8 form of `code` to out; returns its length, 1..3.
size_t cp437_to_utf8(uint8_t code, char out[4], Cp437Form form = Cp437Form::plain);

// The CP437 code of a code point; accepts both forms (U+0011 and U+25C4
// both give 0x11) and a few look-alikes (U+03B2 β gives 0xE1). False when
// the character has no CP437 form.
bool code_point_to_cp437(char32_t code_point, uint8_t* code);

// Writes the UTF-8 form of a code point (up to 0x10FFFF) to out; returns
// its length, 1..4.
size_t encode_utf8(char32_t code_point, char out[4]);

// Decodes the UTF-8 character at the start of text[0, n). Returns its
// length, or 0 for an invalid, overlong or cut-off sequence.
size_t decode_utf8(const char* text, size_t n, char32_t* code_point);

// One UTF-8 character at the start of text[0, n) as CP437. Returns the
// bytes used, or 0 when the sequence is invalid or has no CP437 form.
size_t utf8_to_cp437(const char* text, size_t n, uint8_t* code);

// A NUL-terminated UTF-8 text as NUL-terminated CP437. Returns false when a
// character is invalid or has no CP437 form (*bad_offset: its byte offset)
// or when the result does not fit (*bad_offset: the input length).
bool utf8_text_to_cp437(const char* text, char* out, size_t capacity, size_t* bad_offset);

// One character of text[0, n) (n >= 1) as CP437, or "_" for one that is
// invalid or has no CP437 form (*replaced set). Returns the bytes used,
// at least 1.
size_t utf8_to_cp437_or_blank(const char* text, size_t n, uint8_t* code, bool* replaced);

// The length of the UTF-8 form of the CP437 bytes text[0, n).
size_t cp437_text_utf8_length(const char* text, size_t n, Cp437Form form);

}  // namespace kx7
