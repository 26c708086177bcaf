// The walk of the site: which files are pages, which are published as they are, and which
// never leave the site; and the patterns of the description that name them.
#ifndef ZOKNIT_SITE_WALK_H_
#define ZOKNIT_SITE_WALK_H_

#include <string>
#include <string_view>
#include <vector>

#include "host_rules.h"
#include "site/description.h"

namespace zoknit {

/// Whether a site pattern names `path` (from the root, "/" between its names; `folder` when it
/// is a folder). "*" any run of bytes within a name, "?" one byte, ASCII case ignored, as
/// zoknit's search matches; a name "**" any run of folders. A pattern with no "/" but a final
/// one names an entry by its own name in any folder; one with a "/" before its end counts from
/// the root; a final "/" names folders only.
///   *.html ~ news/a.HTML => true      drafts/ ~ a/drafts (folder) => true
///   drafts/ ~ drafts (file) => false  news/*.html ~ a/news/b.html => false
///   news/**/*.html ~ news/2024/06/a.html => true   /index.html ~ a/index.html => false
bool SitePatternMatches(std::string_view pattern, std::string_view path, bool folder);

/// What is wrong with a site pattern ("" when nothing): empty, an empty name ("a//b"), "." or
/// ".." as a name, a NUL byte, a drive (Windows). `rules` say whether "\" separates too.
std::string SitePatternFault(std::string_view pattern, const HostRules& rules);

struct SiteFiles {
  std::vector<std::string> pages;    ///< names matching `pages` (ASCII case ignored), sorted
  std::vector<std::string> others;   ///< every other regular file that may be published, sorted
  std::vector<std::string> folders;  ///< folders walked (for the output's folders), sorted
  bool links = false;                ///< a link was met, followed or not
  std::vector<std::string> notes;    ///< skipped entries, said once each (FIFO, device, socket,
                                     ///< dangling link, a link leading out of the root)
  /// The patterns of `pages` and `exclude` written in the description that name nothing, each
  /// at its place: the description is wrong (status 2).
  std::vector<DescriptionError> unmatched;
};

/// Every file of the site but those never published: the state folder, zoknit.toml, the output
/// if it is reachable, dot-files and dot-folders but `.htaccess` and `.well-known/`, editor
/// leftovers (`*.swp`, `*~`, `.#*`, `4913`), and `exclude`. Links to files and folders inside
/// the root (or an `include_from` folder) are followed as what they lead to.
SiteFiles WalkSite(const SiteDescription& site);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_WALK_H_
