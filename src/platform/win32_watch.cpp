// The Win32 platform's folder watch: ReadDirectoryChangesW on each tree's root, its read always
// outstanding, and an event that wakes every wait, set by the console's Ctrl-C handler.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/win32_platform.h"

namespace zoknit {

namespace {

// The bytes of changes a folder's watch holds between two reads; more are dropped and
// reported as an overflow. 64 KiB is the most a watch over the network may take.
constexpr DWORD kWatchBuffer = 64 * 1024;
constexpr DWORD kTreeChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                               FILE_NOTIFY_CHANGE_SECURITY;

// The wake event of the watch that Ctrl-C wakes; nullptr when none.
std::atomic<HANDLE> interrupt_event{nullptr};

BOOL WINAPI WakeOnInterrupt(DWORD kind) {
  HANDLE wake = interrupt_event.load();
  if (wake == nullptr) return FALSE;
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(wake);
  return TRUE;
}

// The whole wide path of a name, without a separator at its end (but a drive's root's).
bool FullWidePath(const std::string& name, std::wstring* path) {
  std::wstring wide;
  if (!WideName(name, &wide)) return false;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  path->assign(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, &(*path)[0], nullptr);
  if (size == 0) return false;
  path->resize(size);
  while (path->size() > 3 && (path->back() == L'\\' || path->back() == L'/')) path->pop_back();
  return true;
}

}  // namespace

bool Win32Platform::Issue(WatchedFolder* watched) {
  ResetEvent(watched->done);
  watched->overlapped = OVERLAPPED{};
  watched->overlapped.hEvent = watched->done;
  return ReadDirectoryChangesW(watched->folder, watched->buffer.data(),
                               static_cast<DWORD>(watched->buffer.size() * sizeof(DWORD)),
                               watched->tree ? TRUE : FALSE,
                               watched->tree ? kTreeChanges : FILE_NOTIFY_CHANGE_DIR_NAME, nullptr,
                               &watched->overlapped, nullptr) != 0;
}

// Cancels the outstanding read and waits for it to end before the buffer goes.
void Win32Platform::CloseWatched(WatchedFolder* watched) {
  if (watched->folder != INVALID_HANDLE_VALUE) {
    CancelIo(watched->folder);
    DWORD bytes;
    GetOverlappedResult(watched->folder, &watched->overlapped, &bytes, TRUE);
    CloseHandle(watched->folder);
    watched->folder = INVALID_HANDLE_VALUE;
  }
  if (watched->done != nullptr) CloseHandle(watched->done);
  watched->done = nullptr;
}

Handle Win32Platform::StartWatch(const WatchFolders& folders) {
  auto watch = std::make_unique<Watch>();
  watch->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watch->wake == nullptr) return Fail();
  if (!Cover(watch.get(), folders)) {
    const DWORD code = last_error_;
    Release(watch.get());
    return Fail(code);
  }
  std::lock_guard<std::mutex> lock(watches_mutex_);
  const Handle handle = next_watch_++;
  watches_[handle] = std::move(watch);
  return handle;
}

bool Win32Platform::ChangeWatch(Handle handle, const WatchFolders& folders) {
  Watch* watch = FindWatch(handle);
  if (watch == nullptr) return Fail(ERROR_INVALID_HANDLE), false;
  return Cover(watch, folders);
}

