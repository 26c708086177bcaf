// The POSIX platform, declared for the files that define its calls by job: posix.cpp the files,
// folders and names, posix_process.cpp the process and the programs it starts,
// posix_watch.cpp the folder watch, posix_probes.cpp the probes. POSIX builds only.
#ifndef ZOKNIT_PLATFORM_POSIX_PLATFORM_H_
#define ZOKNIT_PLATFORM_POSIX_PLATFORM_H_

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__linux__)
#include <sys/inotify.h>
#endif

#include "platform/platform.h"
#include "platform/probes.h"

namespace zoknit {

/// Repeats a system call for as long as a signal interrupts it.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

/// True when a name holds a NUL byte, which no system call takes.
inline bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

class PosixPlatform : public Platform, public HostProbes {
 public:
  PosixPlatform();

  // Files, folders, names and stamps (posix.cpp).
  Handle OpenRead(const std::string& name) override;
  Handle OpenWrite(const std::string& name) override;
  Handle CreateNew(const std::string& name) override;
  Handle StdHandle(StdStream which) override;
  FileType GetFileType(Handle handle) override;
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override;
  bool Write(Handle handle, const char* data, std::uint32_t size, std::uint32_t* count) override;
  bool Close(Handle handle) override;
  std::uint32_t LastError() override { return last_code_; }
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
  bool LinkTarget(const std::string& name, std::string* target) override;
  bool IsDescriptorLink(const std::string& name) override;
  Handle OpenDescriptorFile(const std::string& name) override;
  bool FinalName(const std::string&, std::string*) override;
  bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) override;
  Handle FindFirst(const std::string& pattern, std::string* name) override;
  bool FindNext(Handle handle, std::string* name) override;
  void FindClose(Handle handle) override;
  std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) override;
  bool NamesEqual(std::string_view a, std::string_view b) override;
  std::optional<std::string> NameKey(std::string_view name) override;
  bool NameHash(std::string_view name, std::uint64_t* hash) override;
  const HostRules& Rules() override { return kPosixRules; }
  bool NameToUtf8(std::string_view name, std::string* text) override;
  bool NameFromUtf8(std::string_view text, std::string* name) override;
  bool RegularFileSize(Handle handle, std::uint64_t* size) override;
  void ForgetStandardOutput() override { standard_[STDOUT_FILENO].reset(); }
  HostProbes& Probes() override { return *this; }
  bool StampOf(const std::string& name, FileStamp* stamp) override;
  bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) override;
  bool HandlePath(Handle handle, std::string* path) override;
  bool RealPath(const std::string& name, std::string* path) override;
  Handle OpenShared(const std::string& name, SharedFile* file) override;
  bool ReadShared(Handle handle, std::uint64_t offset, char* buffer, std::uint32_t size,
                  std::uint32_t* count) override;
  void CloseShared(Handle handle) override;

  // The process and the programs it starts (posix_process.cpp).
  std::size_t ProgramPath(char* buffer, std::size_t capacity) override;
  std::size_t ProgramFileName(char* buffer, std::size_t capacity) override;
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

  // The watch (posix_watch.cpp).
  Handle StartWatch(const WatchFolders& folders) override;
  bool ChangeWatch(Handle handle, const WatchFolders& folders) override;
  WatchResult ReadWatch(Handle handle, std::vector<std::string>* changed, int timeout_ms) override;
  void WakeWatch(Handle handle) override;
  bool WakeWatchOnInterrupt(Handle handle) override;
  void StopWatch(Handle handle) override;

  // HostProbes (posix_probes.cpp).
  std::uint32_t WriteRefusal(const std::string& name) override;
  std::uint64_t OpenFileLimit() override;
  std::uint64_t OpenFiles() override;
  std::uint64_t MemoryLimit() override;

 private:
  struct Search {
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  // One watch: an inotify instance with a watch per folder of its trees (the kernel watches no
  // tree whole) and one per guard, and a pipe whose byte, never read, keeps every wait awake.
  struct Watch {
    struct Folder {
      std::string path;
      bool guard = false;
      bool root = false;
    };
    int inotify = -1;
    int wake[2] = {-1, -1};
    WatchFolders folders;
    std::map<int, Folder> by_descriptor;
    std::map<std::string, int> trees;   // every watched folder of a tree, by path
    std::map<std::string, int> guards;  // every watched guard, by path
    bool takes_interrupts = false;
    struct sigaction previous[2];
  };

  // A pipe whose ends close on exec (posix_process.cpp).
  static bool Pipe(int ends[2]);

  // The watch's own (posix_watch.cpp).
  Watch* FindWatch(Handle handle);
  void Release(Handle handle);
#if defined(__linux__)
  bool Cover(Watch* watch, const WatchFolders& folders);
  static bool Missing(int error);
  bool AddTree(Watch* watch, const std::string& top, bool root, std::vector<std::string>* changed);
  static void DropBelow(Watch* watch, const std::string& folder);
  bool TakeEvents(Watch* watch, std::vector<std::string>* changed, bool* overflow, bool* lost);
  void TakeEvent(Watch* watch, const struct inotify_event& event, std::vector<std::string>* changed,
                 bool* overflow, bool* lost);
#endif

  // Failures, the sharing rules and the status of files (posix.cpp).
  static std::uint32_t MapErrno(int error);
  static int ErrnoOf(std::uint32_t code);
  Handle Fail(std::uint32_t code, int error);
  Handle CloseAndFail(int fd, std::uint32_t code, int error);
  static bool SharesRules(bool known, const struct stat& st);
  bool HeldByStandardHandle(const struct stat& st, bool writing) const;
  static FileKind KindOf(const struct stat& st);
  static FileIdentity IdentityOf(const struct stat& st);
  static void StampFrom(const struct stat& st, FileStamp* stamp);
  static std::int64_t Nanoseconds(const struct timespec& t);
  bool ReadLink(const std::string& name, std::string* target);
  static bool Lock(int fd, int operation);
  static void Unlock(int fd);
  bool FailBool(int error);
  Handle FailErrno(int error, const std::string& name);
  Search* Lookup(Handle handle);

  // The status that this thread's last open took of its file anyway. What is asked of a file
  // right after its open (its type, its size) is answered from it; the size is only a hint to
  // the caller.
  struct Opened {
    int fd;
    struct stat st;
  };
  void Remember(int fd, const struct stat& st);
  bool StatOf(Handle handle, struct stat* st);

  std::optional<struct stat> standard_[3];  // by descriptor: a regular file, or none
  // A thread's own: the stamp calls, and the opens and reads of a scan, run on many threads at
  // once.
  static inline thread_local Opened opened_{-1, {}};
  static inline thread_local std::uint32_t last_code_ = 0;
  static inline thread_local int last_errno_ = 0;
  std::vector<std::unique_ptr<Search>> searches_;
  std::mutex watches_mutex_;
  std::map<Handle, std::unique_ptr<Watch>> watches_;
};

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_POSIX_PLATFORM_H_
