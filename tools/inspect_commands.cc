// kx7 list, kx7 test and kx7 info: an archive looked at without running it
// and without writing anything.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "container/member_listing.h"
#include "container/member_stream.h"
#include "container/parallel_stream.h"
#include "decoder/decode_stream.h"
#include "platform/cp437.h"
#include "tools/archive_reader.h"
#include "tools/commands.h"
#include "tools/dos_image.h"
#include "tools/image_version.h"
#include "tools/inspect_json.h"
#include "tools/member_report.h"
#include "tools/name_patterns.h"
#include "tools/options.h"
#include "tools/record_listing.h"
#include "tools/signature_report.h"
#include "tools/terminal.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

constexpr char kListHelp[] =
    "Usage: kx7 list [--json] ARCHIVE [PATTERN...]\n"
    "\n"
    "Decodes ARCHIVE (and its volume files) and lists its members: size, date\n"
    "and time, attributes (r read-only, h hidden, s system, a archive) and name,\n"
    "then the total with the compressed size. Writes no file. Members whose\n"
    "check fails are marked DAMAGED and the exit code is 13. Names that are\n"
    "never extracted are marked, and so are names of a folder (an empty name,\n"
    "\".\", a name ending in \"/\"), at which extracting the archive ends.\n"
    "\n"
    "PATTERNs (shell patterns over names as \"docs/a.txt\"; \"docs\" takes all\n"
    "below it) choose the members; one that matches none is an error (exit 2).\n"
    "  --json  one JSON document instead (see the tool's README)\n";

constexpr char kTestHelp[] =
    "Usage: kx7 test [--json] ARCHIVE [PATTERN...]\n"
    "\n"
    "Decodes ARCHIVE (and its volume files) and verifies every member's length\n"
    "and check value, writing no file. Exit code 0 when all are sound, 13 (with\n"
    "the member's name) when one is not, the stream is damaged, or a member\n"
    "names a folder, not a file (extracting the archive would end there).\n"
    "Members that extracting skips (unsafe names) are named, with the reason.\n"
    "PATTERNs choose the members, as for kx7 list. Then a signed archive's\n"
    "signature is checked, and \"Signed by\" and the signer's fingerprint shown;\n"
    "kx7 verify --key checks for one signer.\n"
    "  --json  one JSON document instead, as kx7 list --json writes it\n";

constexpr char kInfoHelp[] =
    "Usage: kx7 info [--json] ARCHIVE\n"
    "\n"
    "Shows the version of the self-extractor the archive carries, the archive\n"
    "header's fields (its offset, data_offset, last_volume, file_count,\n"
    "run_seastart, banner_length), the volume files with their sizes or\n"
    "\"missing\", and the banner text.\n"
    "  --json  one JSON document instead (see the tool's README)\n";

// What list, test and info are asked: the ARCHIVE operand, the patterns
// behind it (list and test) and --json.
struct InspectRequest {
  std::string archive;
  std::vector<std::string> patterns;
  bool json = false;
};

// nullopt after --help.
std::optional<InspectRequest> parse_request(const char* command, const char* help,
                                            const std::vector<std::string>& args,
                                            bool takes_patterns) {
  OptionParser parser(command, args);
  InspectRequest request;
  bool have_archive = false;
  while (!parser.done()) {
    if (parser.flag("-h", "--help")) {
      std::fputs(help, stdout);
      return std::nullopt;
    } else if (parser.flag("", "--json")) {
      request.json = true;
    } else if (auto operand = parser.operand()) {
      if (!have_archive) {
        request.archive = *operand;
        have_archive = true;
      } else if (takes_patterns) {
        request.patterns.push_back(*operand);
      } else {
        throw ToolError(kToolUsage, std::string(command) + ": one ARCHIVE only");
      }
    }
  }
  if (!have_archive) throw ToolError(kToolUsage, std::string(command) + ": ARCHIVE is missing");
  return request;
}

