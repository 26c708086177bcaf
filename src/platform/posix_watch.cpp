// The POSIX platform's folder watch: inotify on Linux, a watch per folder of each tree, and a
// pipe that wakes every wait, written by a signal handler on Ctrl-C and SIGTERM.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace zoknit {

namespace {

// The wake pipe's writing end of the watch that Ctrl-C and SIGTERM wake; -1 when none.
std::atomic<int> interrupt_fd{-1};

void WakeOnInterrupt(int) {
  const int saved = errno;
  const int fd = interrupt_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe is already awake.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

#if defined(__linux__)
// What a folder of a tree reports; links are not followed below the trees' roots.
constexpr std::uint32_t kTreeEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kGuardEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsFolderBelow(const std::string& name, const std::string& folder) {
  return name == folder ||
         (name.size() > folder.size() && name.compare(0, folder.size(), folder) == 0 &&
          name[folder.size()] == '/');
}

#endif

}  // namespace

#if defined(__linux__)
Handle PosixPlatform::StartWatch(const WatchFolders& folders) {
  auto watch = std::make_unique<Watch>();
  watch->inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->inotify < 0) return Fail(MapErrno(errno), errno);
  if (pipe2(watch->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int error = errno;
    close(watch->inotify);
    return Fail(MapErrno(error), error);
  }
  std::lock_guard<std::mutex> lock(watches_mutex_);
  const Handle handle = watch->inotify;
  Watch& added = *watch;
  watches_[handle] = std::move(watch);
  if (!Cover(&added, folders)) {
    const std::uint32_t code = last_code_;
    const int error = last_errno_;
    Release(handle);
    return Fail(code, error);
  }
  return handle;
}

bool PosixPlatform::ChangeWatch(Handle handle, const WatchFolders& folders) {
  Watch* watch = FindWatch(handle);
  return watch != nullptr ? Cover(watch, folders) : FailBool(EBADF);
}

WatchResult PosixPlatform::ReadWatch(Handle handle, std::vector<std::string>* changed,
                                     int timeout_ms) {
  Watch* watch = FindWatch(handle);
  if (watch == nullptr) {
    Fail(kBadHandle, EBADF);
    return WatchResult::kFailed;
  }
  // The deadline is kept in poll's own terms: what is left of the time after each wake
  // that brought nothing to report (a folder let go, a signal).
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const std::size_t known = changed->size();
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long long spent =
          (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
      left = spent >= timeout_ms ? 0 : static_cast<int>(timeout_ms - spent);
    }
    struct pollfd ready[2] = {{watch->wake[0], POLLIN, 0}, { watch->inotify, POLLIN, 0 }};
    const int n = poll(ready, 2, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      FailBool(errno);
      return WatchResult::kFailed;
    }
    if (ready[0].revents != 0) return WatchResult::kStopped;
    if (n == 0) return WatchResult::kTimeout;
    bool overflow = false;
    bool lost = false;
    if (!TakeEvents(watch, changed, &overflow, &lost)) return WatchResult::kFailed;
    if (overflow) {
      // The events dropped may have told of folders made: the trees are walked again, so
      // that every folder in them is watched from now on.
      for (const std::string& root : watch->folders.trees) {
        if (!AddTree(watch, root, /*root=*/true, nullptr)) return WatchResult::kFailed;
      }
      return WatchResult::kOverflow;
    }
    if (lost) return WatchResult::kLost;
    if (changed->size() > known) return WatchResult::kChanged;
  }
}

void PosixPlatform::WakeWatch(Handle handle) {
  std::lock_guard<std::mutex> lock(watches_mutex_);
  auto found = watches_.find(handle);
  if (found == watches_.end()) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(found->second->wake[1], &byte, 1);
}

#else
// No other POSIX host has a watch here yet: the calls fail, and a caller says so.
Handle PosixPlatform::StartWatch(const WatchFolders&) { return Fail(MapErrno(ENOSYS), ENOSYS); }

