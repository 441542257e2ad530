#include "platform/key_input.h"

namespace kx7 {
namespace {

constexpr KeyCodes scan(int code) { return KeyCodes{0, code}; }
constexpr KeyCodes character(int code) { return KeyCodes{code, -1}; }

struct KeyName {
  int name;  // the final letter, or the number in front of "~"
  int scan_code;
};

// Final letters that CSI and SS3 share: cursor keys, Home, End, F1..F4.
constexpr KeyName kLetterKeys[] = {
    {'A', kScanUp},     {'B', kScanDown},   {'C', kScanRight},  {'D', kScanLeft},
    {'E', kScanCentre}, {'H', kScanHome},   {'F', kScanEnd},    {'P', kScanF1},
    {'Q', kScanF1 + 1}, {'R', kScanF1 + 2}, {'S', kScanF1 + 3}, {'Z', kScanBackTab},
};

// ESC [ n ~ (VT220 editing and function keys).
constexpr KeyName kTildeKeys[] = {
    {1, kScanHome},     {2, kScanInsert},  {3, kScanDelete},  {4, kScanEnd},     {5, kScanPageUp},
    {6, kScanPageDown}, {7, kScanHome},    {8, kScanEnd},     {11, kScanF1},     {12, kScanF1 + 1},
    {13, kScanF1 + 2},  {14, kScanF1 + 3}, {15, kScanF1 + 4}, {17, kScanF1 + 5}, {18, kScanF1 + 6},
    {19, kScanF1 + 7},  {20, kScanF1 + 8}, {21, kScanF1 + 9}, {23, kScanF11},    {24, kScanF12},
};

template <size_t N>
bool look_up(const KeyName (&table)[N], int name, KeyCodes* codes) {
  for (const KeyName& key : table) {
    if (key.name == name) {
      *codes = scan(key.scan_code);
      return true;
    }
  }
  return false;
}

bool letter_key(char final_byte, KeyCodes* codes) {
  return look_up(kLetterKeys, final_byte, codes);
}

KeyCodes tilde_key(int n) {
  KeyCodes codes;
  return look_up(kTildeKeys, n, &codes) ? codes : scan(kScanUnknown);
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
