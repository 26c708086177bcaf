// An in-memory platform for tests: files and directories in maps, every call logged, open
// handles counted, and any kind of call made to fail at its Nth use.
#ifndef ZOKNIT_TESTS_FAKE_PLATFORM_H_
#define ZOKNIT_TESTS_FAKE_PLATFORM_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/probes.h"

namespace zoknit {

class FakePlatform : public Platform, public HostProbes {
 public:
  // A kind for every call that can fail; kWrite counts writes to files, kStdoutWrite those to
  // standard output. A call failed so returns what the call returns on failure (kInvalidHandle,
  // false, kNone, kUnknown, 0, nullopt), LastError the code; WriteRefusal returns the code.
  // Not here: the calls that can't fail, those of processes and of the server's reads (the
  // fake has none to fail), and the limits, which are set as they are (open_file_limit...).
  enum Op {
    kOpenRead, kOpenWrite, kRead, kWrite, kStdoutWrite, kClose, kMkDir, kFindFirst, kFindNext,
    kRename, kCreateNew, kListFolder, kStartWatch, kChangeWatch, kReadWatch,
    kStdHandle, kGetFileType, kDirExists, kGetFileKind, kRemoveFile, kRemoveFolder,
    kChangeDirectory, kLockFile, kSameFile, kNameIdentity, kHandleIdentity, kLinkTarget,
    kIsDescriptorLink, kOpenDescriptorFile, kFinalName, kSystemErrorText, kNameKey, kProgramPath,
    kProgramFileName, kCurrentDirectory, kGetEnvironment, kNameToUtf8, kNameFromUtf8,
    kRegularFileSize, kWriteRefusal, kStampOf, kStampFolder, kHandlePath, kRealPath,
    kWakeWatchOnInterrupt, kOps
  };

  explicit FakePlatform(const HostRules& rules = kPosixRules);

  // Setting up the file system and the process.
  void AddFile(const std::string& name, const std::string& bytes);
  void AddDir(const std::string& name);
  /// A file that can't be opened for writing, or a folder in which nothing can be made.
  void SetReadOnly(const std::string& name) { read_only_.insert(Strip(name)); }
  /// Makes call number `nth` (from 1) of `op` fail with `code`; every later one too if
  /// `persistent`.
  void FailOn(Op op, int nth, std::uint32_t code, bool persistent = false);
  /// Bytes a single Read delivers at most; a function of the call number for random sizes.
  std::function<std::uint32_t(int call)> read_size;
  /// Bytes a single Write takes at most (a partial write when smaller than asked).
  std::uint32_t write_limit = UINT32_MAX;
  /// The count a successful Write reports for the `size` bytes it took; `size` when unset.
  std::function<std::uint32_t(std::uint32_t size)> write_count;
  /// The open files allowed at once, three standard handles among them; 0 for no limit.
  std::uint64_t open_file_limit = 0;
  /// The numbers of descriptors handed down besides the standard handles: each one below the
  /// limit takes a place from the opens, one at or above it none.
  std::set<std::uint64_t> handed_descriptors;
  /// What MemoryLimit reports (the fake itself limits nothing); 0 for none.
  std::uint64_t memory_limit = 0;
  FileType stdout_type = FileType::kPipe;
  bool stdout_valid = true;
  std::string stdin_bytes;
  std::string program_path = "/opt/zoknit/zoknit";
  /// When not 0, ProgramPath fails with this code (a path the system can't give).
  std::uint32_t program_path_error = 0;
  std::vector<std::string> args = {"zoknit"};
  std::string command_line;  ///< used instead of args when the host rules are Windows'
  std::map<std::string, std::string> environment;
  /// NameToUtf8 reads names in a code page of one byte a character, byte N as U+00NN (as
  /// Windows reads names in the ANSI code page); unset, names are taken as they are (POSIX).
  bool ansi_names = false;
  /// What CurrentDirectory reports ("/site", or "C:\site" under Windows rules); it fails when
  /// this is empty.
  std::string current_directory;
  /// Files that are no regular disk file (a FIFO, a device): GetFileType still says kDisk,
  /// RegularFileSize says no.
  std::set<std::string> not_regular;
  /// The kind GetFileKind reports for a file that is no plain file (a FIFO, a device).
  std::map<std::string, FileKind> kinds;
  std::uint32_t process_id = 4242;
  /// The size RegularFileSize reports for a file, from its true size; the true size when unset.
  std::function<std::uint64_t(const std::string& name, std::uint64_t size)> reported_size;
  /// The system's text for a code; "Fake system text N.\r\n" for any other.
  std::map<std::uint32_t, std::string> system_texts;
  /// Where a name leads when it is a symbolic link (a whole path), for RealPath and HandlePath;
  /// every other name leads to itself, made whole from current_directory.
  std::map<std::string, std::string> resolved;
  /// Sets a file's times, as `touch -d` would; every change of a file moves both on by one
  /// tick of a clock, a rename its change time only.
  void SetTimes(const std::string& name, std::int64_t mtime_ns, std::int64_t ctime_ns);

