// One page's run on zoknit's own core, in this process: its console captured, every file it
// opened recorded with its stamp, the site's root kept as a boundary, its output written
// beside and renamed into place.
#ifndef ZOKNIT_SITE_PAGE_RUN_H_
#define ZOKNIT_SITE_PAGE_RUN_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "site/line_ends.h"
#include "site/stamp.h"

namespace zoknit {

/// The folders a page may include from, whole names: the site's root, then include_from.
struct SiteBoundary {
  std::vector<std::string> allowed;
};

/// One page to run, from the site's root (the current folder).
struct PageJob {
  std::string page;      ///< from the root: "./news/index.html"
  std::string out_file;  ///< the output's whole name
  LineEnds line_ends = LineEnds::kAny;
  bool verbose = false;  ///< keep zoknit's -v trace in the console lines
};

/// A file the run opened, with its stamp taken right after the open.
struct OpenedFile {
  std::string name;
  FileStamp stamp;
};

/// What one page's run did.
struct PageOutcome {
  bool failed = false;          ///< the run failed as zoknit's would (status 1), or was refused
  std::int32_t code = 0;        ///< zoknit's failure code
  bool error_line = false;      ///< zoknit printed an error line with status 0 (a repeated include)
  bool directive_left = false;  ///< the written page still holds a directive opening as text
  bool written = false;         ///< the output was written (a failed page keeps its old output)
  std::vector<std::string> console;  ///< zoknit's console lines for this page (no banner)
  std::vector<OpenedFile> opened;    ///< the page first, then every file opened, at every depth
  std::vector<std::string> missing;  ///< include names looked up and not found
  std::vector<std::string> outside;  ///< include names refused as outside the site
  FileStamp output;                  ///< the output's stamp after its write
};

/// A boundary's folders seen from the current folder: whole as named, and with their links
/// resolved (those that exist).
struct ResolvedBoundary {
  std::string current;
  std::vector<std::string> named;
  std::vector<std::string> real;
  /// The files found inside, by the name they were opened under: their identity then. A later
  /// open of the name that reads the same file needs no new look at its whole path. The pages
  /// of one process add to it, one at a time.
  mutable std::unordered_map<std::string, FileIdentity> inside;
  /// NamedInside of the names that includes are opened under, page after page the same few.
  mutable std::unordered_map<std::string, bool> named_inside;
};

/// Resolves the boundary once, for the many pages of one build.
ResolvedBoundary ResolveBoundary(const SiteBoundary& boundary);
/// True when `name`, from the boundary's current folder, lies in one of its folders, as named
/// or through a link; a device name never does.
bool NamedInside(const std::string& name, const ResolvedBoundary& boundary,
                 const HostRules& rules);
/// True when the file that `name` opened at `handle` lies in one of the folders, its links
/// resolved.
bool OpenedInside(Platform& sys, const std::string& name, Handle handle,
                  const ResolvedBoundary& boundary);

/// Runs one page as `zoknit PAGE -oFOLDER` would in the current folder, over the CR LF copy of
/// its files for LineEnds::kAny; an include outside `boundary` fails the page. A page named
/// without a folder part is taken from the current folder, as "./a.htm" would be.
PageOutcome RunPage(const PageJob& job, const SiteBoundary& boundary);
/// As RunPage, the boundary resolved already.
PageOutcome RunPage(const PageJob& job, const ResolvedBoundary& boundary);

/// True for the name part of a file that RunPage writes beside an output before its rename
/// (".zoknit-PID-N.tmp"): one that a killed build left behind may go.
bool IsBesideName(std::string_view name);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_PAGE_RUN_H_
