// kx7 list, kx7 test and kx7 info: an archive looked at without running it
// and without writing anything.
#include <cstdio>
#include <optional>

#include "common/fatal.h"
#include "container/member_stream.h"
#include "decoder/decode_stream.h"
#include "tools/archive_reader.h"
#include "tools/commands.h"
#include "tools/options.h"
#include "tools/terminal.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kListHelp[] =
    "Usage: kx7 list ARCHIVE\n"
    "\n"
    "Decodes ARCHIVE (and its volume files) and lists its members: size, date\n"
    "and time, attributes (r read-only, h hidden, s system, a archive) and name,\n"
    "then the total with the compressed size. Writes no file. Members whose\n"
    "check fails are marked DAMAGED and the exit code is 13. Names that are\n"
    "never extracted are marked, and so are names of a folder (an empty name,\n"
    "\".\", a name ending in \"\\\"), at which extracting the archive ends.\n";

constexpr char kTestHelp[] =
    "Usage: kx7 test ARCHIVE\n"
    "\n"
    "Decodes ARCHIVE (and its volume files) and verifies every member's length\n"
    "and check value, writing no file. Exit code 0 when all are sound, 13 (with\n"
    "the member's name) when one is not, the stream is damaged, or a member\n"
    "names a folder, not a file (extracting the archive would end there).\n";

constexpr char kInfoHelp[] =
    "Usage: kx7 info ARCHIVE\n"
    "\n"
    "Shows the archive header's fields (its offset, data_offset, last_volume,\n"
    "file_count, run_seastart, banner_length), the volume files with their\n"
    "sizes or \"missing\", and the banner text.\n";

// The one ARCHIVE operand of list, test and info; nullopt after --help.
std::optional<std::string> archive_operand(const char* command, const char* help,
                                           const std::vector<std::string>& args) {
  OptionParser parser(command, args);
  std::optional<std::string> archive;
  while (!parser.done()) {
    if (parser.flag("-h", "--help")) {
      std::fputs(help, stdout);
      return std::nullopt;
    } else if (auto operand = parser.operand()) {
      if (archive) throw ToolError(kToolUsage, std::string(command) + ": one ARCHIVE only");
      archive = *operand;
    }
  }
  if (!archive) throw ToolError(kToolUsage, std::string(command) + ": ARCHIVE is missing");
  return archive;
}

// The decoder ends through the end handler when the stream is damaged; the
// tool turns that into its own message and exit code.
[[noreturn]] void throw_on_end(EndKind kind, int code, const char* message) {
  switch (kind) {
    case EndKind::fatal_error:
      throw ToolError(kToolDamaged,
                      std::string("the compressed stream is damaged (") + message + ")");
    case EndKind::out_of_memory:
      throw ToolError(kToolRefused, "out of memory");
    case EndKind::exit:
      break;
  }
  throw ToolError(code, "");
}

class EndHandlerScope {
 public:
  EndHandlerScope() : previous_(set_end_handler(throw_on_end)) {}
  ~EndHandlerScope() { set_end_handler(previous_); }
  EndHandlerScope(const EndHandlerScope&) = delete;
  EndHandlerScope& operator=(const EndHandlerScope&) = delete;

 private:
  EndHandler previous_;
};

std::string attribute_letters(uint16_t attributes) {
  std::string letters = "----";
  if (attributes & 0x01) letters[0] = 'r';
  if (attributes & 0x02) letters[1] = 'h';
  if (attributes & 0x04) letters[2] = 's';
  if (attributes & 0x20) letters[3] = 'a';
  return letters;
}

std::string date_time_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9),
                (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
  return text;
}

constexpr char kEndsExtractionMark[] = "  (ends the extraction: names a folder, not a file)";

// Watches the members go by; lists them or only verifies them.
class InspectHandler final : public MemberHandler {
 public:
  InspectHandler(bool listing, const std::string& archive, const StreamFiles& source,
                 ProgressBar& bar)
      : listing_(listing),
        archive_(archive),
        source_(source),
        bar_(bar),
        form_(locale_text_form()) {}

  bool open_member(const MemberHeader& header, bool refused) override {
    refused_ = refused;
    ends_extraction_ = !refused && names_a_folder(header.name);
    return false;  // the data is not needed: the sink folds it into the checksum
  }
  void member_data(const uint8_t*, uint32_t) override {}
  void member_progress(const MemberHeader&, bool, unsigned) override {
    bar_.update(source_.bytes_read());
  }
  void finish_member(const MemberHeader& header, bool, uint16_t value) override {
    const bool sound = member_verified(header, header.size, value);
    const std::string name = show_cp437(std::string(header.name, header.name_length), form_);
    ++members_;
    total_ += header.size;
    if (listing_) {
      bar_.finish();
      std::printf("%10u  %s  %s  %s%s%s%s\n", header.size,
                  date_time_text(header.date, header.time).c_str(),
                  attribute_letters(header.attributes).c_str(), name.c_str(),
                  refused_ ? "  (never extracted: unsafe name)" : "",
                  ends_extraction_ ? kEndsExtractionMark : "", sound ? "" : "  DAMAGED");
    }
    if (!sound) {
      ++damaged_;
      if (!listing_) {
        throw ToolError(kToolDamaged,
                        archive_ + ": member \"" + name +
                            "\" is damaged (its length or check value does not match)");
      }
    }
    // The extractor cannot open a file there and ends: the archive does not
    // extract.
    if (ends_extraction_ && !listing_) {
      throw ToolError(kToolDamaged, archive_ + ": member \"" + name +
                                        "\" names a folder, not a file: extracting the "
                                        "archive ends there");
    }
    bar_.update(source_.bytes_read());
  }