bool PosixPlatform::ChangeWatch(Handle, const WatchFolders&) { return FailBool(ENOSYS); }

WatchResult PosixPlatform::ReadWatch(Handle, std::vector<std::string>*, int) {
  FailBool(ENOSYS);
  return WatchResult::kFailed;
}

void PosixPlatform::WakeWatch(Handle) {}
#endif

bool PosixPlatform::WakeWatchOnInterrupt(Handle handle) {
  Watch* watch = FindWatch(handle);
  if (watch == nullptr) return FailBool(EBADF);
  if (watch->takes_interrupts) return true;
  struct sigaction action {};
  action.sa_handler = WakeOnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  interrupt_fd.store(watch->wake[1]);
  sigaction(SIGINT, &action, &watch->previous[0]);
  sigaction(SIGTERM, &action, &watch->previous[1]);
  watch->takes_interrupts = true;
  return true;
}

void PosixPlatform::StopWatch(Handle handle) {
  std::lock_guard<std::mutex> lock(watches_mutex_);
  Release(handle);
}

PosixPlatform::Watch* PosixPlatform::FindWatch(Handle handle) {
  std::lock_guard<std::mutex> lock(watches_mutex_);
  auto found = watches_.find(handle);
  return found == watches_.end() ? nullptr : found->second.get();
}

// Called with watches_mutex_ held. The signals go back to what they were before the wake
// pipe closes, so no handler writes into a closed descriptor (or one reused).
void PosixPlatform::Release(Handle handle) {
  auto found = watches_.find(handle);
  if (found == watches_.end()) return;
  Watch& watch = *found->second;
  if (watch.takes_interrupts) {
    sigaction(SIGINT, &watch.previous[0], nullptr);
    sigaction(SIGTERM, &watch.previous[1], nullptr);
    interrupt_fd.store(-1);
  }
  close(watch.wake[0]);
  close(watch.wake[1]);
  if (watch.inotify >= 0) close(watch.inotify);
  watches_.erase(found);
}

#if defined(__linux__)
// Trees and guards no longer asked for are let go; those asked for and not watched (new, or
// missing before) are added. A tree's root that is missing is no failure: it is tried again.
bool PosixPlatform::Cover(Watch* watch, const WatchFolders& folders) {
  for (auto it = watch->trees.begin(); it != watch->trees.end();) {
    const bool kept =
        std::any_of(folders.trees.begin(), folders.trees.end(),
                    [&](const std::string& root) { return IsFolderBelow(it->first, root); });
    if (kept) {
      ++it;
      continue;
    }
    inotify_rm_watch(watch->inotify, it->second);
    watch->by_descriptor.erase(it->second);
    it = watch->trees.erase(it);
  }
  for (auto it = watch->guards.begin(); it != watch->guards.end();) {
    if (std::find(folders.guards.begin(), folders.guards.end(), it->first) !=
        folders.guards.end()) {
      ++it;
      continue;
    }
    inotify_rm_watch(watch->inotify, it->second);
    watch->by_descriptor.erase(it->second);
    it = watch->guards.erase(it);
  }
  for (const std::string& root : folders.trees) {
    if (watch->trees.count(root) != 0) continue;
    if (!AddTree(watch, root, /*root=*/true, nullptr)) return false;
  }
  for (const std::string& guard : folders.guards) {
    if (watch->guards.count(guard) != 0 || HasNul(guard)) continue;
    const int wd = inotify_add_watch(watch->inotify, guard.c_str(), kGuardEvents);
    if (wd < 0) {
      if (Missing(errno)) continue;
      return FailBool(errno);
    }
    watch->guards[guard] = wd;
    watch->by_descriptor[wd] = Watch::Folder{guard, /*guard=*/true, /*root=*/true};
  }
  watch->folders = folders;
  return true;
}

// A folder that is gone or no folder (any more) is simply not watched.
bool PosixPlatform::Missing(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES;
}

