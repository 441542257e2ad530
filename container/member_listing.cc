#include "container/member_listing.h"

#include <cstring>

#include "common/decimal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

constexpr char kHeads[] = "      Size  Date       Time      Attr  Name\n";
constexpr char kRefusedMark[] = "  (never extracted: unsafe name)";
constexpr char kFolderMark[] = "  (ends the extraction: names a folder, not a file)";
constexpr char kDamagedMark[] = "  DAMAGED";
constexpr char kSkippedReason[] =
    " is never extracted: its name is absolute, holds \":\" or has a \"..\" component\n";
constexpr int kSizeWidth = 10;

// One line of text, built in place. The longest is a listing line: a name
// of 241 bytes, each shown as \xNN, and all three marks.
struct Text {
  char bytes[1280];
  size_t n = 0;

  void add(const char* text, size_t length) {
    if (length > sizeof bytes - n) length = sizeof bytes - n;
    std::memcpy(bytes + n, text, length);
    n += length;
  }
  void add(const char* text) { add(text, std::strlen(text)); }
  void add(char c) { add(&c, 1); }
};

// At least `width` digits, zeros in front.
void add_number(Text& text, uint64_t value, int width = 1) {
  char digits[kDecimalCapacity];
  text.add(decimal_digits(value, digits, width));
}

// Right-aligned in `width` columns.
void add_column(Text& text, uint64_t value, int width) {
  Text digits;
  add_number(digits, value);
  for (size_t i = digits.n; i < static_cast<size_t>(width); ++i) text.add(' ');
  text.add(digits.bytes, digits.n);
}

// value rounded to one decimal as the C library prints it: to the nearest,
// a tie to the even digit. value * 20 is exact in the extended format (53
// bits and five more), so the tie is seen exactly.
void add_tenths(Text& text, double value) {
  const long double twenty_fold = static_cast<long double>(value) * 20;
  const uint64_t whole = static_cast<uint64_t>(twenty_fold);
  const bool beyond = twenty_fold > static_cast<long double>(whole);
  uint64_t tenths = whole / 2;
  if (whole % 2 == 1 && (beyond || tenths % 2 == 1)) ++tenths;
  add_number(text, tenths / 10);
  text.add('.');
  add_number(text, tenths % 10);
}

void add_name(Text& text, const char* name, size_t length, bool escape_high) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && escape_high)) {
      const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
      text.add(escaped, 4);
    } else if (c == '\\') {
      text.add('/');  // as host paths read; a "\\" shown then only begins an escape
    } else {
      text.add(static_cast<char>(c));
    }
  }
}

// "1 file", "2 files".
void add_file_count(Text& text, uint64_t n) {
  add_number(text, n);
  text.add(n == 1 ? " file" : " files");
}

void add_date_time(Text& text, uint16_t date, uint16_t time) {
  add_number(text, 1980 + (date >> 9), 4);
  text.add('-');
  add_number(text, (date >> 5) & 15, 2);
  text.add('-');
  add_number(text, date & 31, 2);
  text.add(' ');
  add_number(text, time >> 11, 2);
  text.add(':');
  add_number(text, (time >> 5) & 63, 2);
  text.add(':');
  add_number(text, (time & 31) * 2, 2);
}

void add_attributes(Text& text, uint16_t attributes) {
  text.add((attributes & kAttrReadOnly) != 0 ? 'r' : '-');
  text.add((attributes & kAttrHidden) != 0 ? 'h' : '-');
  text.add((attributes & kAttrSystem) != 0 ? 's' : '-');
  text.add((attributes & kAttrArchive) != 0 ? 'a' : '-');
}

void write(ListingOutput& output, Stream stream, const Text& text) {
  output.write(stream, text.bytes, text.n);
}

// "ARCHIVE: " and `rest` on standard error, then the run fails.
void fail_with(MemberListing& listing, const Text& rest) {
  listing.output.write_archive_name(Stream::err);
  listing.output.write(Stream::err, ": ", 2);
  write(listing.output, Stream::err, rest);
  listing.output.fail(kExitDamaged);
}

