/*
 * Matches shell patterns against host-style names, to select members or to exclude entries. A
 * selection remembers which patterns have hit, so check_all_used is meaningful only after selects
 * has seen all the names.
 */
#include "tools/name_patterns.h"

#include <fnmatch.h>

#include <utility>

#include "tools/tool_error.h"

namespace kx7 {
namespace {

bool matches(const std::string& pattern, const std::string& text) {
  // An fnmatch error counts as no match, too.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

}  // namespace

MemberSelection::MemberSelection(std::vector<std::string> patterns)
    : patterns_(std::move(patterns)), used_(patterns_.size(), false) {}

bool MemberSelection::selects(const std::string& host_name) {
  if (all()) return true;
  bool selected = false;
  // The loop goes on after a hit, since each matching pattern has to be marked as used.
  for (size_t k = 0; k < patterns_.size(); ++k) {
    bool hit = matches(patterns_[k], host_name);
    // For "docs/a/b.txt" the whole name is tried first, then "docs", then "docs/a".
    for (size_t slash = host_name.find('/'); !hit && slash != std::string::npos;
         slash = host_name.find('/', slash + 1)) {
      hit = matches(patterns_[k], host_name.substr(0, slash));
    }
    if (hit) used_[k] = true;
    selected = selected || hit;
  }
  return selected;
}

std::vector<std::string> MemberSelection::unused() const {
  std::vector<std::string> left;
  for (size_t k = 0; k < patterns_.size(); ++k) {
    if (!used_[k]) left.push_back(patterns_[k]);
  }
  return left;
}

void MemberSelection::check_all_used() const {
  std::string names;
  for (const std::string& pattern : unused())
    names += (names.empty() ? "\"" : ", \"") + pattern + "\"";
  if (!names.empty()) throw ToolError(kToolRefused, "no member matches " + names);
}

bool excluded(const std::vector<std::string>& patterns, const std::string& host_name) {
  const size_t slash = host_name.rfind('/');
  const std::string own = slash == std::string::npos ? host_name : host_name.substr(slash + 1);
  for (const std::string& pattern : patterns) {
    if (matches(pattern, pattern.find('/') == std::string::npos ? own : host_name)) return true;
  }
  return false;
}

}  // namespace kx7
