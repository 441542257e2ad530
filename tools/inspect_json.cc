#include "tools/inspect_json.h"

#include <cstdio>

#include "platform/platform.h"
#include "tools/json_text.h"
#include "tools/terminal.h"

namespace kx7 {
namespace {

// The stored words as ISO 8601, without a zone: the archive records none.
// Fields are shown as stored, even out of range (a month 0).
std::string iso_date_time(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

std::string attributes_json(uint16_t word) {
  return JsonObject()
      .boolean("read_only", (word & kAttrReadOnly) != 0)
      .boolean("hidden", (word & kAttrHidden) != 0)
      .boolean("system", (word & kAttrSystem) != 0)
      .boolean("archive", (word & kAttrArchive) != 0)
      .number("word", word)
      .str();
}

const char* extraction_name(Extraction extraction) {
  switch (extraction) {
    case Extraction::skipped:
      return "skipped";
    case Extraction::stops:
      return "stops";
    case Extraction::written:
      break;
  }
  return "written";
}

std::string member_json(const MemberReport& member) {
  const MemberHeader& h = member.header;
  return JsonObject()
      .text("name", member.name)
      .number("size", h.size)
      .text("modified", iso_date_time(h.date, h.time))
      .number("dos_date", h.date)
      .number("dos_time", h.time)
      .field("attributes", attributes_json(h.attributes))
      .number("check", h.check)
      .boolean("sound", member.sound)
      .text("extraction", extraction_name(member.extraction))
      .str();
}

}  // namespace

std::string listing_json(const ListingDocument& document) {
  uint64_t total = 0;
  bool sound = document.error.empty();
  std::string members;
  for (const MemberReport& member : document.members) {
    total += member.header.size;
    sound = sound && member.sound;
    members += (members.empty() ? "\n    " : ",\n    ") + member_json(member);
  }
  std::string out = "{\n  \"archive\": " + json_string(document.archive) + ",\n";
  out += "  \"members\": [" + members + (members.empty() ? "],\n" : "\n  ],\n");
  out += "  \"files\": " + std::to_string(document.members.size()) + ",\n";
  out += "  \"total_size\": " + std::to_string(total) + ",\n";
  out += "  \"compressed_size\": " + std::to_string(document.compressed_size) + ",\n";
  out += std::string("  \"sound\": ") + (sound ? "true" : "false") + ",\n";
  out += "  \"error\": " + (document.error.empty() ? "null" : json_string(document.error));
  return out + "\n}\n";
}

std::string info_json(const ArchiveSummary& archive) {
  std::string volumes;
  for (size_t k = 0; k < archive.volumes.size(); ++k) {
    const ArchiveVolume& volume = archive.volumes[k];
    volumes += (volumes.empty() ? "\n    " : ",\n    ") +
               JsonObject()
                   .number("number", static_cast<int64_t>(k + 1))
                   .text("name", volume.name)
                   .boolean("present", volume.present)
                   .field("size", volume.present ? std::to_string(volume.size) : "null")
                   .str();
  }
  std::string out = "{\n  \"archive\": " + json_string(archive.path) + ",\n";
  out += "  \"size\": " + std::to_string(archive.file_size) + ",\n";
  out += "  \"header_offset\": " + std::to_string(archive.header_offset) + ",\n";
  out += "  \"data_offset\": " + std::to_string(archive.data_offset) + ",\n";
  out += "  \"last_volume\": " + std::to_string(archive.last_volume) + ",\n";
  // Signed, as the extractor's count line shows it.
  out += "  \"file_count\": " + std::to_string(static_cast<int32_t>(archive.file_count)) + ",\n";
  out += "  \"run_seastart\": " + std::to_string(archive.run_seastart) + ",\n";
  out += "  \"banner_length\": " + std::to_string(archive.banner_length) + ",\n";
  out += "  \"stream_size\": " + std::to_string(archive.stream_size) + ",\n";
  out += "  \"volumes\": [" + volumes + (volumes.empty() ? "],\n" : "\n  ],\n");
  out += "  \"banner\": " + json_string(cp437_as_utf8(archive.banner));
  return out + "\n}\n";
}

}  // namespace kx7