// The decoder ends through the end handler when the stream is damaged; the
// tool turns that into its own message and exit code.
[[noreturn]] void throw_on_end(EndKind kind, int code, const char* message) {
  // The cases that throw here carry the tool's own exit codes. An exit falls out of the switch and
  // passes on the code it was given, with an empty message.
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

// Makes throw_on_end the end handler for as long as the object lives, and puts the previous one
// back on every way out, an exception included. Copying is deleted because a second destructor
// would set the handler again at another time.
class EndHandlerScope {
 public:
  EndHandlerScope() : previous_(set_end_handler(throw_on_end)) {}
  ~EndHandlerScope() { set_end_handler(previous_); }
  EndHandlerScope(const EndHandlerScope&) = delete;
  EndHandlerScope& operator=(const EndHandlerScope&) = delete;

 private:
  EndHandler previous_;
};

// The tool's side of the shared listing: standard output through stdio
// (names in the locale's form), error texts collected into the ToolError
// that ends the command, the progress bar beside.
class ToolListingOutput final : public ListingOutput {
 public:
  ToolListingOutput(const std::string& archive, const StreamFiles& source, ProgressBar& bar)
      : archive_(archive), source_(source), bar_(bar) {}

  void write(Stream stream, const char* text, size_t n) override {
    std::string shown;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = static_cast<uint8_t>(text[i]);
      char utf8[4];
      // A byte from 0x80 up is converted and its UTF-8 bytes appended. For an ASCII byte the
      // length is 0, so nothing is taken from the unset buffer and the next line adds the byte as
      // it is.
      shown.append(utf8, c >= 0x80 ? cp437_to_utf8(c, utf8, Cp437Form::plain) : 0);
      if (c < 0x80) shown += static_cast<char>(c);
    }
    // Error text is not printed here: it gathers in message_ until fail() throws it as one
    // message.
    if (stream == Stream::err) {
      message_ += shown;
      return;
    }
    bar_.finish();
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  }
  // Text already in the host's form: its bytes go through unchanged, since the conversion in
  // write() would take each high byte for a CP437 character.
  void write_host_text(Stream stream, const char* text, size_t n) override {
    if (stream == Stream::err) {
      message_.append(text, n);
      return;
    }
    bar_.finish();
    std::fwrite(text, 1, n, stdout);
  }
  void write_archive_name(Stream stream) override {
    if (stream == Stream::err) {
      message_ += archive_;
    } else {
      std::fputs(archive_.c_str(), stdout);
    }
  }
  void progress() override { bar_.update(source_.bytes_read()); }
  // Leaves by exception, so the shared listing does not go on after it. The message is whatever
  // was written to the error stream up to now.
  void fail(int code) override {
    bar_.finish();
    throw ToolError(code, message_);
  }

 private:
  // Held by reference: the path, the source and the bar must outlive this object, which inspect()
  // ensures by declaring them first.
  const std::string& archive_;
  const StreamFiles& source_;
  ProgressBar& bar_;
  std::string message_;
};

// Called with the StreamFiles as an untyped context. The parts are opened by path and not through
// that object, so their bytes are reported to it here; the bar asks it for bytes_read().
void note_parts_read(void* source, uint64_t bytes) {
  static_cast<StreamFiles*>(source)->note_read(bytes);
}

// The stream in parts on several threads, when the archive has a block
// index and lies in one file (container/parallel_stream.h); false, with
// nothing decoded, otherwise. The threads are stopped also when a failure
// leaves through an exception.
bool decode_in_parts(const ArchiveSummary& archive, StreamFiles& source, ChunkConsumer& consumer) {
  const unsigned threads = archive_decode_threads();
  // An archive that goes on into volume files, or a thread count of 0, takes the single decoder in
  // decode_all. Each false is returned before the consumer has seen a byte, so decoding from the
  // start there repeats nothing.
  if (archive.last_volume != 0 || threads == 0) return false;
  ArchiveParts parts(archive.path.c_str(), archive.data_offset, archive.banner_length);
  if (!parts.indexed()) return false;
  ParallelRun run;
  start_parallel(run, parts.access, parts.index, threads, consumer, kOutputLimit);
  // The callback casts its context back to StreamFiles, so these two fields have to be changed
  // together.
  run.parts_done = note_parts_read;
  run.parts_context = &source;
  try {
    run_parallel(run);
  } catch (...) {
    finish_parallel(run);
    throw;
  }
  finish_parallel(run);
  return true;
}

// decode_stream, with the decoder's memory released also when a failure
// leaves it through an exception.
void decode_all(const ArchiveSummary& archive, StreamFiles& source, ChunkConsumer& consumer) {
  if (decode_in_parts(archive, source, consumer)) return;
  Decoder decoder{};
  try {
    // Starting is inside the try as well: when it throws, finish_decoder gets a Decoder that is
    // only partly set up, and the fields not reached yet still have their zeroed values from the
    // declaration.
    start_decoder(decoder, source, consumer, kOutputLimit, DecodeLoop::fast);
    run_decoder(decoder);
  } catch (...) {
    finish_decoder(decoder);
    throw;
  }
  finish_decoder(decoder);
}

