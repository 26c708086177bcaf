// The watch of a site: a build, then a build again of what each batch of changes names.
#ifndef ZOKNIT_SITE_WATCH_H_
#define ZOKNIT_SITE_WATCH_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zoknit {

/// What the loop builds with.
struct WatchBuild {
  /// Builds what the changed names reach; nullptr asks for a full check (the first build, an
  /// overflow, a watched folder lost). A name may be a folder: anything below it may have
  /// changed.
  std::function<void(const std::vector<std::string>* changed)> build;
  /// The folders to watch from now on, asked after each build (the description may have named
  /// others); unset, the folders stay those the loop started with.
  std::function<WatchFolders()> folders;
  /// True for a name whose change asks for no build (the build's own state, an editor's
  /// leftovers); unset, every name counts.
  std::function<bool(const std::string& name)> ignored;
};

/// Ends a WatchLoop from another thread.
class WatchStop {
 public:
  /// Ends the loop once its build in progress is done, at once when it waits.
  void Stop();

 private:
  friend int WatchLoop(const WatchFolders& folders, const WatchBuild& build, WatchStop* stop);
  void Attach(Handle watch);
  void Detach();

  std::mutex mutex_;
  Handle watch_ = kInvalidHandle;
  bool stopped_ = false;
};

/// Builds, then waits for changes in `folders` and builds again until Ctrl-C, SIGTERM or
/// `stop`. Returns 0 when stopped, else the failure code of a watch that failed.
int WatchLoop(const WatchFolders& folders, const WatchBuild& build, WatchStop* stop = nullptr);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_WATCH_H_
