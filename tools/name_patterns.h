// Shell patterns ("*", "?", "[...]", as fnmatch reads them) over members'
// host-style names ("docs/a.txt"): which members list, test and extract
// take, and which entries create leaves out.
#pragma once

#include <string>
#include <vector>

namespace kx7 {

// The members a command takes: all of them without patterns, else those
// that a pattern selects. A pattern selects a name that it matches whole
// ("*" matches "/" too) or one of whose leading folders it matches ("docs"
// selects "docs/a.txt").
class MemberSelection {
 public:
  explicit MemberSelection(std::vector<std::string> patterns);

  bool all() const { return patterns_.empty(); }
  bool selects(const std::string& host_name);
  // The patterns that have selected nothing so far.
  std::vector<std::string> unused() const;
  // Patterns that chose nothing are an error (exit code 2) once the run is
  // over, as tar's "not found in archive": throws ToolError naming them.
  void check_all_used() const;

 private:
  std::vector<std::string> patterns_;
  std::vector<bool> used_;
};

// create --exclude: a pattern with a "/" is matched against the whole name
// from the stored root ("in/build"), one without against the entry's own
// name at any depth ("*.o", "build").
bool excluded(const std::vector<std::string>& patterns, const std::string& host_name);

}  // namespace kx7
