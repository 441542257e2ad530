// kx7 create: files and folders into a self-extracting archive.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "container/archive_input.h"
#include "tools/archive_reader.h"
#include "tools/archive_signing.h"
#include "tools/commands.h"
#include "tools/dos_image.h"
#include "tools/encoder_coder.h"
#include "tools/key_files.h"
#include "tools/name_patterns.h"
#include "tools/options.h"
#include "tools/stub_image.h"
#include "tools/terminal.h"
#include "tools/tool_error.h"
#include "writer/archive_files.h"
#include "writer/archive_writer.h"
#include "writer/banner_frame.h"
#include "writer/tree_walk.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

constexpr char kCreateHelp[] =
    "Usage: kx7 create -o ARCHIVE [options] PATH...\n"
    "\n"
    "Packs each PATH (a file, or a folder with everything in it) into ARCHIVE,\n"
    "a program that extracts them when it is run. Members are named relative to\n"
    "each PATH's parent: \"kx7 create -o a.sfx dir\" stores dir\\..., and \".\" stores\n"
    "the current folder's contents without a prefix. Folders are walked in byte\n"
    "order of names, so the same input always gives the same archive.\n"
    "\n"
    "  -o, --output ARCHIVE    the archive to write (required)\n"
    "  -l, --level LEVEL       compression level, 1 (fast) to 9 (small); default 6\n"
    "      --banner FILE       UTF-8 text shown in a box when the archive runs\n"
    "      --run-seastart      after extracting, run SEASTART from the destination\n"
    "      --volume-size SIZE  split the stream: ARCHIVE and each volume file\n"
    "                          NAME.001, NAME.002, ... hold at most SIZE bytes of\n"
    "                          it (suffix k = 1024, M = 1048576, G = 1073741824;\n"
    "                          at least 64)\n"
    "      --stub FILE         program image to use instead of the built-in one\n"
    "      --sign NAME.key     sign the archive with this secret key (kx7 keygen):\n"
    "                          it then checks itself before it writes anything and\n"
    "                          shows the signer's fingerprint\n"
    "      --require-key NAME.pub  extract only when signed by this public key\n"
    "      --dos               carry the DOS program instead of the Linux one: the\n"
    "                          archive then runs on MS-DOS (names as 8.3 there)\n"
    "      --plain             no extension record: only what every extractor of\n"
    "                          the format reads (no modes, links or UTF-8 names)\n"
    "      --follow-links      store what symbolic links point to (default: store\n"
    "                          links as links; with --plain, skip them)\n"
    "      --exclude PATTERN   leave out entries whose name (a PATTERN without \"/\")\n"
    "                          or path from the stored root matches; repeatable\n"
    "      --utc               store dates and times in UTC, not local time\n"
    "      --mtime TIME        store no time later than TIME (@SECONDS, or\n"
    "                          YYYY-MM-DD[THH:MM[:SS]][Z]); SOURCE_DATE_EPOCH in\n"
    "                          the environment does the same, --mtime first\n"
    "  -h, --help              show this text\n";

// The path is opened in binary mode and read whole into memory; an empty file gives an empty
// string, not an error. `what` names the file's role in the message.
std::string read_whole_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kToolRefused, std::string("cannot read ") + what + " " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw ToolError(kToolRefused, std::string("cannot read ") + what + " " + path);
  return bytes.str();
}

// Splits the text into leading digits and a suffix, then multiplies: "64k" gives 64 * 1024 = 65536
// bytes. A sign, a fraction or a space stops the digit count and ends in a usage error.
uint64_t parse_size(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string suffix = text.substr(digits);
  uint64_t unit = 1;
  if (suffix == "k" || suffix == "K") {
    unit = 1024;
  } else if (suffix == "M" || suffix == "m") {
    unit = 1024 * 1024;
  } else if (suffix == "G" || suffix == "g") {
    unit = 1024 * 1024 * 1024;
  } else if (!suffix.empty()) {
    // An unknown suffix is turned into the "no digits" case, so one check below refuses both.
    digits = 0;
  }
  // Twelve digits fit easily in 64 bits, so std::stoull below cannot run out of range.
  if (digits == 0 || digits > 12) {
    throw ToolError(kToolUsage, "invalid size \"" + text + "\" (bytes, or with k, M or G)");
  }
  const uint64_t number = std::stoull(text.substr(0, digits));
  // Dividing the limit avoids a product that wraps around. With G the largest number accepted is
  // 17179869183; 17179869184G would be exactly 2 to the power 64.
  if (number > UINT64_MAX / unit) {
    throw ToolError(kToolUsage, "volume size " + text + " is too large");
  }
  const uint64_t value = number * unit;
  if (value < kMinVolumeSize) {
    throw ToolError(kToolUsage, "volume size " + text + " is below the minimum of " +
                                    std::to_string(kMinVolumeSize) + " bytes");
  }
  return value;
}