WatchResult Win32Platform::ReadWatch(Handle handle, std::vector<std::string>* changed,
                                     int timeout_ms) {
  Watch* watch = FindWatch(handle);
  if (watch == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return WatchResult::kFailed;
  }
  const ULONGLONG start = GetTickCount64();
  const std::size_t known = changed->size();
  for (;;) {
    // The wake comes first, so that a stop is seen before changes that wait with it.
    std::vector<HANDLE> events = {watch->wake};
    std::vector<WatchedFolder*> by_event = {nullptr};
    for (auto& watched : watch->watched) {
      if (watched->folder == INVALID_HANDLE_VALUE) continue;
      events.push_back(watched->done);
      by_event.push_back(watched.get());
    }
    if (events.size() > MAXIMUM_WAIT_OBJECTS) {
      Fail(ERROR_TOO_MANY_OPEN_FILES);
      return WatchResult::kFailed;
    }
    DWORD left = INFINITE;
    if (timeout_ms >= 0) {
      const ULONGLONG spent = GetTickCount64() - start;
      left = spent >= static_cast<ULONGLONG>(timeout_ms) ? 0
                                                         : static_cast<DWORD>(timeout_ms - spent);
    }
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, left);
    if (woke == WAIT_TIMEOUT) return WatchResult::kTimeout;
    if (woke == WAIT_OBJECT_0) return WatchResult::kStopped;
    if (woke >= WAIT_OBJECT_0 + events.size()) {
      Fail();
      return WatchResult::kFailed;
    }
    bool overflow = false;
    bool lost = false;
    // Every folder whose read is done now is taken, not only the first one.
    for (std::size_t i = 1; i < events.size(); ++i) {
      // A folder let go by an earlier one of these (a tree whose root went) is passed over.
      if (by_event[i]->folder == INVALID_HANDLE_VALUE) continue;
      if (WaitForSingleObject(events[i], 0) != WAIT_OBJECT_0) continue;
      Take(watch, by_event[i], changed, &overflow, &lost);
    }
    if (overflow) return WatchResult::kOverflow;
    if (lost) return WatchResult::kLost;
    if (changed->size() > known) return WatchResult::kChanged;
  }
}

void Win32Platform::WakeWatch(Handle handle) {
  std::lock_guard<std::mutex> lock(watches_mutex_);
  auto found = watches_.find(handle);
  if (found != watches_.end()) SetEvent(found->second->wake);
}

bool Win32Platform::WakeWatchOnInterrupt(Handle handle) {
  Watch* watch = FindWatch(handle);
  if (watch == nullptr) return Fail(ERROR_INVALID_HANDLE), false;
  if (watch->takes_interrupts) return true;
  interrupt_event.store(watch->wake);
  if (!SetConsoleCtrlHandler(WakeOnInterrupt, TRUE)) {
    interrupt_event.store(nullptr);
    return FailBool();
  }
  watch->takes_interrupts = true;
  return true;
}

void Win32Platform::StopWatch(Handle handle) {
  std::unique_ptr<Watch> watch;
  {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    auto found = watches_.find(handle);
    if (found == watches_.end()) return;
    watch = std::move(found->second);
    watches_.erase(found);
  }
  Release(watch.get());
}

Win32Platform::Watch* Win32Platform::FindWatch(Handle handle) {
  std::lock_guard<std::mutex> lock(watches_mutex_);
  auto found = watches_.find(handle);
  return found == watches_.end() ? nullptr : found->second.get();
}

// The console's handler goes before the event it sets.
void Win32Platform::Release(Watch* watch) {
  if (watch->takes_interrupts) {
    SetConsoleCtrlHandler(WakeOnInterrupt, FALSE);
    interrupt_event.store(nullptr);
  }
  for (auto& watched : watch->watched) CloseWatched(watched.get());
  watch->watched.clear();
  if (watch->wake != nullptr) CloseHandle(watch->wake);
  watch->wake = nullptr;
}

