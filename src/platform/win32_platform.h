// The Win32 platform, declared for the files that define its calls by job: win32.cpp the files,
// folders and names, win32_process.cpp the process and the programs it starts,
// win32_watch.cpp the folder watch, win32_probes.cpp the probes. Windows builds only.
#ifndef ZOKNIT_PLATFORM_WIN32_PLATFORM_H_
#define ZOKNIT_PLATFORM_WIN32_PLATFORM_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/probes.h"

namespace zoknit {

/// True when a name holds a NUL byte, which no system call takes.
inline bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

inline HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
inline Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

/// The name as the ANSI calls would take it, in UTF-16: the same conversion as theirs.
bool WideName(const std::string& name, std::wstring* wide);
/// A found name in the ANSI code page; "?", which no Windows name holds, for a character that
/// has no exact form there.
void NarrowName(const wchar_t* wide, std::string* name);

/// A file or directory opened only to ask for its identity; closed when it goes.
class IdentityHandle {
 public:
  explicit IdentityHandle(const std::string& name)
      : handle_(CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~IdentityHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  IdentityHandle(const IdentityHandle&) = delete;
  IdentityHandle& operator=(const IdentityHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class Win32Platform : public Platform, public HostProbes {
 public:
  Win32Platform();

  // Files, folders, names and stamps (win32.cpp).
  Handle OpenRead(const std::string& name) override;
  Handle OpenWrite(const std::string& name) override;
  Handle CreateNew(const std::string& name) override;
  Handle StdHandle(StdStream which) override;
  FileType GetFileType(Handle handle) override;
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override;
  bool Write(Handle handle, const char* data, std::uint32_t size, std::uint32_t* count) override;
  bool Close(Handle handle) override;
  std::uint32_t LastError() override { return last_error_; }
  bool DirExists(const std::string& name) override;
  FileKind GetFileKind(const std::string& name) override;
  bool MkDir(const std::string& name) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& name) override;
  bool RemoveFolder(const std::string& name) override;
  bool ChangeDirectory(const std::string& folder) override;
  Handle LockFile(const std::string& name, bool wait) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  bool NameIdentity(const std::string& name, FileIdentity* id) override;
  bool HandleIdentity(Handle handle, FileIdentity* id) override;
  bool LinkTarget(const std::string&, std::string*) override;
  bool IsDescriptorLink(const std::string&) override;
  Handle OpenDescriptorFile(const std::string& name) override;
  bool FinalName(const std::string& name, std::string* file) override;
  bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) override;
  bool RealPath(const std::string& name, std::string* path) override;
  Handle FindFirst(const std::string& pattern, std::string* name) override;
  bool FindNext(Handle search, std::string* name) override;
  void FindClose(Handle search) override;
  std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) override;
  bool NamesEqual(std::string_view a, std::string_view b) override;
  std::optional<std::string> NameKey(std::string_view name) override;
  const HostRules& Rules() override { return rules_; }
  bool NameToUtf8(std::string_view name, std::string* text) override;
  bool NameFromUtf8(std::string_view text, std::string* name) override;
  bool RegularFileSize(Handle handle, std::uint64_t* size) override;
  // Windows enforces the share modes of the redirection's own handle; only WriteRefusal leaves
  // it out.
  void ForgetStandardOutput() override { forget_stdout_ = true; }
  HostProbes& Probes() override { return *this; }
  bool StampOf(const std::string& name, FileStamp* stamp) override;
  bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) override;
  bool HandlePath(Handle handle, std::string* path) override;
  Handle OpenShared(const std::string& name, SharedFile* file) override;
  bool ReadShared(Handle handle, std::uint64_t offset, char* buffer, std::uint32_t size,
                  std::uint32_t* count) override;
  void CloseShared(Handle handle) override;

