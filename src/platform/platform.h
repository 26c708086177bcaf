// The system seam: every operating-system service the program uses, one method each.
// Methods return results; a failed call leaves the program's failure code in LastError().
// Nothing above this interface includes a system header or sees errno / GetLastError().
#ifndef ZOKNIT_PLATFORM_PLATFORM_H_
#define ZOKNIT_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_rules.h"

namespace zoknit {

/// An open file, standard handle or directory search; kInvalidHandle when none.
using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1;

enum class FileType { kUnknown, kDisk, kChar, kPipe };
/// What a name stands for, asked without opening it: nothing (or nothing that can be asked
/// about), a file, a directory, a FIFO (a named pipe), or another kind (a device, a socket).
enum class FileKind { kNone, kFile, kDirectory, kFifo, kOther };
enum class StdStream { kInput, kOutput };

class HostProbes;   // platform/probes.h
struct FileStamp;   // site/stamp.h
struct NamedStamp;  // site/stamp.h

/// One entry of a folder's listing. `kind` is what the entry leads to, links followed: kNone
/// for a link that leads nowhere (or nothing that can be asked about).
struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::kNone;
  bool is_link = false;  ///< a symbolic link (Windows: a symbolic link or a junction)
};

/// What a wait on a watch saw: changes by name; changes too many to name (every watched file
/// may have changed); a watched folder itself removed or moved away (the same); nothing within
/// the time; a wake (WakeWatch, Ctrl-C, SIGTERM); a failure (LastError).
enum class WatchResult { kChanged, kOverflow, kLost, kTimeout, kStopped, kFailed };

/// The folders a watch covers.
struct WatchFolders {
  std::vector<std::string> trees;   ///< watched whole, every change reported by its name
  std::vector<std::string> guards;  ///< only their own removal or move counts (kLost)
  bool operator==(const WatchFolders& other) const {
    return trees == other.trees && guards == other.guards;
  }
};

/// What OpenShared found at a name.
struct SharedFile {
  FileKind kind = FileKind::kNone;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  ///< the last write, in nanoseconds since 1970 (UTC)
  std::string real_path;         ///< the whole path, links resolved; empty when unknown
};

/// The command line as the host hands it over: one string (Windows) or a split list.
struct CommandLine {
  bool whole = false;
  std::string line;
  std::vector<std::string> args;  ///< args[0] is the program's own name
};

/// A process this one started, with a pipe to its standard input and one from its standard
/// output (read and written with Read, Write and Close).
struct ChildProcess {
  std::intptr_t id = 0;            ///< POSIX the process id, Windows the process's handle
  Handle input = kInvalidHandle;   ///< what is written here the child reads
  Handle output = kInvalidHandle;  ///< what the child writes is read here
};

/// The system's services. As the stamps (StampOf, StampFolder), ListFolder, GetFileKind,
/// OpenRead, Read, Close and LastError may run on many threads at once, each thread on handles
/// of its own.
class Platform {
 public:
  virtual ~Platform() = default;