// An empty whole gives "0.0%" instead of a division by zero. The factor 100.0 makes the sum
// floating point, so large byte counts do not overflow; 1 of 3 gives "33.3%".
std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * part / whole);
  return text;
}

// An interrupted create leaves no temporary files: the signal only notes
// itself, the next progress call ends the work by exception (the writer
// removes what it wrote as it unwinds), and the signal is then raised again.
volatile sig_atomic_t g_interrupt_signal = 0;

// A handler may do very little safely; storing into a volatile sig_atomic_t is allowed, while
// printing, freeing memory or throwing here is not.
void note_interrupt(int signal_number) { g_interrupt_signal = signal_number; }

// Thrown from the progress callback to unwind the writer. It is no ArchiveError, so the outer
// handler in create_command, which turns those into refusals, does not take it.
struct Interrupted {
  int signal_number;
};

// Puts note_interrupt in place for the three signals while an object lives and gives back the
// earlier handling at its end. It has to end before the signal is raised again, or the raise would
// only set the flag once more. Copying is barred because a second destructor would restore the
// handlers twice.
class InterruptScope {
 public:
  InterruptScope() {
    struct sigaction action = {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // The old action is kept at the same index as its signal, which is how the destructor pairs
    // them again.
    for (size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], &action, &previous_[k]);
  }
  ~InterruptScope() {
    for (size_t k = 0; k < kSignals.size(); ++k) sigaction(kSignals[k], &previous_[k], nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_ = {};
};

// --mtime's TIME: "@SECONDS", or a date with an optional time of day, in
// UTC when it ends in "Z" or `utc` is set, else in local time.
int64_t parse_time(const std::string& text, bool utc) {
  // Returns the error rather than throwing it, so each use reads "throw refuse()" and plainly ends
  // the function.
  const auto refuse = [&text]() {
    return ToolError(kToolUsage,
                     "create: --mtime takes @SECONDS or YYYY-MM-DD[THH:MM[:SS]][Z], "
                     "not \"" +
                         text + "\"");
  };
  if (text.size() > 1 && text[0] == '@') {
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an old value must be
    // reset first. The check on `end` then refuses trailing text such as "@12x".
    errno = 0;
    const long long seconds = std::strtoll(text.c_str() + 1, &end, 10);
    if (errno != 0 || *end != '\0') throw refuse();
    return seconds;
  }
  std::tm parts{};
  int used = 0;
  // %n does not count as a converted field, so a full match returns 3. The length of 10 demands
  // padded fields: "2024-1-5" converts three numbers but uses 8 characters and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &used) != 3 ||
      used != 10) {
    throw refuse();
  }
  std::string rest = text.substr(10);
  if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
    int more = 0;
    // `more` is set after the minutes and again after the seconds, so it holds the length of
    // whatever matched: 5 for "12:30", 8 for "12:30:15". Two fields are enough, since seconds are
    // optional and stay 0.
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n:%2d%n", &parts.tm_hour, &parts.tm_min, &more,
                    &parts.tm_sec, &more) < 2) {
      throw refuse();
    }
    // The extra 1 skips the "T" or space. What is left must be nothing or "Z"; a dangling colon,
    // as in "12:30:", is refused there.
    rest = rest.substr(1 + static_cast<size_t>(more));
  }
  const bool zulu = rest == "Z";
  if (!rest.empty() && !zulu) throw refuse();
  if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
      parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 59) {
    throw refuse();
  }
  // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. The range
  // checks above work on the typed values and must come before this.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // A negative value lets mktime work out for itself whether daylight saving time applies on that
  // date.
  parts.tm_isdst = -1;
  // timegm reads the fields as UTC, mktime as local time.
  return static_cast<int64_t>(zulu || utc ? timegm(&parts) : std::mktime(&parts));
}