// The progress bar follows the compressed bytes read.
struct BarAndSource {
  ProgressBar& bar;
  const StreamFiles& source;
};

// The function MemberReports is given for progress; `context` must be the BarAndSource that
// inspect_json passes beside it.
void progress_of(void* context) {
  BarAndSource& at = *static_cast<BarAndSource*>(context);
  at.bar.update(at.source.bytes_read());
}

// list --json and test --json: every selected member, and the document
// also when the stream fails (its "error" says why).
int inspect_json(const InspectRequest& request, bool testing) {
  const ArchiveSummary archive = read_archive_summary(request.archive);
  StreamFiles source(archive);
  ProgressBar bar(archive.stream_size);
  BarAndSource at{bar, source};
  MemberSelection selection(request.patterns);
  const ArchiveRecord record = read_archive_record(archive);
  MemberReports reports(progress_of, &at, &selection, &record);
  MemberSink sink(reports);
  // Constructing the writer prints the head of the document. A failure before this line therefore
  // prints no JSON at all, while one during decoding is caught below so that finish() can still
  // close the document.
  ListingWriter writer(request.archive, record, [&bar](const std::string& text) {
    bar.finish();
    std::fputs(text.c_str(), stdout);
  });
  // Must be set before decoding starts: this hook is what carries each finished report into the
  // document.
  reports.on_member = [&writer](const MemberReport& member) { writer.member(member); };
  // The document is closed whatever ends the stream (a missing volume too).
  std::string error;
  int failure = kToolOk;
  try {
    // The scope is inside the try, so the previous end handler is back in place before the catch
    // body runs.
    EndHandlerScope scope;
    decode_all(archive, source, sink);
  } catch (const ToolError& e) {
    error = e.what();
    failure = e.code;
  }
  bar.finish();
  // Names the member in which the stream broke off. With an error already caught, the text becomes
  // `member "a.txt": the compressed stream is damaged (...)`. Without one, `failure` is still
  // kToolOk, and it is the text set here that makes writer.check() throw.
  if (sink.member_incomplete()) {
    const std::string inside = "member \"" + host_style_name(sink.current_name()) + "\"";
    error = error.empty() ? "the stream is damaged or truncated: it ends inside " + inside
                          : inside + ": " + error;
  }
  writer.finish(archive.stream_size, error);
  // Failures other than damage, such as running out of memory, keep their own exit code. Damage is
  // left to writer.check(), which puts the archive's name before the message.
  if (failure != kToolOk && failure != kToolDamaged) throw ToolError(failure, error);
  writer.check(testing);
  // Last, so that damage (13) is reported in preference to a pattern that chose nothing (2).
  selection.check_all_used();
  return kToolOk;
}

