// DOS date and time words and host time stamps.
//
// A date word holds (year - 1980) << 9 | month << 5 | day, a time word
// hour << 11 | minute << 5 | seconds / 2. Both are local time: the
// conversions go through the host's time zone (TZ).
#pragma once

#include <cstdint>
#include <ctime>

namespace kx7 {

// Seconds since 1970-01-01 UTC of the local time the words name. Fields out
// of range (month 0, day 31 in April) are carried over as mktime does.
int64_t dos_to_unix_time(uint16_t date, uint16_t time);

// The words for the local time of t, seconds rounded down to even. Times
// before 1980-01-01 00:00:00 and after 2107-12-31 23:59:58 are clamped to
// those ends; returns false when clamping was needed or t cannot be
// converted (the words then hold the nearer end).
bool unix_to_dos_time(int64_t t, uint16_t* date, uint16_t* time);

// The same for a broken-down time already converted (by gmtime_r for an
// archive whose dates are UTC), clamped alike.
bool dos_time_from_parts(const std::tm& parts, uint16_t* date, uint16_t* time);

}  // namespace kx7
