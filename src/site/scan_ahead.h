// The include directives of many files, read on threads a window ahead of a walk that takes
// them one at a time, mostly in their order: the pages of a build, each read once by the
// checker's scanner as the build reads it.
#ifndef ZOKNIT_SITE_SCAN_AHEAD_H_
#define ZOKNIT_SITE_SCAN_AHEAD_H_

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "site/line_ends.h"

namespace zoknit {

class Platform;

/// The include names of a file's directives (none for a file that does not open), read
/// through `reading`.
std::vector<std::string> DirectiveNames(ReadAsBuilt& reading, const std::string& name);

/// The include names of `names`' directives, read through the current platform on up to
/// `threads` threads, `window` names at a time from the one asked for.
class ScanAhead {
 public:
  ScanAhead(std::vector<std::string> names, LineEnds line_ends, unsigned threads,
            std::size_t window = 8192);

  /// The include names of `name`, once; nullopt when it was not given or is taken already.
  std::optional<std::vector<std::string>> Take(const std::string& name);

 private:
  void Fill(std::size_t first);

  std::vector<std::string> names_;
  LineEnds line_ends_;
  unsigned threads_;
  std::size_t window_size_;
  std::unordered_map<std::string, std::size_t> places_;  // each name's first position
  std::vector<bool> taken_;
  std::size_t window_first_ = 0;
  std::vector<std::vector<std::string>> window_;  // of names_[window_first_...]
};

}  // namespace zoknit

#endif  // ZOKNIT_SITE_SCAN_AHEAD_H_
