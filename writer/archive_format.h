// The records the writer puts into an archive: the 37 ConfigHeader bytes,
// and in the decoded stream a record per member (its header, then its data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/stream_format.h"

namespace kx7 {

struct HeaderFields {
  int16_t last_volume = 0;
  uint32_t file_count = 0;
  bool run_seastart = false;
  uint16_t banner_length = 0;
};
// The 37 ConfigHeader bytes.
std::string make_config_header(const HeaderFields& fields);

// The file offset of the first header the extractor's search would accept
// in `bytes`, which stand at file offset `first_offset` (positions before
// 12,000 are not searched), or -1.
int64_t find_valid_header(const std::string& bytes, uint64_t first_offset = 0);

struct MemberEntry {
  std::string host_path;  // the file to read
  std::string name;       // CP437, "\"-separated, relative
  uint64_t size = 0;
  uint16_t attributes = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  // What the extension record adds (writer/record_writer.h).
  uint16_t mode = 0644;     // permission bits
  int64_t mtime = 0;        // seconds since 1970-01-01 UTC
  std::string utf8_name;    // "/"-separated host name when `name` is a stand-in
  std::string link_target;  // set: a symbolic link, stored with no data
  bool stand_in = false;    // `name` has "_" for characters without a CP437 form
};

// The record's header: header_length, then the MemberHeader with the name.
std::string member_record_header(const MemberEntry& member, uint32_t check);
// Bytes the record takes in the decoded stream.
uint64_t member_record_size(const MemberEntry& member);

}  // namespace kx7