  // The process and the programs it starts (win32_process.cpp).
  std::size_t ProgramPath(char* buffer, std::size_t capacity) override;
  std::size_t ProgramFileName(char*, std::size_t) override;
  CommandLine ReadCommandLine() override;
  std::uint32_t CodeOffset(const void* address) override;
  std::uint32_t ProcessId() override;
  bool CurrentDirectory(std::string* folder) override;
  bool GetEnvironment(const char* name, std::string* value) override;
  bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                    ChildProcess* child) override;
  bool WaitProcess(const ChildProcess& child, int* status) override;
  void ReturnFreeMemory() override;
  void KillProcess(const ChildProcess& child) override;
  void EndWithParent() override;

  // The watch (win32_watch.cpp).
  Handle StartWatch(const WatchFolders& folders) override;
  bool ChangeWatch(Handle handle, const WatchFolders& folders) override;
  WatchResult ReadWatch(Handle handle, std::vector<std::string>* changed, int timeout_ms) override;
  void WakeWatch(Handle handle) override;
  bool WakeWatchOnInterrupt(Handle handle) override;
  void StopWatch(Handle handle) override;

  // HostProbes (win32_probes.cpp).
  std::uint32_t WriteRefusal(const std::string& name) override;
  std::uint64_t OpenFileLimit() override;
  std::uint64_t OpenFiles() override;
  std::uint64_t MemoryLimit() override;

 private:
  // One folder watched by ReadDirectoryChangesW, with its read always outstanding: the system
  // keeps what changes between two reads in its own buffer for the handle.
  struct WatchedFolder {
    std::string name;                   // what the names it reports begin with
    std::wstring path;                  // the folder's whole path
    std::vector<std::wstring> guarded;  // a parent's watch: the names whose removal is a loss
    // A tree's root, watched whole; else a parent, for its guards.
    bool tree = false;
    HANDLE folder = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer;  // DWORD-aligned, as the call asks
  };

  struct Watch {
    HANDLE wake = nullptr;  // manual reset: once set, every wait sees it
    WatchFolders folders;
    std::vector<std::unique_ptr<WatchedFolder>> watched;
    bool takes_interrupts = false;
  };

  // Files, folders and stamps (win32.cpp).
  bool MoveAside(const std::string& name, std::string* aside);
  void DeleteAside(const std::string& aside);
  static FileKind KindReached(const std::string& name);
  Handle Fail(DWORD code);
  Handle Fail();
  bool FailBool();
  static std::int64_t UnixNanoseconds(LONGLONG filetime);
  template <typename Info>
  bool ReadListing(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, std::uint64_t volume,
                   const std::string& prefix, std::vector<NamedStamp>* entries);
  static FileIdentity ListedId(std::uint64_t volume, const FILE_ID_128& id);
  static FileIdentity ListedId(std::uint64_t volume, const LARGE_INTEGER& index);
  using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  static FinalPathName FinalPathCall();
  bool FinalPath(HANDLE h, std::string* path);

  // The job its children run in (win32_process.cpp).
  static HANDLE ChildrenJob();

  // The watch's own (win32_watch.cpp).
  static bool Issue(WatchedFolder* watched);
  static void CloseWatched(WatchedFolder* watched);
  Watch* FindWatch(Handle handle);
  static void Release(Watch* watch);
  bool Cover(Watch* watch, const WatchFolders& folders);
  static void Take(Watch* watch, WatchedFolder* watched, std::vector<std::string>* changed,
                   bool* overflow, bool* lost);

  // A write refused by another handle (win32_probes.cpp).
  bool HeldOpen(const std::string& name);
  static bool IsStandardOutput(const std::string& name);

  HostRules rules_;
  bool forget_stdout_ = false;
  std::string superscripts_[3];  // what rules_.superscripts show
  // A thread's own: the stamp calls run on many threads at once.
  static inline thread_local std::uint32_t last_error_ = 0;
  std::mutex watches_mutex_;
  std::map<Handle, std::unique_ptr<Watch>> watches_;
  Handle next_watch_ = 1;
};

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_WIN32_PLATFORM_H_
