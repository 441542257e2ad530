// Keys as the host terminal sends them, turned into DOS key codes.
//
// A key with a character gives its code; a key without one (arrows,
// function and editing keys) gives 0 and then its DOS scan code. Terminals
// send the latter as escape sequences: CSI (ESC [ ...), SS3 (ESC O x) and
// the Linux console's ESC [ [ A..E for F1..F5.
#pragma once

#include <cstddef>

namespace kx7 {

// DOS scan codes of the keys without a character.
inline constexpr int kScanF1 = 59;  // F1..F10 are 59..68
inline constexpr int kScanHome = 71;
inline constexpr int kScanUp = 72;
inline constexpr int kScanPageUp = 73;
inline constexpr int kScanLeft = 75;
inline constexpr int kScanCentre = 76;
inline constexpr int kScanRight = 77;
inline constexpr int kScanEnd = 79;
inline constexpr int kScanDown = 80;
inline constexpr int kScanPageDown = 81;
inline constexpr int kScanInsert = 82;
inline constexpr int kScanDelete = 83;
inline constexpr int kScanF11 = 133;
inline constexpr int kScanF12 = 134;
inline constexpr int kScanBackTab = 15;
// Given for a sequence this mapping does not know, so that it is swallowed
// as one harmless key instead of arriving as Escape and stray characters.
inline constexpr int kScanUnknown = 0;

// What one escape sequence stands for: a character (second < 0), or 0 and
// a scan code.
struct KeyCodes {
  int first;
  int second;
};

// `sequence` holds the bytes after ESC, from "[" or "O" up to and including
// the final byte.
KeyCodes decode_key_sequence(const char* sequence, size_t n);

// Whether `byte` ends a sequence that began with ESC and `introducer` ("["
// or "O") and has `length` bytes so far (introducer included, byte not).
bool ends_key_sequence(char introducer, size_t length, char second, unsigned char byte);

}  // namespace kx7
