/*
 * Writes the JSON documents as text, piece by piece. A listing goes out through the Put callback:
 * constructing the ListingWriter writes the head and opens the member array, member() adds an
 * entry and updates the counts, finish() closes the array and writes totals and verdict, and
 * check() turns the same state into an exception. The calls must come in that order, which nothing
 * enforces. listing_json drives this writer into a string, while info_json builds its document in
 * one go.
 */
#include "tools/inspect_json.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/platform.h"
#include "tools/image_version.h"
#include "tools/json_text.h"
#include "tools/terminal.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

// The stored words as ISO 8601, without a zone: the archive records none.
// Fields are shown as stored, even out of range (a month 0).
std::string iso_date_time(uint16_t date, uint16_t time) {
  // The date word holds the years since 1980 in its top seven bits, then four bits of month and
  // five of day. The time word holds seconds in steps of two: 0x7BCF gives 15, 30 and 15, shown as
  // 15:30:30. The largest year is 2107, so the text is at most 19 characters long.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

std::string iso_utc(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // Fails when the year does not fit the tm structure; the field is then an empty string, not
  // null.
  if (gmtime_r(&t, &parts) == nullptr) return "";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// The raw word goes along with the four flags, so that bits they do not cover are still shown.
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

// Both arguments are evaluated before the call, even when `present` is false. Callers therefore
// have to guard the text too, as add_record_fields does for a null entry.
std::string null_or_text(bool present, const std::string& utf8) {
  return present ? json_string(utf8) : "null";
}

// What the extension record adds: null where it says nothing of the member.
void add_record_fields(JsonObject& object, const RecordEntry* entry) {
  // True only with an entry, so testing `link` alone is enough before reading the link target.
  const bool link = entry != nullptr && entry->kind == MemberKind::link;
  object.field("kind", entry == nullptr ? "null"
                       : link           ? "\"link\""
                                        : "\"file\"")
      .field("mode", entry == nullptr ? "null" : std::to_string(entry->mode))
      .field("mtime", entry == nullptr ? "null" : json_string(iso_utc(entry->mtime)))
      .field("link_target", null_or_text(link, link ? entry->link_target : ""))
      .field("blake2b", null_or_text(entry != nullptr, entry ? digest_hex(entry->digest) : ""));
}

// The record's UTF-8 name is preferred; without an entry, or with an empty name in it, the name
// from the report is used.
std::string member_json(const MemberReport& member, const RecordEntry* entry) {
  const MemberHeader& h = member.header;
  JsonObject object;
  object
      .text("name", entry != nullptr && !entry->utf8_name.empty() ? entry->utf8_name : member.name)
      .number("size", h.size)
      .text("modified", iso_date_time(h.date, h.time))
      .number("dos_date", h.date)
      .number("dos_time", h.time)
      .field("attributes", attributes_json(h.attributes))
      .number("check", h.check)
      .boolean("sound", member.sound)
      .text("extraction", extraction_name(member.extraction));
  add_record_fields(object, entry);
  return object.str();
}

const char* record_state_name(RecordState state) {
  switch (state) {
    case RecordState::sound:
      return "sound";
    case RecordState::damaged:
      return "damaged";
    case RecordState::none:
      break;
  }
  return "none";
}

}  // namespace

// Keeps its own copy of the archive's name but only a reference to the record, which must outlive
// the writer.
ListingWriter::ListingWriter(const std::string& archive, const ArchiveRecord& record, Put put)
    : archive_(archive), record_(record), put_(std::move(put)) {
  put_("{\n  \"archive\": " + json_string(archive) + ",\n  \"members\": [");
}

void ListingWriter::member(const MemberReport& member) {
  // Entries belong to members by position. With three entries in the record, the member of index 3
  // has none, and its record fields become null.
  const RecordEntry* entry =
      member.index < record_.members.size() ? &record_.members[member.index] : nullptr;
  // The comma is written before each entry but the first, because it is not known here whether
  // another will follow.
  put_((files_ == 0 ? "\n    " : ",\n    ") + member_json(member, entry));
  ++files_;
  total_ += member.header.size;
  damaged_ += member.sound ? 0 : 1;
  stops_ += member.extraction == Extraction::stops ? 1 : 0;
}

void ListingWriter::finish(uint64_t compressed_size, const std::string& error) {
  error_ = error;
  // Members that stop extraction do not count against `sound`: a document can say true and
  // check(true) still throw.
  const bool sound = error.empty() && record_.state != RecordState::damaged && damaged_ == 0;
  // An empty list closes on the line that opened it, as `[],`.
  std::string out = files_ == 0 ? "],\n" : "\n  ],\n";
  out += "  \"files\": " + std::to_string(files_) + ",\n";
  out += "  \"total_size\": " + std::to_string(total_) + ",\n";
  out += "  \"compressed_size\": " + std::to_string(compressed_size) + ",\n";
  out += std::string("  \"record\": \"") + record_state_name(record_.state) + "\",\n";
  out += "  \"stream_blake2b\": " +
         null_or_text(record_.has_stream_digest, digest_hex(record_.stream_digest)) + ",\n";
  out += std::string("  \"sound\": ") + (sound ? "true" : "false") + ",\n";
  out += "  \"error\": " + (error.empty() ? "null" : json_string(error)) + "\n}\n";
  put_(out);
}

// The first cause found is the one reported: the stream's error, then the record, then damaged
// members, and for test alone the members that stop extraction.
void ListingWriter::check(bool testing) const {
  if (!error_.empty()) throw ToolError(kToolDamaged, archive_ + ": " + error_);
  if (record_.state == RecordState::damaged) {
    throw ToolError(kToolDamaged, archive_ + ": the extension record is damaged");
  }
  if (damaged_ > 0) {
    throw ToolError(kToolDamaged,
                    archive_ + ": " + std::to_string(damaged_) + " damaged member(s)");
  }
  if (testing && stops_ > 0) {
    throw ToolError(kToolDamaged, archive_ + ": " + std::to_string(stops_) +
                                      " member(s) name a folder, not a file: extracting the "
                                      "archive ends there");
  }
}

std::string listing_json(const ListingDocument& document) {
  std::string out;
  ListingWriter writer(document.archive, document.record,
                       [&out](const std::string& text) { out += text; });
  for (const MemberReport& member : document.members) writer.member(member);
  writer.finish(document.compressed_size, document.error);
  return out;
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
  const std::string version = read_image_version(archive.path, archive.header_offset);
  out += "  \"extractor_version\": " + null_or_text(!version.empty(), version) + ",\n";
  out += "  \"header_offset\": " + std::to_string(archive.header_offset) + ",\n";
  out += "  \"data_offset\": " + std::to_string(archive.data_offset) + ",\n";
  out += "  \"last_volume\": " + std::to_string(archive.last_volume) + ",\n";
  // Signed, as the extractor's count line shows it.
  out += "  \"file_count\": " + std::to_string(static_cast<int32_t>(archive.file_count)) + ",\n";
  out += "  \"run_seastart\": " + std::to_string(archive.run_seastart) + ",\n";
  out += "  \"banner_length\": " + std::to_string(archive.banner_length) + ",\n";
  out += "  \"stream_size\": " + std::to_string(archive.stream_size) + ",\n";
  out += "  \"volumes\": [" + volumes + (volumes.empty() ? "],\n" : "\n  ],\n");
  // The last field, so no comma follows it; a field added behind it needs one here.
  out += "  \"banner\": " + json_string(cp437_as_utf8(archive.banner));
  return out + "\n}\n";
}

}  // namespace kx7
