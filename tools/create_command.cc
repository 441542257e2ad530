// kx7 create: files and folders into a self-extracting archive.
#include <sys/stat.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "tools/commands.h"
#include "tools/encoder_coder.h"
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
    "                          it (suffix k = 1024, M = 1048576; at least 64)\n"
    "      --stub FILE         program image to use instead of the built-in one\n"
    "      --follow-links      store what symbolic links point to (default: skip)\n"
    "  -h, --help              show this text\n";

std::string read_whole_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kToolRefused, std::string("cannot read ") + what + " " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw ToolError(kToolRefused, std::string("cannot read ") + what + " " + path);
  return bytes.str();
}

uint64_t parse_size(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string suffix = text.substr(digits);
  uint64_t unit = 1;
  if (suffix == "k" || suffix == "K") {
    unit = 1024;
  } else if (suffix == "M" || suffix == "m") {
    unit = 1024 * 1024;
  } else if (!suffix.empty()) {
    digits = 0;
  }
  if (digits == 0 || digits > 12) {
    throw ToolError(kToolUsage, "invalid size \"" + text + "\" (bytes, or with k or M)");
  }
  const uint64_t value = std::stoull(text.substr(0, digits)) * unit;
  if (value < kMinVolumeSize) {
    throw ToolError(kToolUsage, "volume size " + text + " is below the minimum of " +
                                    std::to_string(kMinVolumeSize) + " bytes");
  }
  return value;
}

std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * part / whole);
  return text;
}

// An interrupted create leaves no temporary files: the signal only notes
// itself, the next progress call ends the work by exception (the writer
// removes what it wrote as it unwinds), and the signal is then raised again.
volatile sig_atomic_t g_interrupt_signal = 0;

void note_interrupt(int signal_number) { g_interrupt_signal = signal_number; }

struct Interrupted {
  int signal_number;
};

class InterruptScope {
 public:
  InterruptScope() {
    struct sigaction action = {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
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

}  // namespace

int create_command(const std::vector<std::string>& args) {
  OptionParser parser("create", args);
  std::string output, banner_file, stub_file;
  EncoderOptions encoder;
  WriteOptions write;
  std::vector<std::string> paths;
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
    } else if (parser.flag("", "--follow-links")) {
      write.follow_links = true;
    } else if (auto path = parser.operand()) {
      paths.push_back(*path);
    }
  }
  if (output.empty()) throw ToolError(kToolUsage, "create: -o ARCHIVE is required");
  if (paths.empty()) throw ToolError(kToolUsage, "create: no PATH to pack");

  try {
    const std::string banner =
        banner_file.empty() ? std::string()
                            : frame_banner(read_whole_file(banner_file, "banner"), banner_file);
    const std::string image = stub_file.empty() ? std::string(embedded_stub_image())
                                                : read_whole_file(stub_file, "program image");
    const auto warn = [](const std::string& text) {
      std::fprintf(stderr, "kx7: warning: %s\n", text.c_str());
    };
    const std::vector<MemberEntry> members =
        collect_members(paths, CollectOptions{write.follow_links}, warn);
    if (members.empty()) warn("the archive holds no files");
    // Replacing one of its own members would lose that file.
    struct stat out_st;
    if (stat(output.c_str(), &out_st) == 0) {
      for (const MemberEntry& member : members) {
        struct stat member_st;
        if (stat(member.host_path.c_str(), &member_st) == 0 && member_st.st_dev == out_st.st_dev &&
            member_st.st_ino == out_st.st_ino) {
          throw ToolError(kToolRefused, "the archive " + output + " would replace " +
                                            member.host_path + ", one of the files to store");
        }
      }
    }

    uint64_t data_total = 0, record_total = 0;
    for (const MemberEntry& member : members) {
      data_total += member.size;
      record_total += member_record_size(member);
    }
    ProgressBar bar(record_total);
    WriteResult result;
    try {
      InterruptScope interrupts;
      result = write_archive(output, image, banner, members, write, encoder_coder(encoder),
                             [&](uint64_t done, uint64_t) {
                               if (g_interrupt_signal != 0) throw Interrupted{g_interrupt_signal};
                               bar.update(done);
                             });
    } catch (const Interrupted& interrupted) {
      bar.finish();
      std::fflush(stdout);
      raise(interrupted.signal_number);
      return 128 + interrupted.signal_number;
    }
    bar.finish();
    std::printf("%s: %s, %llu bytes, compressed to %llu bytes (%s)\n", output.c_str(),
                count_of(members.size(), "file").c_str(),
                static_cast<unsigned long long>(data_total),
                static_cast<unsigned long long>(result.stream_size),
                percent(result.stream_size, data_total).c_str());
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