// Each tree is watched whole, by one recursive read; each tree's root and each guard also by
// a read of its parent's names, as a folder's own removal ends no read on it that tells so
// (the folder stays until its last handle goes). Folders kept are left as they are; a missing
// one is tried again next time.
bool Win32Platform::Cover(Watch* watch, const WatchFolders& folders) {
  struct Wanted {
    std::wstring path;
    std::string name;
    std::vector<std::wstring> guarded;
  };
  std::vector<Wanted> trees;
  std::vector<Wanted> parents;
  auto add_guard = [&](const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos || path.size() <= 3) return;  // a drive's root has no parent
    std::wstring parent = path.substr(0, cut == 2 ? 3 : cut);
    std::wstring child = path.substr(cut + 1);
    for (Wanted& wanted : parents) {
      if (CompareStringOrdinal(wanted.path.c_str(), -1, parent.c_str(), -1, TRUE) == CSTR_EQUAL) {
        wanted.guarded.push_back(child);
        return;
      }
    }
    parents.push_back(Wanted{parent, std::string(), {child}});
  };
  for (const std::string& tree : folders.trees) {
    std::wstring path;
    if (HasNul(tree) || !FullWidePath(tree, &path)) continue;
    trees.push_back(Wanted{path, tree, {}});
    add_guard(path);
  }
  for (const std::string& guard : folders.guards) {
    std::wstring path;
    if (HasNul(guard) || !FullWidePath(guard, &path)) continue;
    add_guard(path);
  }
  std::vector<std::unique_ptr<WatchedFolder>> kept;
  auto keep = [&](const Wanted& wanted, bool tree) -> bool {
    for (auto& old : watch->watched) {
      if (old == nullptr || old->folder == INVALID_HANDLE_VALUE || old->tree != tree ||
          old->path != wanted.path || old->name != wanted.name ||
          old->guarded != wanted.guarded) {
        continue;
      }
      kept.push_back(std::move(old));
      return true;
    }
    auto watched = std::make_unique<WatchedFolder>();
    watched->name = wanted.name;
    watched->path = wanted.path;
    watched->guarded = wanted.guarded;
    watched->tree = tree;
    watched->buffer.resize(kWatchBuffer / sizeof(DWORD));
    watched->folder =
        CreateFileW(wanted.path.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (watched->folder == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A folder that is not there (yet) is no failure: it is tried again next time.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
          error == ERROR_DIRECTORY || error == ERROR_ACCESS_DENIED) {
        return true;
      }
      Fail(error);
      return false;
    }
    // A file of that name opens too (backup semantics): it is no folder to watch yet, and a
    // read of changes on it fails (Wine: never returns).
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(watched->folder, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(watched->folder);
      return true;
    }
    watched->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watched->done == nullptr || !Issue(watched.get())) {
      Fail();
      CloseWatched(watched.get());
      return false;
    }
    kept.push_back(std::move(watched));
    return true;
  };
  bool ok = true;
  for (const Wanted& wanted : trees) ok = ok && keep(wanted, true);
  for (const Wanted& wanted : parents) ok = ok && keep(wanted, false);
  for (auto& old : watch->watched) {
    if (old != nullptr) CloseWatched(old.get());
  }
  watch->watched = std::move(kept);
  watch->folders = folders;
  return ok;
}

// Takes one folder's finished read and starts the next. A read that fails, the folder gone
// under it, is a loss; the folder is tried again by the next ChangeWatch.
void Win32Platform::Take(Watch* watch, WatchedFolder* watched, std::vector<std::string>* changed,
                         bool* overflow, bool* lost) {
  DWORD bytes = 0;
  if (!GetOverlappedResult(watched->folder, &watched->overlapped, &bytes, FALSE)) {
    if (GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
      *overflow = true;
    } else {
      *lost = true;
      CloseWatched(watched);
      return;
    }
  } else if (bytes == 0) {
    *overflow = true;  // the system's buffer ran over and was dropped
  } else {
    const char* at = reinterpret_cast<const char*>(watched->buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
      const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (watched->tree) {
        std::string narrow;
        NarrowName(name.c_str(), &narrow);
        const char last = watched->name.empty() ? '\\' : watched->name.back();
        changed->push_back(watched->name + (last == '\\' || last == '/' ? "" : "\\") + narrow);
      } else if (info->Action == FILE_ACTION_REMOVED ||
                 info->Action == FILE_ACTION_RENAMED_OLD_NAME) {
        for (const std::wstring& guarded : watched->guarded) {
          if (CompareStringOrdinal(guarded.c_str(), -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) {
            continue;
          }
          *lost = true;
          // A tree's root gone: its handle reads a folder that is no more, so it is let go
          // and one made again under the name is watched by the next ChangeWatch.
          const std::wstring root =
              watched->path + (watched->path.back() == L'\\' ? L"" : L"\\") + name;
          for (auto& tree : watch->watched) {
            if (tree->tree && tree->folder != INVALID_HANDLE_VALUE &&
                CompareStringOrdinal(tree->path.c_str(), -1, root.c_str(), -1, TRUE) ==
                    CSTR_EQUAL) {
              CloseWatched(tree.get());
            }
          }
        }
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  if (!Issue(watched)) {
    *lost = true;
    CloseWatched(watched);
  }
}

}  // namespace zoknit