// SOURCE_DATE_EPOCH, the reproducible-builds convention: a decimal count of
// seconds; unset or empty leaves the times alone.
std::optional<int64_t> source_date_epoch() {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  // Cleared for the same reason as in parse_time: only a fresh errno tells an overflow from a good
  // value.
  errno = 0;
  const long long seconds = std::strtoll(value, &end, 10);
  if (errno != 0 || *end != '\0') {
    throw ToolError(kToolUsage,
                    std::string("SOURCE_DATE_EPOCH is not a number of seconds: \"") + value + "\"");
  }
  return seconds;
}

void warn(const std::string& text) { std::fprintf(stderr, "kx7: warning: %s\n", text.c_str()); }
void note(const std::string& text) { std::fprintf(stderr, "kx7: note: %s\n", text.c_str()); }

// The archive about to be replaced, if ARCHIVE already is one: the number
// of volume files its header names (0 for none or no archive).
int replaced_volumes(const std::string& output) {
  struct stat st;
  // stat follows a symbolic link, so a link to an archive counts as that archive.
  if (stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  try {
    return read_archive_summary(output).last_volume;
  } catch (const ToolError&) {
    return 0;  // not an archive: it names no volume files
  }
}

// The output must be a place for a file: refused before anything is packed.
void check_output(const std::string& output) {
  struct stat st;
  // A missing output is fine, and so is an existing regular file, which will be replaced.
  if (stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw ToolError(kToolRefused, "cannot write the archive " + quoted(output) + ": it is " +
                                      (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file"));
  }
  const size_t slash = output.rfind('/');
  // The slash is kept so that "/a.sfx" gives "/" and not an empty path; "out/a.sfx" gives "out/"
  // and a bare name gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
  // Making a new name in a folder takes both write and search permission on it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    throw ToolError(kToolRefused, system_error("cannot write the archive into", folder));
  }
}

using FileId = std::pair<dev_t, ino_t>;

// The archive being written and the volume files of the one it replaces
// never go into it (as tar leaves out its own archive).
std::vector<std::pair<FileId, std::string>> own_files(const std::string& output, int volumes) {
  // Files are known by device and inode, not by path, so another spelling of the path or a hard
  // link is still recognised. Those that do not exist yet get no entry.
  std::vector<std::pair<FileId, std::string>> files;
  struct stat st;
  if (stat(output.c_str(), &st) == 0) files.push_back({{st.st_dev, st.st_ino}, "the archive"});
  for (int number = 1; number <= volumes; ++number) {
    if (stat(volume_name(output, number).c_str(), &st) == 0) {
      files.push_back({{st.st_dev, st.st_ino}, "a volume file of the archive"});
    }
  }
  return files;
}

LeaveOut leave_out(const std::vector<std::string>& excludes,
                   const std::vector<std::pair<FileId, std::string>>& own) {
  // Both lists are held by reference, so they must outlive the returned function; create_command
  // keeps them as locals throughout the walk.
  return [&excludes, &own](const std::string& host_path, const std::string& name,
                           const struct stat& lst) {
    if (excluded(excludes, host_style_name(name))) return true;
    struct stat st = lst;
    // For a symbolic link the target is compared, so a link to the archive is left out as well. A
    // link whose target cannot be reached is no such file and stays in.
    if (S_ISLNK(lst.st_mode) && stat(host_path.c_str(), &st) != 0) return false;
    for (const auto& [id, what] : own) {
      if (S_ISREG(st.st_mode) && id == FileId{st.st_dev, st.st_ino}) {
        note("leaving out " + quoted(host_path) + ": it is " + what + " being written");
        return true;
      }
    }
    return false;
  };
}

// Volume files past the new last one: those the replaced archive's header
// named are its stale volumes and go; others beside them only look like
// volumes by name (a volume file carries no mark of its own) and stay.
void settle_stale_volumes(const std::string& output, int written, int replaced) {
  struct stat st;
  // With 2 volumes written and 5 replaced, .003 to .005 are removed and .006 onward only warned
  // about. Up to the replaced count a gap is stepped over; beyond it the first missing number ends
  // the scan.
  for (int number = written + 1; number <= kLastVolumeLimit; ++number) {
    const std::string name = volume_name(output, number);
    // lstat looks at the name itself, so a dangling link counts as present, and unlink removes the
    // link, not its target.
    if (lstat(name.c_str(), &st) != 0) {
      if (number > replaced) return;
      continue;
    }
    if (number > replaced) {
      warn(quoted(name) + " is left in place: it is named like a volume file of this archive " +
           "but is none of its volumes");
    } else if (unlink(name.c_str()) == 0) {
      note("removed " + quoted(name) + ", a volume file of the archive replaced");
    } else {
      warn(system_error("cannot remove the old volume file", name));
    }
  }
}

// The extractor runs a member SEASTART or SEASTART.* at the destination's
// top; without one, --run-seastart has nothing to start.
bool has_setup_member(const std::vector<MemberEntry>& members) {
  for (const MemberEntry& member : members) {
    // Nine characters hold SEASTART and a dot: "seastart.exe" is cut to "SEASTART." and matches,
    // while "SEASTARTER" becomes "SEASTARTE" and does not. A member in a folder begins with the
    // folder's name and fails too.
    std::string upper = member.name.substr(0, 9);
    // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "SEASTART" || upper == "SEASTART.") return true;
  }
  return false;
}

}  // namespace

int create_command(const std::vector<std::string>& args) {
  OptionParser parser("create", args);
  std::string output, banner_file, stub_file, mtime, sign_file, required_file;
  bool dos = false;
  EncoderOptions encoder;
  WriteOptions write;
  CollectOptions collect;
  std::vector<std::string> paths, excludes;
  // The options are tried one after another and the operand last, so a PATH is what none of them
  // took. A repeated single-value option keeps its last value, while --exclude and PATH collect.
  while (!parser.done()) {
    if (parser.flag("-h", "--help")) {
      std::fputs(kCreateHelp, stdout);
      return kToolOk;
    } else if (auto v = parser.value("-o", "--output")) {
      output = *v;
    } else if (auto v = parser.value("-l", "--level")) {
      if (v->size() != 1 || (*v)[0] < '1' || (*v)[0] > '9') {
        throw ToolError(kToolUsage, "create: the level is a digit 1 to 9, not \"" + *v + "\"");
      }
      encoder.level = (*v)[0] - '0';
    } else if (auto v = parser.value("", "--banner")) {
      banner_file = *v;
    } else if (parser.flag("", "--run-seastart")) {
      write.run_seastart = true;
    } else if (auto v = parser.value("", "--volume-size")) {
      write.volume_size = parse_size(*v);
    } else if (auto v = parser.value("", "--stub")) {
      stub_file = *v;
    } else if (auto v = parser.value("", "--sign")) {
      sign_file = *v;
    } else if (auto v = parser.value("", "--require-key")) {
      required_file = *v;
    } else if (parser.flag("", "--dos")) {
      dos = true;
    } else if (parser.flag("", "--plain")) {
      write.plain = true;
    } else if (parser.flag("", "--follow-links")) {
      write.follow_links = true;
    } else if (auto v = parser.value("", "--exclude")) {
      excludes.push_back(*v);
    } else if (parser.flag("", "--utc")) {
      collect.times.utc = true;
    } else if (auto v = parser.value("", "--mtime")) {
      mtime = *v;
    } else if (auto path = parser.operand()) {
      paths.push_back(*path);
    }
  }
  if (output.empty()) throw ToolError(kToolUsage, "create: -o ARCHIVE is required");
  if (paths.empty()) throw ToolError(kToolUsage, "create: no PATH to pack");
  if (dos && !stub_file.empty()) throw ToolError(kToolUsage, "create: --dos and --stub conflict");
  if (dos && embedded_dos_image().empty()) {
    throw ToolError(kToolRefused, "create: --dos: this kx7 was built without the DOS image");
  }
  // The DOS program reads no extension record, so its archives hold none.
  if (dos) write.plain = true;
  // Tested after --dos has set plain, so one condition covers both; the message still names the
  // option that was given.
  const bool signing = !sign_file.empty() || !required_file.empty();
  if (signing && (dos || write.plain)) {
    throw ToolError(kToolUsage, std::string("create: --sign and --require-key need the Linux "
                                            "program and the extension record, not ") +
                                    (dos ? "--dos" : "--plain"));
  }
  std::optional<SecretKey> signer;
  std::optional<PublicKey> required;
  // Key files are read before any packing starts, so a bad one stops the command early.
  if (!sign_file.empty()) signer = read_secret_key_file(sign_file);
  if (!required_file.empty()) required = read_public_key_file(required_file);
  if (signing) {
    // Chained to an extender that may already be set, instead of replacing it.
    write.record_extender =
        chain_record_extenders(write.record_extender, signing_extender(signer, required));
  }
  // Evaluated after the whole command line is read, so --utc counts even when it follows --mtime.
  // With --mtime given, the environment is not looked at.
  const std::optional<int64_t> newest =
      mtime.empty() ? source_date_epoch() : parse_time(mtime, collect.times.utc);
  // The flag tells a limit of 0, which is a valid time, from no limit at all.
  collect.times.clamp = newest.has_value();
  collect.times.newest = newest.value_or(0);
  // The walk and the writer have separate options that must agree; they are copied only now
  // because --dos may have changed plain.
  collect.follow_links = write.follow_links;
  collect.extended = !write.plain;

  try {
    check_output(output);
    const std::string banner =
        banner_file.empty() ? std::string()
                            : frame_banner(read_whole_file(banner_file, "banner"), banner_file);
    // The first match wins: a --stub file is used even when signing, and the signed stub serves
    // only when no other image was chosen.
    const std::string image = dos                  ? std::string(embedded_dos_image())
                              : !stub_file.empty() ? read_whole_file(stub_file, "program image")
                              : signing            ? std::string(embedded_signed_stub_image())
                                                   : std::string(embedded_stub_image());
    // Must be read before write_archive puts the new archive in place, as the old header is the
    // only source of this count.
    const int replaced = replaced_volumes(output);
    const auto own = own_files(output, replaced);
    collect.leave_out = leave_out(excludes, own);
    const std::vector<MemberEntry> members = collect_members(paths, collect, warn);
    if (members.empty()) warn("the archive holds no files");
    if (write.run_seastart && !has_setup_member(members)) {
      warn(
          "--run-seastart: the archive holds no SEASTART member at its top, so the extractor "
          "will find nothing to run");
    }

    // Two sums with different uses: data_total is the plain file sizes for the closing line,
    // record_total the members' record sizes against which the progress bar measures.
    uint64_t data_total = 0, record_total = 0;
    for (const MemberEntry& member : members) {
      data_total += member.size;
      record_total += member_record_size(member);
    }
    ProgressBar bar(record_total);
    WriteResult result;
    try {
      // Declared inside the try block so that it is destroyed before the handler runs; the raise
      // there then meets the earlier signal handling.
      InterruptScope interrupts;
      result = write_archive(output, image, banner, members, write, encoder_coder(encoder),
                             [&](uint64_t done, uint64_t) {
                               // The flag is looked at only here, so an interrupt takes effect at
                               // the next progress call.
                               if (g_interrupt_signal != 0) throw Interrupted{g_interrupt_signal};
                               bar.update(done);
                             });
    } catch (const Interrupted& interrupted) {
      bar.finish();
      // A signal's default action ends the process without flushing stdio, so pending output is
      // written first.
      std::fflush(stdout);
      raise(interrupted.signal_number);
      // Reached only if the raise returns, as when the signal was ignored before. The code follows
      // the shells' custom: SIGINT, number 2, gives 130.
      return 128 + interrupted.signal_number;
    }
    bar.finish();
    // Runs only after a successful write; a failure leaves by exception and the old volume files
    // stay.
    settle_stale_volumes(output, result.volumes, replaced);
    std::printf("%s: %s, %llu bytes, compressed to %llu bytes (%s)\n", output.c_str(),
                count_of(members.size(), "file").c_str(),
                static_cast<unsigned long long>(data_total),
                static_cast<unsigned long long>(result.stream_size),
                percent(result.stream_size, data_total).c_str());
    if (signer) std::printf("  signed by %s\n", fingerprint_text(public_key_of(*signer)).c_str());
    // Index 1 is the first volume file, so the list needs at least two entries here.
    if (result.volumes == 1) {
      std::printf("  and the volume file %s\n", result.files[1].c_str());
    } else if (result.volumes > 1) {
      std::printf("  and %d volume files %s .. %s\n", result.volumes, result.files[1].c_str(),
                  result.files.back().c_str());
    }
  } catch (const ArchiveError& e) {
    throw ToolError(kToolRefused, e.what());
  }
  return kToolOk;
}

}  // namespace kx7