  /// One answer of ReadWatch: its result and the names it reports.
  struct WatchEvent {
    WatchResult result;
    std::vector<std::string> names;
  };
  /// What the ReadWatch calls answer, in order; a build may add to it, as events that come
  /// meanwhile. Once it is empty, a read with a time answers kTimeout and one without end
  /// kStopped, so that no test waits.
  std::deque<WatchEvent> watch_events;

  // Inspecting the result.
  const std::string& Stdout() const { return stdout_; }
  /// The sizes of the writes to standard output, in order.
  const std::vector<std::uint32_t>& StdoutWrites() const { return stdout_writes_; }
  /// The sizes asked for by every Read of a named file, and of every Write to one, in order.
  const std::vector<std::uint32_t>& FileReads() const { return file_reads_; }
  const std::vector<std::uint32_t>& FileWrites() const { return file_writes_; }
  bool HasFile(const std::string& name) const { return files_.count(name) != 0; }
  const std::string& File(const std::string& name) const { return files_.at(name); }
  bool HasDir(const std::string& name) const;
  int OpenHandles() const {
    return static_cast<int>(handles_.size() + searches_.size() + watches_.size());
  }
  int Calls(Op op) const { return calls_[op]; }
  /// One line per call: "OpenRead a.htm", "Close a.htm", ...
  const std::vector<std::string>& Log() const { return log_; }
  /// A call that an injected fault failed: its kind and what it was aimed at (a file name,
  /// a pattern, kStdoutName for standard output, empty when unknown).
  struct Hit {
    Op op;
    std::string target;
  };
  static constexpr const char* kStdoutName = "<stdout>";
  /// Every call failed by FailOn, in order.
  const std::vector<Hit>& Hits() const { return hits_; }
  /// The names of every file, in name order.
  std::vector<std::string> FileNames() const;
  /// The folders each StartWatch and ChangeWatch asked for, in order.
  const std::vector<WatchFolders>& WatchCovers() const { return watch_covers_; }
  /// True while Ctrl-C and SIGTERM would wake a watch.
  bool WatchTakesInterrupts() const { return interrupt_watch_ != kInvalidHandle; }

