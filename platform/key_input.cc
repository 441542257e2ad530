#include "platform/key_input.h"

namespace kx7 {
namespace {

constexpr KeyCodes scan(int code) { return KeyCodes{0, code}; }
constexpr KeyCodes character(int code) { return KeyCodes{code, -1}; }

// Final letters that CSI and SS3 share: cursor keys, Home, End, F1..F4.
bool letter_key(char final_byte, KeyCodes* codes) {
  switch (final_byte) {
    case 'A': *codes = scan(kScanUp); return true;
    case 'B': *codes = scan(kScanDown); return true;
    case 'C': *codes = scan(kScanRight); return true;
    case 'D': *codes = scan(kScanLeft); return true;
    case 'E': *codes = scan(kScanCentre); return true;
    case 'H': *codes = scan(kScanHome); return true;
    case 'F': *codes = scan(kScanEnd); return true;
    case 'P': *codes = scan(kScanF1); return true;
    case 'Q': *codes = scan(kScanF1 + 1); return true;
    case 'R': *codes = scan(kScanF1 + 2); return true;
    case 'S': *codes = scan(kScanF1 + 3); return true;
    case 'Z': *codes = scan(kScanBackTab); return true;
    default: return false;
  }
}

// ESC [ n ~ (VT220 editing and function keys).
KeyCodes tilde_key(int n) {
  switch (n) {
    case 1: case 7: return scan(kScanHome);
    case 2: return scan(kScanInsert);
    case 3: return scan(kScanDelete);
    case 4: case 8: return scan(kScanEnd);
    case 5: return scan(kScanPageUp);
    case 6: return scan(kScanPageDown);
    case 11: case 12: case 13: case 14: case 15: return scan(kScanF1 + n - 11);
    case 17: case 18: case 19: case 20: case 21: return scan(kScanF1 + 5 + n - 17);
    case 23: return scan(kScanF11);
    case 24: return scan(kScanF12);
    default: return scan(kScanUnknown);
  }
}

}  // namespace

bool ends_key_sequence(char introducer, size_t length, char second, unsigned char byte) {
  if (introducer == 'O') return true;  // SS3: one byte follows
  // ESC [ [ x on the Linux console.
  if (length == 1 && byte == '[') return false;
  if (length == 2 && second == '[') return true;
  return byte >= 0x40 && byte <= 0x7E;
}

KeyCodes decode_key_sequence(const char* sequence, size_t n) {
  if (n < 2) return scan(kScanUnknown);
  char final_byte = sequence[n - 1];
  KeyCodes codes;
  if (sequence[0] == 'O') {
    if (n != 2) return scan(kScanUnknown);
    if (letter_key(final_byte, &codes)) return codes;
    // The keypad in application mode: Enter, then digits and operators.
    if (final_byte == 'M') return character(13);
    if (final_byte >= 'j' && final_byte <= 'y') return character(final_byte - 0x40);
    return scan(kScanUnknown);
  }
  if (sequence[0] != '[') return scan(kScanUnknown);
  if (n == 3 && sequence[1] == '[') {
    if (final_byte >= 'A' && final_byte <= 'E') return scan(kScanF1 + (final_byte - 'A'));
    return scan(kScanUnknown);
  }
  // Parameters are digits separated by ";"; the first one names the key
  // for "~", the others are modifiers, which are not told apart here.
  int first = 0;
  bool digits_only = true;
  size_t i = 1;
  for (; i + 1 < n && sequence[i] != ';'; ++i) {
    if (sequence[i] < '0' || sequence[i] > '9') {
      digits_only = false;
      break;
    }
    if (first < 1000) first = first * 10 + (sequence[i] - '0');
  }
  for (; i + 1 < n; ++i) {
    if ((sequence[i] < '0' || sequence[i] > '9') && sequence[i] != ';') digits_only = false;
  }
  if (!digits_only) return scan(kScanUnknown);
  if (final_byte == '~') return tilde_key(first);
  if (letter_key(final_byte, &codes)) return codes;
  return scan(kScanUnknown);
}

}  // namespace kx7
