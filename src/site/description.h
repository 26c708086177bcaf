// The site's description: zoknit.toml, found from a folder upward, read and checked, and the
// text `zoknit-site init` starts a site with.
#ifndef ZOKNIT_SITE_DESCRIPTION_H_
#define ZOKNIT_SITE_DESCRIPTION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "site/line_ends.h"

namespace zoknit {

/// The description's file name, looked for in the site's root.
constexpr const char* kDescriptionName = "zoknit.toml";

/// Where a value stands in the description; line 0 when it is no value written there.
struct SourcePlace {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

struct SiteDescription {
  std::string file;                ///< zoknit.toml, a whole name
  std::string root;                ///< the site's folder, a whole name ending in its separator
  std::vector<std::string> pages;  ///< default {"*.htm", "*.html", "*.shtml"}
  std::string output;              ///< a whole name ending in its separator
  LineEnds line_ends = LineEnds::kAny;
  std::vector<std::string> exclude;       ///< globs of files and folders, relative to the root
  std::vector<std::string> include_from;  ///< whole names of folders outside the root
  std::string state;                      ///< the state's folder, default root + ".zoknit/"
  std::vector<SourcePlace> pages_at;      ///< where each of `pages` is written; empty: default
  std::vector<SourcePlace> exclude_at;    ///< where each of `exclude` is written
};

struct DescriptionError {
  std::string file;
  std::uint64_t line = 0, column = 0;  ///< 0: the file as a whole
  std::string message;
};

/// "FILE:LINE:COL: error: MESSAGE", or "FILE: error: MESSAGE" for the file as a whole.
std::string DescriptionErrorText(const DescriptionError& error);

/// The zoknit.toml of `folder` or of the nearest folder above it, as a whole name into *file;
/// false when there is none.
bool FindDescription(const std::string& folder, std::string* file);

/// Reads and checks a description; false with *error filled (the caller exits with status 2).
/// Patterns that match nothing are found by the walk (WalkSite).
bool ReadDescription(const std::string& file, SiteDescription* site, DescriptionError* error);

/// `zoknit-site init`: the commented zoknit.toml text for a folder, from what it finds there
/// (the page extensions in use, LF or CR LF line ends, an output folder beside the site).
std::string InitialDescription(const std::string& folder);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_DESCRIPTION_H_