  // Platform.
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
  /// Sets current_directory; the fake's names stay as they are.
  bool ChangeDirectory(const std::string& folder) override;
  /// A lock held by an open handle of this fake; the file is made as an empty one.
  Handle LockFile(const std::string& name, bool wait) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  bool NameIdentity(const std::string& name, FileIdentity* id) override;
  bool HandleIdentity(Handle handle, FileIdentity* id) override;
  /// Gives `name` the identity of the file `target`, as a hard link would; `target` keeps its
  /// own bytes, which the test keeps in step.
  void Link(const std::string& name, const std::string& target) { links_[Strip(name)] = Strip(target); }
  /// Makes `name` a symbolic link to `target` (whole, or from the link's folder). ListFolder,
  /// RealPath, GetFileKind and LinkTarget follow it; the other calls don't see it.
  void SymLink(const std::string& name, const std::string& target) {
    symlinks_[Strip(name)] = target;
  }
  bool LinkTarget(const std::string& name, std::string* target) override;
  bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) override;
  bool IsDescriptorLink(const std::string& name) override;
  Handle OpenDescriptorFile(const std::string& name) override;
  bool FinalName(const std::string& name, std::string* file) override;
  Handle FindFirst(const std::string& pattern, std::string* name) override;
  bool FindNext(Handle search, std::string* name) override;
  void FindClose(Handle search) override;
  std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) override;
  bool NamesEqual(std::string_view a, std::string_view b) override;
  std::optional<std::string> NameKey(std::string_view name) override;
  std::size_t ProgramPath(char* buffer, std::size_t capacity) override;
  std::size_t ProgramFileName(char* buffer, std::size_t capacity) override;
  CommandLine ReadCommandLine() override;
  std::uint32_t CodeOffset(const void*) override { return 0x00401000; }
  const HostRules& Rules() override { return rules_; }
  std::uint32_t ProcessId() override { return process_id; }
  bool CurrentDirectory(std::string* folder) override;
  bool GetEnvironment(const char* name, std::string* value) override;
  bool NameToUtf8(std::string_view name, std::string* text) override;
  /// Under ansi_names, U+0000-U+00FF as one byte each and nothing past them.
  bool NameFromUtf8(std::string_view text, std::string* name) override;
  bool RegularFileSize(Handle handle, std::uint64_t* size) override;
  void ForgetStandardOutput() override {}
  void ReturnFreeMemory() override {}
  HostProbes& Probes() override { return *this; }
  bool StampOf(const std::string& name, FileStamp* stamp) override;
  bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) override;
  bool HandlePath(Handle handle, std::string* path) override;
  /// The fake starts no process.
  bool StartProcess(const std::string&, const std::vector<std::string>&, ChildProcess*) override {
    return Fail(kAccessDenied) != kInvalidHandle;
  }
  bool WaitProcess(const ChildProcess&, int*) override { return false; }
  void KillProcess(const ChildProcess&) override {}
  void EndWithParent() override {}
  bool RealPath(const std::string& name, std::string* path) override;
  Handle StartWatch(const WatchFolders& folders) override;
  bool ChangeWatch(Handle watch, const WatchFolders& folders) override;
  WatchResult ReadWatch(Handle watch, std::vector<std::string>* changed, int timeout_ms) override;
  void WakeWatch(Handle watch) override;
  bool WakeWatchOnInterrupt(Handle watch) override;
  void StopWatch(Handle watch) override;
  // The server's reads go to real files only.
  Handle OpenShared(const std::string&, SharedFile* file) override {
    *file = SharedFile{};
    return kInvalidHandle;
  }
  bool ReadShared(Handle, std::uint64_t, char*, std::uint32_t, std::uint32_t* count) override {
    *count = 0;
    return false;
  }
  void CloseShared(Handle) override {}

  // HostProbes.
  std::uint32_t WriteRefusal(const std::string& name) override;
  std::uint64_t OpenFileLimit() override { return open_file_limit; }
  std::uint64_t OpenFiles() override;
  std::uint64_t MemoryLimit() override { return memory_limit; }

 private:
  struct OpenFile {
    std::string name;  // empty for a standard handle
    bool writing = false;
    std::size_t position = 0;
    bool standard = false;
  };
  struct Search {
    std::vector<std::string> names;
    std::size_t next = 0;
  };

  bool Injected(Op op, const std::string& target = std::string());
  Handle Fail(std::uint32_t code);
  // The calls' own work, for the fake's calls of each other, which count as no call.
  bool IdentityOf(const std::string& name, FileIdentity* id) const;
  FileKind KindOf(const std::string& name) const;
  bool StampOfEntry(const std::string& name, FileStamp* stamp);
  bool RealPathOf(const std::string& name, std::string* path);
  std::string HandleName(Handle handle) const;
  std::string Parent(const std::string& name) const;
  std::string Strip(const std::string& name) const;
  void Touch(const std::string& name, bool content = true);

  HostRules rules_;
  /// The whole name a name reaches through the symbolic links on its way, or "" when a link
  /// on the way leads nowhere or they loop.
  std::string Resolve(const std::string& name) const;

  std::map<std::string, std::string> links_;
  std::map<std::string, std::string> symlinks_;
  std::map<std::string, std::string> files_;
  struct Times {
    std::int64_t mtime = 0, ctime = 0;
  };
  std::map<std::string, Times> times_;
  std::int64_t clock_ = 1000;
  std::set<std::string> dirs_;
  std::set<std::string> read_only_;
  std::map<Handle, OpenFile> handles_;
  std::map<Handle, Search> searches_;
  std::map<Handle, std::string> locks_;
  std::map<Handle, bool> watches_;  // open watches: woken or not
  std::vector<WatchFolders> watch_covers_;
  Handle interrupt_watch_ = kInvalidHandle;
  Handle next_handle_ = 100;
  std::string stdout_;
  std::size_t stdin_position_ = 0;
  std::vector<std::uint32_t> stdout_writes_;
  std::vector<std::uint32_t> file_reads_;
  std::vector<std::uint32_t> file_writes_;
  std::uint32_t last_error_ = 0;
  int calls_[kOps] = {};
  struct Fault {
    int nth;
    std::uint32_t code;
    bool persistent;
  };
  std::map<int, Fault> faults_;
  std::vector<std::string> log_;
  std::vector<Hit> hits_;
};

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_FAKE_PLATFORM_H_