  uint64_t members() const { return members_; }
  uint64_t total() const { return total_; }
  uint64_t damaged() const { return damaged_; }
  TextForm form() const { return form_; }

 private:
  bool listing_;
  const std::string& archive_;
  const StreamFiles& source_;
  ProgressBar& bar_;
  TextForm form_;
  bool refused_ = false;
  bool ends_extraction_ = false;
  uint64_t members_ = 0;
  uint64_t total_ = 0;
  uint64_t damaged_ = 0;
};

constexpr uint32_t kOutputLimit = 1000000000;

// decode_stream, with the decoder's memory released also when a failure
// leaves it through an exception.
void decode_all(ByteSource& source, ChunkConsumer& consumer) {
  Decoder decoder{};
  try {
    start_decoder(decoder, source, consumer, kOutputLimit, DecodeLoop::fast);
    run_decoder(decoder);
  } catch (...) {
    finish_decoder(decoder);
    throw;
  }
  finish_decoder(decoder);
}

int inspect(const std::string& path, bool listing) {
  const ArchiveSummary archive = read_archive_summary(path);
  StreamFiles source(archive);
  ProgressBar bar(archive.stream_size);
  InspectHandler handler(listing, path, source, bar);
  MemberSink sink(handler);
  if (listing) std::printf("      Size  Date       Time      Attr  Name\n");
  const auto current_member = [&] {
    return "member \"" + show_cp437(sink.current_name(), handler.form()) + "\"";
  };
  try {
    EndHandlerScope scope;
    decode_all(source, sink);
  } catch (const ToolError& e) {
    bar.finish();
    if (e.code != kToolDamaged || !sink.member_incomplete()) throw;
    throw ToolError(kToolDamaged, path + ": " + current_member() + ": " + e.what());
  }
  bar.finish();
  if (sink.member_incomplete()) {
    throw ToolError(kToolDamaged, path + ": the stream is damaged or truncated: it ends inside " +
                                      current_member());
  }
  if (listing) {
    const double ratio = handler.total() == 0 ? 0.0 : 100.0 * archive.stream_size / handler.total();
    std::printf("%10llu  %s, %llu bytes compressed (%.1f%%)\n",
                static_cast<unsigned long long>(handler.total()),
                count_of(handler.members(), "file").c_str(),
                static_cast<unsigned long long>(archive.stream_size), ratio);
    if (handler.damaged() > 0) {
      throw ToolError(kToolDamaged,
                      path + ": " + std::to_string(handler.damaged()) + " damaged member(s)");
    }
  } else {
    std::printf("%s: %s, %llu bytes, all sound\n", path.c_str(),
                count_of(handler.members(), "file").c_str(),
                static_cast<unsigned long long>(handler.total()));
  }
  return kToolOk;
}

}  // namespace

int list_command(const std::vector<std::string>& args) {
  const auto archive = archive_operand("list", kListHelp, args);
  return archive ? inspect(*archive, true) : kToolOk;
}

int test_command(const std::vector<std::string>& args) {
  const auto archive = archive_operand("test", kTestHelp, args);
  return archive ? inspect(*archive, false) : kToolOk;
}

int info_command(const std::vector<std::string>& args) {
  const auto path = archive_operand("info", kInfoHelp, args);
  if (!path) return kToolOk;
  const ArchiveSummary archive = read_archive_summary(*path);
  const TextForm form = locale_text_form();
  std::printf("archive:        %s (%llu bytes)\n", path->c_str(),
              static_cast<unsigned long long>(archive.file_size));
  std::printf("header offset:  %u\n", archive.header_offset);
  std::printf("data_offset:    %u\n", archive.data_offset);
  std::printf("last_volume:    %d\n", archive.last_volume);
  // Signed, as the extractor's count line shows it.
  std::printf("file_count:     %d\n", static_cast<int32_t>(archive.file_count));
  std::printf("run_seastart:   %u\n", archive.run_seastart);
  std::printf("banner_length:  %u\n", archive.banner_length);
  std::printf("stream bytes:   %llu\n", static_cast<unsigned long long>(archive.stream_size));
  bool missing = false;
  for (const ArchiveVolume& volume : archive.volumes) {
    if (volume.present) {
      std::printf("volume:         %s (%llu bytes)\n", volume.name.c_str(),
                  static_cast<unsigned long long>(volume.size));
    } else {
      std::printf("volume:         %s (missing)\n", volume.name.c_str());
      missing = true;
    }
  }
  if (!archive.banner.empty()) {
    std::printf("banner:\n%s", show_cp437(archive.banner, form, true).c_str());
    if (archive.banner.back() != '\n') std::printf("\n");
  }
  if (missing) throw ToolError(kToolRefused, *path + ": volume files are missing");
  return kToolOk;
}

}  // namespace kx7