  /// Opens an existing file for reading, shared for reading.
  virtual Handle OpenRead(const std::string& name) = 0;
  /// Creates or empties a file and opens it for writing, shared for reading.
  virtual Handle OpenWrite(const std::string& name) = 0;
  /// Creates a file that does not exist yet and opens it for writing, shared for reading. A
  /// name that exists, a symbolic link or a FIFO too, is never opened: kAlreadyExists.
  virtual Handle CreateNew(const std::string& name) = 0;
  virtual Handle StdHandle(StdStream which) = 0;
  /// kUnknown when the type can't be told or the call fails.
  virtual FileType GetFileType(Handle handle) = 0;
  /// Reads up to `size` bytes; *count 0 at the end of the data.
  virtual bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) = 0;
  /// Writes up to `size` bytes; *count may be less than size.
  virtual bool Write(Handle handle, const char* data, std::uint32_t size,
                     std::uint32_t* count) = 0;
  virtual bool Close(Handle handle) = 0;
  /// The failure code of the last failed call on the calling thread.
  virtual std::uint32_t LastError() = 0;

  /// True when the entry exists and is a directory.
  virtual bool DirExists(const std::string& name) = 0;
  /// The kind of the entry a name reaches (links followed), by a status call: nothing is opened.
  virtual FileKind GetFileKind(const std::string& name) = 0;
  /// Creates one directory, never its parents.
  virtual bool MkDir(const std::string& name) = 0;
  /// Gives a file another name, replacing a file of that name: the swap is whole, so a reader
  /// sees the old file or the new one, never a part. A reader that holds the old one open
  /// keeps it (Windows moves it aside first, so the name has no file for a moment).
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  /// Deletes a file.
  virtual bool RemoveFile(const std::string& name) = 0;
  /// Deletes a folder that is empty; one that holds anything stays (false).
  virtual bool RemoveFolder(const std::string& name) = 0;
  /// Makes `folder` the process's current folder.
  virtual bool ChangeDirectory(const std::string& folder) = 0;
  /// Opens `name`, created when missing, and takes its one exclusive lock, which ends with
  /// Close or with the process; a lock held elsewhere is waited for, or with `wait` false
  /// fails at once with kSharingViolation.
  virtual Handle LockFile(const std::string& name, bool wait) = 0;
  /// True when both names exist and are the same file-system object.
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  /// The identity of the entry a name reaches (links followed), asked without reading it;
  /// false when there is none.
  virtual bool NameIdentity(const std::string& name, FileIdentity* id) = 0;
  /// The identity of the file an open handle reads, as NameIdentity gives it; false when none.
  virtual bool HandleIdentity(Handle handle, FileIdentity* id) = 0;
  /// The text of the symbolic link `name` into *target, the link itself not followed; false
  /// when it is none (or the host has none the program follows).
  virtual bool LinkTarget(const std::string& name, std::string* target) = 0;
  /// True when `name` is a symbolic link that the system makes for an open file (POSIX: one in
  /// /proc, as /proc/self/fd/1 is), which reaches that file whatever its text says.
  virtual bool IsDescriptorLink(const std::string& name) = 0;
  /// Opens for writing the file that such a link leads to, as a shell's redirection does: a
  /// regular file emptied, nothing created, outside the rules that share the standard handles'
  /// files (it may be one of them).
  virtual Handle OpenDescriptorFile(const std::string& name) = 0;
  /// The whole name of the file that `name` reaches into *file where the host resolves it to
  /// another that LinkTarget can't tell (Windows: through a symbolic link, a junction or, under
  /// Wine, a link of the system beneath); false when it reaches itself or nothing.
  virtual bool FinalName(const std::string& name, std::string* file) = 0;

  /// The entries of a folder but "." and "..", in no order, into *entries; false when the
  /// folder can't be read.
  virtual bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) = 0;

  /// Starts a search for a pattern; the first entry's name goes to *name.
  virtual Handle FindFirst(const std::string& pattern, std::string* name) = 0;
  /// The next entry; false at the end or on failure.
  virtual bool FindNext(Handle search, std::string* name) = 0;
  virtual void FindClose(Handle search) = 0;
  /// The system's text for a failure code, untrimmed; empty when it has none or it exceeds
  /// `capacity - 1` bytes. Writes into `buffer` and returns the length, allocating nothing.
  virtual std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) = 0;

  /// Names equal under the host's rule for `Visited`.
  virtual bool NamesEqual(std::string_view a, std::string_view b) = 0;
  /// A key equal for every two names that NamesEqual finds equal; nullopt when unavailable.
  virtual std::optional<std::string> NameKey(std::string_view name) = 0;
  /// A hash of NameKey(name); false when there is no key.
  virtual bool NameHash(std::string_view name, std::uint64_t* hash) {
    std::optional<std::string> key = NameKey(name);
    if (!key) return false;
    *hash = HashKey(*key, /*fold_ascii=*/false);
    return true;
  }

  /// The full path of the running executable into `buffer`; returns its length. A length of
  /// `capacity` or more says that the path did not fit (the buffer then holds a part of it);
  /// 0 when the system can't give the path.
  virtual std::size_t ProgramPath(char* buffer, std::size_t capacity) = 0;
  /// The file-name part of that path, for when ProgramPath can't give the path (POSIX: longer
  /// than the system's limit), into `buffer`: its length, cut at `capacity`; 0 when unknown.
  /// Allocates nothing.
  virtual std::size_t ProgramFileName(char* buffer, std::size_t capacity) = 0;
  virtual CommandLine ReadCommandLine() = 0;
  /// Offset of a code address from the program image's load address.
  virtual std::uint32_t CodeOffset(const void* address) = 0;

  virtual const HostRules& Rules() = 0;

  /// A number that tells this process from every other one running now (its process id).
  virtual std::uint32_t ProcessId() = 0;
  /// The current folder as a whole path into *folder; false when the system can't tell.
  virtual bool CurrentDirectory(std::string* folder) = 0;
  /// The value of an environment variable into *value; false when it is not set.
  virtual bool GetEnvironment(const char* name, std::string* value) = 0;
  /// The name as UTF-8 text into *text, as reports for other programs carry names: Windows
  /// converts it from the ANSI code page, in which the system reads a name's bytes; POSIX takes
  /// the bytes as they are. False when the bytes are no text of the code page.
  virtual bool NameToUtf8(std::string_view name, std::string* text) = 0;
  /// The name whose UTF-8 text is `text` (as a description file writes names) into *name, the
  /// other way of NameToUtf8: Windows converts it to the ANSI code page, exactly or not at all;
  /// POSIX takes the bytes as they are. False when the code page can't write it.
  virtual bool NameFromUtf8(std::string_view text, std::string* name) = 0;
  /// True when the handle is a regular disk file (POSIX: a regular file; Windows:
  /// FILE_TYPE_DISK), with its size at this moment in *size: the file may grow or shrink.
  virtual bool RegularFileSize(Handle handle, std::uint64_t* size) = 0;

  /// Takes the file that standard output goes to out of the sharing rules: for a program
  /// whose own output is no file of the runs it predicts or makes.
  virtual void ForgetStandardOutput() = 0;
  /// Gives the memory that the program freed back to the system where the allocator keeps it:
  /// for a process that waits long after a large piece of work.
  virtual void ReturnFreeMemory() = 0;
  /// What a prediction asks of the host about the run it predicts.
  virtual HostProbes& Probes() = 0;

  /// The stamp of the entry a name reaches (links followed), asked without opening it for
  /// reading (Windows: the change time, from an open that shares everything); false, with
  /// *stamp of kind kNone, when nothing of that name can be asked about.
  virtual bool StampOf(const std::string& name, FileStamp* stamp) = 0;
  /// The stamps of every entry of a folder but "." and "..", in no order, each as StampOf
  /// gives it (links followed; kNone for a link that leads nowhere), read a folder at a time
  /// where the host can (Windows: no open of each file); false when the folder can't be read.
  /// StampOf and StampFolder may run on many threads at once.
  virtual bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) = 0;
  /// The whole path of the file an open handle reads, links resolved; false when the host
  /// can't tell.
  virtual bool HandlePath(Handle handle, std::string* path) = 0;

  /// Starts a program (a whole name; no shell, no search) with `args`, args[0] its own name, in
  /// the current folder, its standard error this process's. Called from one thread at a time.
  virtual bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                            ChildProcess* child) = 0;
  /// Waits until the process has ended, releases it and gives its exit status (POSIX: 128 + N
  /// for an end by signal N).
  virtual bool WaitProcess(const ChildProcess& child, int* status) = 0;
  /// Ends the process at once; it is still waited for.
  virtual void KillProcess(const ChildProcess& child) = 0;
  /// Ends this process when the one that started it ends, also in the middle of its work,
  /// where the host can (Linux: the parent-death signal; Windows: StartProcess puts every child
  /// in a job that ends with its parent). Elsewhere a worker ends with its input.
  virtual void EndWithParent() = 0;
  /// The whole path a name reaches, links resolved; false when it reaches nothing.
  virtual bool RealPath(const std::string& name, std::string* path) = 0;
  /// Starts watching `folders` (links in the trees are not followed); a folder missing now is
  /// left out until a ChangeWatch finds it. Waiting on a watch uses no processor time.
  virtual Handle StartWatch(const WatchFolders& folders) = 0;
  /// Makes the watch cover `folders` from now on, keeping the watches it has of those it
  /// already covers, so nothing is missed between; missing folders are tried again.
  virtual bool ChangeWatch(Handle watch, const WatchFolders& folders) = 0;
  /// Waits up to `timeout_ms` (-1: without end) for changes and appends the whole names of
  /// what changed to *changed, a tree's name joined to the name below it with the host's
  /// separator; a folder's name may stand for anything below it. Folders made in a tree are
  /// watched too, and what they already hold is reported.
  virtual WatchResult ReadWatch(Handle watch, std::vector<std::string>* changed,
                                int timeout_ms) = 0;
  /// Makes every ReadWatch of the watch, one waiting now too, return kStopped; from any thread.
  virtual void WakeWatch(Handle watch) = 0;
  /// Ctrl-C and SIGTERM (Windows: Ctrl-C, Ctrl-Break, the console closed) wake the watch
  /// instead of ending the process, until StopWatch; one watch at a time.
  virtual bool WakeWatchOnInterrupt(Handle watch) = 0;
  /// Ends the watch: its folders, its wake and the interrupts it took are let go.
  virtual void StopWatch(Handle watch) = 0;
  // A server's reads, on a thread of its own: these three touch no state of the platform (nor
  // LastError), so they may run while the program's own thread calls the others.
  /// Opens a regular file for reading that others may still write, rename over and delete
  /// while it is open (a build replacing a page that is being sent), and says in *file what the
  /// name is; kInvalidHandle for anything else (a folder, nothing), *file still telling it.
  virtual Handle OpenShared(const std::string& name, SharedFile* file) = 0;
  /// Reads up to `size` bytes at `offset` of a file OpenShared opened; *count 0 at its end.
  virtual bool ReadShared(Handle handle, std::uint64_t offset, char* buffer, std::uint32_t size,
                          std::uint32_t* count) = 0;
  /// Closes what OpenShared opened.
  virtual void CloseShared(Handle handle) = 0;
};

/// The platform every part of the program calls.
Platform& Sys();
/// Replaces the current platform; returns the previous one.
Platform* SetPlatform(Platform* platform);
/// The real platform of the host this program is built for.
Platform& NativePlatform();
/// Hands the process's argument vector to the native platform (POSIX); ignored on Windows.
void SetProcessArguments(int argc, char** argv);

/// Swaps in another platform for the lifetime of the guard.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform* platform) : previous_(SetPlatform(platform)) {}
  ~ScopedPlatform() { SetPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_PLATFORM_H_
