/*
 * Converts DOS date and time words to Unix seconds and back through std::tm; the way back ends in
 * dos_time_from_parts, which does the range check and the packing.
 */
#include "platform/dos_time.h"

#include <ctime>

namespace kx7 {
namespace {

constexpr uint16_t kFirstDate = (0 << 9) | (1 << 5) | 1;     // 1980-01-01
constexpr uint16_t kLastDate = (127 << 9) | (12 << 5) | 31;  // 2107-12-31
constexpr uint16_t kLastTime = (23 << 11) | (59 << 5) | 29;  // 23:59:58

}  // namespace

int64_t dos_to_unix_time(uint16_t date, uint16_t time) {
  std::tm parts{};
  parts.tm_year = 80 + (date >> 9);
  parts.tm_mon = ((date >> 5) & 0x0F) - 1;
  parts.tm_mday = date & 0x1F;
  parts.tm_hour = time >> 11;
  parts.tm_min = (time >> 5) & 0x3F;
  parts.tm_sec = (time & 0x1F) * 2;
  parts.tm_isdst = -1;  // let the zone's rules decide
  return static_cast<int64_t>(std::mktime(&parts));
}

bool unix_to_dos_time(int64_t t, uint16_t* date, uint16_t* time) {
  std::time_t host = static_cast<std::time_t>(t);
  std::tm parts{};
  // localtime_r fails when the year overflows tm_year; the sign of t then picks the nearer end.
  if (localtime_r(&host, &parts) == nullptr) {
    *date = t < 0 ? kFirstDate : kLastDate;
    *time = t < 0 ? 0 : kLastTime;
    return false;
  }
  return dos_time_from_parts(parts, date, time);
}

bool dos_time_from_parts(const std::tm& parts, uint16_t* date, uint16_t* time) {
  int year = parts.tm_year + 1900;
  // Both limits are checked before packing because the year field has seven bits: 1979 would wrap
  // to 2107, and 2108 to 1980.
  if (year < 1980) {
    *date = kFirstDate;
    *time = 0;
    return false;
  }
  if (year > 2107) {
    *date = kLastDate;
    *time = kLastTime;
    return false;
  }
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
  // A leap second (60) is kept in the last even slot of its minute.
  int seconds = parts.tm_sec > 59 ? 59 : parts.tm_sec;
  *time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (seconds / 2));
  // Dropping an odd second is not clamping: 23:59:59 packs as 29 and still returns true.
  return true;
}

}  // namespace kx7