// Watches a folder and every folder below it. Each folder is watched before it is read, so
// that what is made in it meanwhile shows either in the listing or as an event; with
// `changed`, everything found is reported (a folder just made may already hold files).
bool PosixPlatform::AddTree(Watch* watch, const std::string& top, bool root,
                            std::vector<std::string>* changed) {
  std::vector<std::string> folders = {top};
  while (!folders.empty()) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    if (HasNul(folder)) continue;
    const std::uint32_t follow = folder == top && root ? 0 : IN_DONT_FOLLOW;
    const int wd = inotify_add_watch(watch->inotify, folder.c_str(), kTreeEvents | follow);
    if (wd < 0) {
      if (Missing(errno)) continue;
      return FailBool(errno);
    }
    watch->trees[folder] = wd;
    watch->by_descriptor[wd] = Watch::Folder{folder, /*guard=*/false, folder == top && root};
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    while (struct dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::string path = folder + "/" + name;
      bool is_folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        is_folder = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (changed != nullptr) changed->push_back(path);
      if (is_folder) folders.push_back(std::move(path));
    }
    closedir(dir);
  }
  return true;
}

// Lets go every watched folder at or below `folder` (one moved away: its watches would
// report under the old name).
void PosixPlatform::DropBelow(Watch* watch, const std::string& folder) {
  for (auto it = watch->trees.lower_bound(folder); it != watch->trees.end();) {
    if (!IsFolderBelow(it->first, folder)) {
      if (it->first.compare(0, folder.size(), folder) != 0) break;
      ++it;  // a sibling such as "a-b" sorts between "a" and "a/b"
      continue;
    }
    inotify_rm_watch(watch->inotify, it->second);
    watch->by_descriptor.erase(it->second);
    it = watch->trees.erase(it);
  }
}

// Reads every event queued now.
bool PosixPlatform::TakeEvents(Watch* watch, std::vector<std::string>* changed, bool* overflow,
                               bool* lost) {
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n =
        RetryOnInterrupt([&] { return read(watch->inotify, buffer, sizeof buffer); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return FailBool(n < 0 ? errno : EIO);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      TakeEvent(watch, *event, changed, overflow, lost);
    }
  }
}

void PosixPlatform::TakeEvent(Watch* watch, const struct inotify_event& event,
                              std::vector<std::string>* changed, bool* overflow, bool* lost) {
  if (event.mask & IN_Q_OVERFLOW) {
    *overflow = true;
    return;
  }
  auto found = watch->by_descriptor.find(event.wd);
  if (found == watch->by_descriptor.end()) return;
  const Watch::Folder folder = found->second;
  if (event.mask & IN_IGNORED) {
    // The folder is gone, or no longer watched: a root lost so is tried again later.
    watch->by_descriptor.erase(found);
    auto& by_path = folder.guard ? watch->guards : watch->trees;
    auto at = by_path.find(folder.path);
    if (at != by_path.end() && at->second == event.wd) by_path.erase(at);
    if (folder.root) *lost = true;
    return;
  }
  if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    if (folder.root) *lost = true;
    // A folder moved away is still watched where it went: let go, so that one made again
    // under its name is watched instead.
    if (!(event.mask & IN_MOVE_SELF)) return;
    if (!folder.guard) {
      DropBelow(watch, folder.path);
      return;
    }
    inotify_rm_watch(watch->inotify, event.wd);
    watch->by_descriptor.erase(event.wd);
    watch->guards.erase(folder.path);
    return;
  }
  if (folder.guard || event.len == 0) return;
  const std::string path = folder.path + "/" + event.name;
  changed->push_back(path);
  if (!(event.mask & IN_ISDIR)) return;
  if (event.mask & IN_MOVED_FROM) DropBelow(watch, path);
  if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
    // A failure here leaves the folder unwatched; it was still reported as changed.
    AddTree(watch, path, /*root=*/false, changed);
  }
}

#endif

}  // namespace zoknit
