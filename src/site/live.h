// `zoknit-site watch` and `zoknit-site serve`: the site built again as it is edited, and its
// output served with pages that reload by themselves.
#ifndef ZOKNIT_SITE_LIVE_H_
#define ZOKNIT_SITE_LIVE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace zoknit {

/// One failure of a build, as the console printed it.
struct BuildFailure {
  std::string file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
};

/// What one build tells the watch.
struct BuildReport {
  bool describe_only = false;  ///< asked: read the description and build nothing
  bool described = false;      ///< the description was read (the folders below are set)
  std::string root;            ///< the site's folder, a whole name ending in its separator
  std::string output;          ///< the output folder, the same
  std::string state;           ///< the state's folder, the same
  std::vector<std::string> include_from;   ///< whole names of folders outside the root
  std::vector<std::string> rewritten;      ///< pages written, from the root, "/" between names
  bool others_changed = false;             ///< a file copied or an output removed
  std::vector<BuildFailure> failures;      ///< none after a good build
  std::unordered_set<std::string> hidden;  ///< SiteKeys of the include files not published
  /// Given: the whole names the watch saw change since the last build; nullptr: not known.
  const std::vector<std::string>* changed = nullptr;
};

/// Runs one build of the site and fills *report; returns the build's exit status.
using ReportedBuild = std::function<int(BuildReport* report)>;

struct LiveOptions {
  bool serve = false;
  std::string host = "127.0.0.1";
  unsigned port = 8080;
  bool port_given = false;  ///< taken: an error; else the next free port is tried
};

/// Builds, then builds again on each change until Ctrl-C or SIGTERM; with `serve`, serves the
/// output folder meanwhile. Returns the exit status: 0 stopped, 2 a wrong description at the
/// start, a port that can't be had or a watch that failed.
int RunLive(const LiveOptions& options, const ReportedBuild& build);

/// True when a name of the watched folders changes nothing a build reads: the build's own
/// state, an editor's leftovers (`*.swp`, `*~`, `.#*`, Vim's `4913`).
bool IgnoredChange(const std::string& name, const std::string& state);

/// True for an address that only this machine can reach.
bool IsLoopback(const std::string& host);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_LIVE_H_
