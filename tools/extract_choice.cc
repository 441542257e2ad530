/*
 * Splits kx7 extract's arguments into those passed on to the extractor and the member patterns,
 * then applies the patterns and counts finished files for a progress line. The argument list must
 * hold the archive as its first element.
 */
#include "tools/extract_choice.h"

#include <unistd.h>

#include <algorithm>

#include "tools/member_report.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

bool takes_value(const std::string& arg) { return arg == "--target" || arg == "--key"; }

bool is_switch(const std::string& arg) {
  // A slash counts only in two-character arguments, so "/o" is a switch and "/tmp" a path.
  return (!arg.empty() && arg[0] == '-') || (arg.size() == 2 && arg[0] == '/') || arg == "?";
}

}  // namespace

ExtractArguments split_extract_arguments(const std::vector<std::string>& args) {
  ExtractArguments out;
  out.passed.push_back(args[0]);
  bool destination = false;
  for (size_t k = 1; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "-C" || takes_value(arg)) {
      if (k + 1 >= args.size()) throw ToolError(kToolUsage, "extract: " + arg + " needs a value");
      out.passed.push_back(arg == "-C" ? "--target" : arg);
      out.passed.push_back(args[++k]);
      // A key's value names no destination. After "-C out", the next operand is already a pattern:
      // "a.sfx -C out x.txt" passes "a.sfx --target out --no-run" and keeps x.txt.
      destination = destination || arg != "--key";
    } else if (arg.rfind("--target=", 0) == 0) {
      out.passed.push_back(arg);
      destination = true;
    } else if (is_switch(arg)) {
      out.quiet = out.quiet || arg == "--quiet";
      out.never_asks = out.never_asks || arg == "--yes" || arg == "--never" ||
                       (arg.size() == 2 && (arg[1] == 'o' || arg[1] == 'O'));
      out.passed.push_back(arg);
    } else if (!destination) {
      out.passed.push_back(arg);
      destination = true;
    } else {
      out.patterns.push_back(arg);
    }
  }
  // Some members are no installation: SEASTART (maybe an older one in the
  // destination) is not started, its command lines are shown instead.
  const bool no_run =
      std::find(out.passed.begin(), out.passed.end(), "--no-run") != out.passed.end();
  if (!out.patterns.empty() && !no_run) out.passed.push_back("--no-run");
  return out;
}

ExtractChoice::ExtractChoice(MemberSelection& selection, uint64_t file_count,
                             const ExtractArguments& arguments, const ArchiveRecord* record)
    : selection_(selection),
      record_(record),
      bar_(file_count, ProgressUnit::files,
           isatty(STDOUT_FILENO) != 1 || (arguments.quiet && arguments.never_asks)),
      total_(file_count) {}

bool ExtractChoice::chosen(const MemberHeader& header) {
  // The index moves on with each call, chosen or not, so this must be called exactly once per
  // member in stream order to stay in step with the record.
  return selects_member(selection_, header, record_entry(record_, next_index_++));
}

void ExtractChoice::member_done(const MemberHeader&) {
  ++done_;
  // Cleared with the last member: the extractor's last line follows.
  if (done_ >= total_) {
    bar_.finish();
  } else {
    bar_.update(done_);
  }
}

}  // namespace kx7