// Builds a chain of handlers and runs the stream through it: decode_all feeds the sink, the sink
// calls `recorded` when the extension record is sound and `selected` otherwise, and the chosen
// members reach `handler`, which writes through `output`. The links are references, so each object
// has to be declared after those it refers to. Failures leave as ToolError; a plain return means
// that all checks passed.
int inspect(const InspectRequest& request, bool listing) {
  if (request.json) return inspect_json(request, !listing);
  const std::string& path = request.archive;
  const ArchiveSummary archive = read_archive_summary(path);
  StreamFiles source(archive);
  ProgressBar bar(archive.stream_size);
  ToolListingOutput output(path, source, bar);
  MemberListing handler(output, listing, locale_text_form() == TextForm::ascii);
  MemberSelection selection(request.patterns);
  const ArchiveRecord record = read_archive_record(archive);
  // Comes before write_listing_heads, so that a record refused here ends the command with no
  // listing begun.
  check_record(archive, record);
  StreamDigestCheck stream_digest(archive, record);
  SelectedMembers selected(handler, selection, &record);
  // Without a sound record, `recorded` is still constructed, but with 0 hashers and outside the
  // chain. Each later call on it has to be guarded by this flag.
  const bool recorded_sound = record.state == RecordState::sound;
  RecordListing recorded(selected, handler, record, recorded_sound ? member_hashers() : 0);
  // The cast gives both arms of the conditional a common type, MemberHandler&; the two classes are
  // otherwise unrelated to the compiler here.
  MemberSink sink(recorded_sound ? static_cast<MemberHandler&>(recorded) : selected);
  write_listing_heads(handler);
  try {
    EndHandlerScope scope;
    decode_all(archive, source, sink);
    // Members still waiting to be judged are settled inside the try, so that a failure among them
    // reaches the recorded.failed() test below.
    if (recorded_sound) recorded.flush();
  } catch (const ToolError& e) {
    bar.finish();
    // A member judged late ends the run as it would have at its end; else
    // the members before the failure are judged first, as they came first.
    if (recorded_sound && recorded.failed()) throw;
    // This can throw in its turn, and a member's failure then replaces the stream's error.
    if (recorded_sound) recorded.flush();
    // Only damage that cuts a member short is reported through the listing, with that member
    // named. Any other error goes on unchanged, with its own code and message.
    if (e.code != kToolDamaged || !sink.member_incomplete()) throw;
    fail_inside_member(handler, sink, e.what());
  }
  bar.finish();
  // The closing checks run from the members to the record, then to the digest of the whole stream,
  // and to the patterns last. The first to throw decides the message and exit code, so an unused
  // pattern is reported only for an archive that passed the others.
  finish_listing(handler, sink, archive.stream_size);
  if (recorded_sound) recorded.finish(path);
  stream_digest.check();
  selection.check_all_used();
  return kToolOk;
}

}  // namespace

int list_command(const std::vector<std::string>& args) {
  const auto request = parse_request("list", kListHelp, args, true);
  return request ? inspect(*request, true) : kToolOk;
}

int test_command(const std::vector<std::string>& args) {
  const auto request = parse_request("test", kTestHelp, args, true);
  if (!request) return kToolOk;
  // Damage leaves inspect() as an exception, so the signature is looked at only after a sound run.
  // With --json it is not looked at, and standard output holds the document alone.
  const int code = inspect(*request, false);
  // Who signed it, once the members are sound.
  if (!request->json) check_signature(request->archive, nullptr);
  return code;
}

int info_command(const std::vector<std::string>& args) {
  const auto request = parse_request("info", kInfoHelp, args, false);
  if (!request) return kToolOk;
  const std::string* path = &request->archive;
  const ArchiveSummary archive = read_archive_summary(*path);
  if (request->json) {
    // The document is printed in full before missing volumes make the command fail, so a caller
    // gets both the JSON and the exit code.
    std::fputs(info_json(archive).c_str(), stdout);
    for (const ArchiveVolume& volume : archive.volumes) {
      if (!volume.present) throw ToolError(kToolRefused, *path + ": volume files are missing");
    }
    return kToolOk;
  }
  const TextForm form = locale_text_form();
  std::printf("archive:        %s (%llu bytes)\n", path->c_str(),
              static_cast<unsigned long long>(archive.file_size));
  const std::string version = read_image_version(*path, archive.header_offset);
  std::printf("extractor:      %s\n", version.empty()
                                          ? "unknown (no kx7 version in the program image)"
                                          : ("kx7 " + version).c_str());
  std::printf("image:          %s\n", read_image_kind(*path).c_str());
  std::printf("header offset:  %u\n", archive.header_offset);
  std::printf("data_offset:    %u\n", archive.data_offset);
  std::printf("last_volume:    %d\n", archive.last_volume);
  // Signed, as the extractor's count line shows it.
  std::printf("file_count:     %d\n", static_cast<int32_t>(archive.file_count));
  std::printf("run_seastart:   %u\n", archive.run_seastart);
  std::printf("banner_length:  %u\n", archive.banner_length);
  std::printf("stream bytes:   %llu\n", static_cast<unsigned long long>(archive.stream_size));
  // Only remembered here: the record summary and the banner are still printed before the error at
  // the end.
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
  std::fputs(record_summary(read_archive_record(archive)).c_str(), stdout);
  if (!archive.banner.empty()) {
    std::printf("banner:\n%s", show_cp437(archive.banner, form, true).c_str());
    // Ends the last line of a banner that does not end it itself.
    if (archive.banner.back() != '\n') std::printf("\n");
  }
  if (missing) throw ToolError(kToolRefused, *path + ": volume files are missing");
  return kToolOk;
}

}  // namespace kx7