// "member "NAME"" for a stored name.
void add_member(Text& text, const MemberListing& listing, const char* name, size_t length) {
  text.add("member \"");
  add_name(text, name, length, listing.escape_high);
  text.add('"');
}

void write_member_line(MemberListing& listing, const MemberHeader& header, bool sound) {
  Text line;
  add_column(line, header.size, kSizeWidth);
  line.add("  ");
  add_date_time(line, header.date, header.time);
  line.add("  ");
  add_attributes(line, header.attributes);
  line.add("  ");
  add_name(line, header.name, header.name_length, listing.escape_high);
  if (listing.refused) line.add(kRefusedMark);
  if (listing.ends_extraction) line.add(kFolderMark);
  if (!sound) line.add(kDamagedMark);
  if (listing.note_length != 0) {
    write(listing.output, Stream::out, line);
    listing.output.write_host_text(Stream::out, listing.note, listing.note_length);
    line.n = 0;
  }
  line.add('\n');
  write(listing.output, Stream::out, line);
}

// Verifying, the members that extracting leaves out are named too: "all
// sound" must not hide that some files will not appear.
void write_skipped_line(MemberListing& listing, const MemberHeader& header) {
  Text line;
  line.add(": ");
  add_member(line, listing, header.name, header.name_length);
  line.add(kSkippedReason);
  listing.output.write_archive_name(Stream::out);
  write(listing.output, Stream::out, line);
}

}  // namespace

bool MemberListing::open_member(const MemberHeader& header, bool refused_name) {
  refused = refused_name;
  ends_extraction = !refused_name && names_a_folder(header.name);
  return false;  // the data is not needed: the sink folds it into the checksum
}

void MemberListing::finish_member(const MemberHeader& header, bool, uint16_t value) {
  const bool checked = member_verified(header, header.size, value);
  const bool sound = checked && !strong_mismatch;
  ++members;
  total += header.size;
  if (listing) write_member_line(*this, header, sound);
  if (!sound) ++damaged;
  if (!listing && (!sound || ends_extraction)) {
    Text rest;
    add_member(rest, *this, header.name, header.name_length);
    // Such a member ends the extraction there: the archive does not extract.
    rest.add(sound     ? " names a folder, not a file: extracting the archive ends there"
             : checked ? " is damaged (its BLAKE2b checksum does not match)"
                       : " is damaged (its length or check value does not match)");
    fail_with(*this, rest);
  }
  if (!listing && refused) write_skipped_line(*this, header);
  output.progress();
}

void write_listing_heads(MemberListing& listing) {
  if (listing.listing) listing.output.write(Stream::out, kHeads, sizeof kHeads - 1);
}

void fail_inside_member(MemberListing& listing, const MemberSink& sink, const char* what) {
  Text rest;
  add_member(rest, listing, sink.current_name(), std::strlen(sink.current_name()));
  rest.add(": ");
  rest.add(what);
  fail_with(listing, rest);
}

void finish_listing(MemberListing& listing, const MemberSink& sink, uint64_t stream_size) {
  if (sink.member_incomplete()) {
    Text rest;
    rest.add("the stream is damaged or truncated: it ends inside ");
    add_member(rest, listing, sink.current_name(), std::strlen(sink.current_name()));
    fail_with(listing, rest);
  }
  Text line;
  if (!listing.listing) {
    listing.output.write_archive_name(Stream::out);
    line.add(": ");
    add_file_count(line, listing.members);
    line.add(", ");
    add_number(line, listing.total);
    line.add(" bytes, all sound\n");
    write(listing.output, Stream::out, line);
    return;
  }
  add_column(line, listing.total, kSizeWidth);
  line.add("  ");
  add_file_count(line, listing.members);
  line.add(", ");
  add_number(line, stream_size);
  line.add(" bytes compressed (");
  const double ratio = listing.total == 0 ? 0.0
                                          : 100.0 * static_cast<double>(stream_size) /
                                                static_cast<double>(listing.total);
  add_tenths(line, ratio);
  line.add("%)\n");
  write(listing.output, Stream::out, line);
  if (listing.damaged > 0) {
    Text rest;
    add_number(rest, listing.damaged);
    rest.add(" damaged member(s)");
    fail_with(listing, rest);
  }
}

}  // namespace kx7
