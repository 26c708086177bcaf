// What a build does, decided from the state and the stamps of now: which pages run again and
// why, which assets are copied, which outputs go; and which files are includes, by a scan of
// the pages' directives. Plain logic: the stamps come through a function.
#ifndef ZOKNIT_SITE_BUILD_H_
#define ZOKNIT_SITE_BUILD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "host_rules.h"
#include "site/stamp.h"
#include "site/state.h"

namespace zoknit {

/// The stamp now of the old state's file `id` (kind kNone when there is nothing of its name).
using StampLookup = std::function<FileStamp(std::uint32_t id)>;

/// Why a page runs again, or kUpToDate.
enum class Why {
  kUpToDate,
  kNew,            ///< no record of it
  kSettings,       ///< the settings or the program's version changed
  kFailed,         ///< it failed last time
  kRacy,           ///< a file it opened changed while the last build ran
  kChanged,        ///< a file it opened has another stamp (`name`)
  kAppeared,       ///< a name it looked up and missed exists now (`name`)
  kOutputChanged,  ///< its output was changed by hand
  kOutputGone,     ///< its output was removed
};

struct Reason {
  Why why = Why::kUpToDate;
  std::string name;  ///< the file concerned, for kChanged and kAppeared
};

/// Whether and why the page of `record` runs again; `output` is its output's stamp now.
/// Stamps are compared, never ordered: a file restored with an older date counts.
Reason WhyBuild(const SiteState& old, const StatePage* record, bool settings_same,
                const FileStamp& output, const StampLookup& stamp_of);
/// The reason as --explain words it: "inc/head.inc changed".
std::string ExplainReason(const Reason& reason);

/// True when an asset is copied again: no record of it, its source's stamp is not the one
/// recorded, or its output is not the copy the build made.
bool CopyAgain(const StateAsset* record, const FileStamp& recorded_source, const FileStamp& source,
               const FileStamp& output);

/// True when a file stamped so may have changed, after its stamp was taken, within the same
/// tick of the file system's clock: its times are not before the build's start.
bool RacyStamp(const FileStamp& stamp, std::int64_t start_ns);

/// The name that tells site files apart as the host does: "." parts folded, separators made
/// the host's, and on a host that ignores case, its case folded.
std::string SiteKey(const std::string& name, const HostRules& rules);

/// True when the extension is one a browser fetches on its own (a stylesheet, a script, an
/// image, a font): an include of that kind is published as well.
bool BrowserFetched(const std::string& name);

/// The shard of a name, 0 to `shards` - 1, by a hash of its bytes: a new page moves no other.
std::uint32_t ShardOf(const std::string& name, std::uint32_t shards);

/// What IncludedNames passes to its scan for a file that is no page.
constexpr std::size_t kNotAPage = static_cast<std::size_t>(-1);

/// The names that the directives of `pages` include at any depth, keyed by SiteKey: `scan`
/// gives the names a file's directives include (empty for a file that does not open), told
/// the page's place in `pages` or kNotAPage. Each page is scanned in its turn, then what it
/// includes.
std::unordered_set<std::string> IncludedNames(
    const std::vector<std::string>& pages, const HostRules& rules,
    const std::function<std::vector<std::string>(const std::string& name, std::size_t page)>& scan);
/// IncludedNames for a scan that needs no page's place.
inline std::unordered_set<std::string> IncludedNames(
    const std::vector<std::string>& pages, const HostRules& rules,
    const std::function<std::vector<std::string>(const std::string& name)>& scan) {
  return IncludedNames(pages, rules,
                       [&](const std::string& name, std::size_t) { return scan(name); });
}

}  // namespace zoknit

#endif  // ZOKNIT_SITE_BUILD_H_
