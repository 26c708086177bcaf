#include "site/watch.h"

#include <set>

namespace zoknit {

void WatchStop::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  if (watch_ != kInvalidHandle) Sys().WakeWatch(watch_);
}

void WatchStop::Attach(Handle watch) {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_ = watch;
  if (stopped_) Sys().WakeWatch(watch_);
}

void WatchStop::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  watch_ = kInvalidHandle;
}

namespace {

// The loop proper, on a watch that has started. Nothing is waited for once a change is seen:
// a build starts with what the watch holds at that moment, and what comes while it runs waits
// in the watch for the next one. So an editor's save (a write, a rename, a change of mode) that
// lands during a build costs one more build, however many events it makes.
int Run(Handle watch, WatchFolders covered, const WatchBuild& build) {
  bool full = true;
  std::set<std::string> names;
  for (;;) {
    if (full || !names.empty()) {
      if (full) {
        build.build(nullptr);
      } else {
        const std::vector<std::string> changed(names.begin(), names.end());
        build.build(&changed);
      }
      full = false;
      names.clear();
      // Asked again even when the folders are the same: one missing before (an output that
      // the build made again, a folder removed and made again) is watched once it is back.
      if (build.folders) covered = build.folders();
      if (!Sys().ChangeWatch(watch, covered)) return static_cast<int>(Sys().LastError());
      // What the build freed goes back to the system: the watch may wait for hours.
      Sys().ReturnFreeMemory();
    }
    // Without end while idle; once something is seen, only what is already there joins it.
    int timeout = -1;
    for (;;) {
      std::vector<std::string> changed;
      const WatchResult result = Sys().ReadWatch(watch, &changed, timeout);
      if (result == WatchResult::kStopped) return 0;
      if (result == WatchResult::kFailed) return static_cast<int>(Sys().LastError());
      if (result == WatchResult::kTimeout) break;
      if (result == WatchResult::kOverflow || result == WatchResult::kLost) full = true;
      for (std::string& name : changed) {
        if (!build.ignored || !build.ignored(name)) names.insert(std::move(name));
      }
      timeout = 0;
    }
  }
}

}  // namespace

int WatchLoop(const WatchFolders& folders, const WatchBuild& build, WatchStop* stop) {
  // The watch starts before the first build, so that a save during that build is seen.
  const Handle watch = Sys().StartWatch(folders);
  if (watch == kInvalidHandle) return static_cast<int>(Sys().LastError());
  if (!Sys().WakeWatchOnInterrupt(watch)) {
    const int code = static_cast<int>(Sys().LastError());
    Sys().StopWatch(watch);
    return code;
  }
  if (stop != nullptr) stop->Attach(watch);
  int status;
  try {
    status = Run(watch, folders, build);
  } catch (...) {
    if (stop != nullptr) stop->Detach();
    Sys().StopWatch(watch);
    throw;
  }
  if (stop != nullptr) stop->Detach();
  Sys().StopWatch(watch);
  return status;
}

}  // namespace zoknit
