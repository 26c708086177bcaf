// The platform on POSIX calls: file descriptors, directory reading, the folder watch (inotify),
// errno mapped to the program's failure codes in one table.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#endif

#include "failure_code.h"
#include "host_rules.h"
#include "platform/folder_search.h"
#include "platform/platform.h"
#include "site/stamp.h"

extern "C" char** environ;
#if !defined(__APPLE__)
extern "C" char __executable_start;  // the image's load address, set by the linker
#endif

namespace zoknit {

namespace {

int argc_saved = 0;
char** argv_saved = nullptr;

static_assert(kFifoWithoutReader == kOtherErrnoBase + ENXIO, "ENXIO has no code of its own");

struct ErrnoCode {
  int error;
  std::uint32_t code;
};

// errno to failure code; ENOENT is settled apart, by whether the parent directory exists.
const ErrnoCode kErrnoCodes[] = {
    {ENOTDIR, kPathNotFound},
    {EMFILE, kTooManyOpenFiles},
    {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EISDIR, kAccessDenied},
    {EBUSY, kSharingViolation},
    {ETXTBSY, kSharingViolation},
    {EROFS, kWriteProtect},
    {ENOSPC, kDiskFull},
    {EDQUOT, kDiskFull},
    {EEXIST, kAlreadyExists},
    {ENAMETOOLONG, kFileNameTooLong},
    {EPIPE, kNoData},
    {EIO, kIoDevice},
    {ELOOP, kCantResolve},
};

// Repeats a system call for as long as a signal interrupts it.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

bool IsDirectory(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory that holds `name`, trailing slashes aside: "a/b/" => "a", "x" => ".".
std::string ParentOf(const std::string& name) {
  std::string::size_type last = name.find_last_not_of('/');
  if (last == std::string::npos) return "/";
  std::string::size_type slash = name.rfind('/', last);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// True when a lookup in the folder finds a name only as its bytes are stored, with no folding
// of case or other forms: Linux file systems known to compare names byte for byte, the folder
// not marked to fold case (ext4, f2fs, tmpfs). Elsewhere the folder is read.
bool LooksUpExactly(int fd) {
#if defined(__linux__)
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case TMPFS_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case RAMFS_MAGIC:
      break;
    default:
      return false;
  }
  constexpr long kCasefold = 0x40000000;  // FS_CASEFOLD_FL, missing from older headers
  long flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return (flags & kCasefold) == 0;
  // A file system without the flags has no folder that folds case.
  return errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL;
#else
  (void)fd;
  return false;
#endif
}

// The matches of `wanted`, a name without wildcards, by a status call for each spelling of its
// ASCII letters in both cases, links not followed, so a dangling link is found as the folder
// holds it. False when that can't give the folder's own answer: a folder that may fold names,
// an error other than ENOENT, or two spellings reaching one file (a folder that folds case,
// or hard links, which a read tells apart).
bool LookUpMatches(int fd, std::string_view wanted, std::vector<std::string>* names) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (IsAsciiLetter(static_cast<unsigned char>(wanted[i]))) letters.push_back(i);
  }
  if (!LooksUpExactly(fd)) return false;
  std::string spelling(wanted);
  std::vector<std::pair<dev_t, ino_t>> found;
  const std::uint64_t spellings = std::uint64_t{1} << letters.size();
  for (std::uint64_t mask = 0; mask < spellings; ++mask) {
    for (std::size_t i = 0; i < letters.size(); ++i) {
      auto c = static_cast<unsigned char>(spelling[letters[i]]);
      spelling[letters[i]] = static_cast<char>((mask >> i & 1) ? (c & ~0x20u) : (c | 0x20u));
    }
    struct stat st;
    if (fstatat(fd, spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return false;
    }
    std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
    if (std::find(found.begin(), found.end(), id) != found.end()) return false;
    found.push_back(id);
    names->push_back(spelling);
  }
  return true;
}

}  // namespace

// A status call costs about as much as reading a few entries, and an entry takes about 32
// bytes of a folder's size (ext4 35, tmpfs 20, btrfs and XFS about that).
bool LookupsPay(std::size_t letters, std::uint64_t folder_size) {
  constexpr std::uint64_t kBytesPerLookup = 4 * 32;
  if (letters >= 40) return false;
  return (std::uint64_t{1} << letters) <= folder_size / kBytesPerLookup;
}

bool FolderMatches(const std::string& folder, std::string_view wanted, FolderLook how,
                   std::vector<std::string>* names, int* error, FolderLook* used) {
  // Closed on every way out, also when memory runs out while the names are gathered. The
  // folder is opened for reading in either way, so one that can't be read fails as it is.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (dir == nullptr) {
    *error = errno;
    return false;
  }
  const int fd = dirfd(dir.get());
  std::size_t letters = 0;
  for (char c : wanted) letters += IsAsciiLetter(static_cast<unsigned char>(c)) ? 1 : 0;
  bool look_up = how != FolderLook::kRead && !wanted.empty() &&
                 wanted.find_first_of("*?") == std::string_view::npos && letters < 32;
  if (look_up && how == FolderLook::kAsItPays) {
    struct stat st;
    look_up = fstat(fd, &st) == 0 && LookupsPay(letters, static_cast<std::uint64_t>(st.st_size));
  }
  if (look_up && LookUpMatches(fd, wanted, names)) {
    if (used != nullptr) *used = FolderLook::kLookUp;
    return true;
  }
  names->clear();
  while (struct dirent* entry = readdir(dir.get())) {
    std::string_view entry_name = entry->d_name;
    if (MatchesPattern(wanted, entry_name)) names->emplace_back(entry_name);
  }
  if (used != nullptr) *used = FolderLook::kRead;
  return true;
}

namespace {

struct Search {
  std::vector<std::string> names;
  std::size_t next = 0;
};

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

class PosixPlatform : public Platform {
 public:
  PosixPlatform() {
    // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the
    // process, so the run ends through its failure report.
    signal(SIGPIPE, SIG_IGN);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) standard_[fd] = st;
    }
  }

  Handle OpenRead(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL);
    int fd = RetryOnInterrupt([&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return FailErrno(errno, name);
    // POSIX opens a directory for reading: refuse it here, whatever the name was before.
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) return CloseAndFail(fd, kAccessDenied, EISDIR);
    if (known && HeldByStandardHandle(st, /*writing=*/false)) {
      return CloseAndFail(fd, kSharingViolation, EWOULDBLOCK);
    }
    if (SharesRules(known, st) && !Lock(fd, LOCK_SH)) {
      return CloseAndFail(fd, kSharingViolation, EWOULDBLOCK);
    }
    if (known) Remember(fd, st);
    return fd;
  }

  // The file is emptied only once this run holds it alone, so that an open refused because
  // another run is writing or reading the file destroys nothing. The open does not wait at a
  // FIFO that nothing reads, which fails it (ENXIO) instead; the writes then wait as usual.
  Handle OpenWrite(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL);
    int fd = RetryOnInterrupt(
        [&] { return open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666); });
    if (fd < 0) return FailErrno(errno, name);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      int error = errno;
      return CloseAndFail(fd, MapErrno(error), error);
    }
    // The lock comes before the status, so that the size seen is the one of the file held:
    // a run that wrote the file and let it go just before would otherwise leave its bytes
    // behind a shorter output. A device or a FIFO is then let go again (see SharesRules).
    const bool refused = !Lock(fd, LOCK_EX);
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (SharesRules(known, st)) {
      if (refused || (known && HeldByStandardHandle(st, /*writing=*/true))) {
        return CloseAndFail(fd, kSharingViolation, EWOULDBLOCK);
      }
    } else if (!refused) {
      Unlock(fd);
    }
    // Only a regular file with bytes in it is emptied: a FIFO or a device has nothing to
    // empty, and truncating a file just created would cost a journal transaction for nothing.
    if (known && S_ISREG(st.st_mode) && st.st_size != 0) {
      if (RetryOnInterrupt([&] { return ftruncate(fd, 0); }) != 0) {
        int error = errno;
        return CloseAndFail(fd, MapErrno(error), error);
      }
      st.st_size = 0;
    }
    if (known) Remember(fd, st);
    return fd;
  }

  // O_EXCL with O_CREAT opens no name that exists, not even a symbolic link; O_NOFOLLOW says so
  // once more. The file is new and this run's alone: it takes no lock.
  Handle CreateNew(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL);
    int fd = RetryOnInterrupt([&] {
      return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0) return FailErrno(errno, name);
    return fd;
  }

  Handle StdHandle(StdStream which) override {
    return which == StdStream::kInput ? STDIN_FILENO : STDOUT_FILENO;
  }

  FileType GetFileType(Handle handle) override {
    struct stat st;
    if (!StatOf(handle, &st)) {
      Fail(MapErrno(errno), errno);
      return FileType::kUnknown;
    }
    if (S_ISCHR(st.st_mode)) return FileType::kChar;
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return FileType::kDisk;
    return FileType::kPipe;
  }

  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override {
    ssize_t n = RetryOnInterrupt([&] { return read(static_cast<int>(handle), buffer, size); });
    if (n < 0) {
      *count = 0;
      return FailBool(errno);
    }
    *count = static_cast<std::uint32_t>(n);
    return true;
  }

  // A descriptor that refuses bytes for now (EAGAIN: a non-blocking pipe that is full) is
  // waited on until it takes them again: that is no failure.
  bool Write(Handle handle, const char* data, std::uint32_t size, std::uint32_t* count) override {
    const int fd = static_cast<int>(handle);
    for (;;) {
      ssize_t n = RetryOnInterrupt([&] { return write(fd, data, size); });
      if (n >= 0) {
        *count = static_cast<std::uint32_t>(n);
        return true;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      struct pollfd ready = {fd, POLLOUT, 0};
      if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) break;
    }
    *count = 0;
    return FailBool(errno);
  }

  bool Close(Handle handle) override {
    if (static_cast<int>(handle) == opened_.fd) opened_.fd = -1;
    // A close interrupted by a signal has released the descriptor on Linux: never retry it.
    if (close(static_cast<int>(handle)) != 0 && errno != EINTR) return FailBool(errno);
    return true;
  }

  std::uint32_t LastError() override { return last_code_; }

  bool DirExists(const std::string& name) override { return !HasNul(name) && IsDirectory(name); }

  FileKind GetFileKind(const std::string& name) override {
    struct stat st;
    if (HasNul(name) || stat(name.c_str(), &st) != 0) return FileKind::kNone;
    return KindOf(st);
  }

  bool MkDir(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    if (mkdir(name.c_str(), 0777) == 0) return true;
    FailErrno(errno, name);
    return false;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    FailErrno(errno, to);
    return false;
  }

  bool RemoveFile(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    if (unlink(name.c_str()) == 0) return true;
    FailErrno(errno, name);
    return false;
  }

  bool RemoveFolder(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    if (rmdir(name.c_str()) == 0) return true;
    FailErrno(errno, name);
    return false;
  }

  bool ChangeDirectory(const std::string& folder) override {
    if (HasNul(folder)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    if (chdir(folder.c_str()) == 0) return true;
    FailErrno(errno, folder);
    return false;
  }

  // flock, not the sharing rules' locks: the lock file is opened by nothing else.
  Handle LockFile(const std::string& name, bool wait) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL);
    int fd = RetryOnInterrupt(
        [&] { return open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666); });
    if (fd < 0) return FailErrno(errno, name);
    int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
    if (RetryOnInterrupt([&] { return flock(fd, operation); }) != 0) {
      int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return Fail(kSharingViolation, error);
      return Fail(MapErrno(error), error);
    }
    return fd;
  }

  bool SameFile(const std::string& a, const std::string& b) override {
    if (HasNul(a) || HasNul(b)) return false;
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }

  bool NameIdentity(const std::string& name, FileIdentity* id) override {
    struct stat st;
    if (HasNul(name) || stat(name.c_str(), &st) != 0) return false;
    *id = IdentityOf(st);
    return true;
  }

  bool HandleIdentity(Handle handle, FileIdentity* id) override {
    struct stat st;
    if (!StatOf(handle, &st)) return FailBool(errno);
    *id = IdentityOf(st);
    return true;
  }

  bool LinkTarget(const std::string& name, std::string* target) override {
    struct stat st;
    if (HasNul(name) || lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string text(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
      ssize_t n = readlink(name.c_str(), text.data(), text.size());
      if (n < 0) return false;
      if (static_cast<std::size_t>(n) < text.size()) {
        text.resize(static_cast<std::size_t>(n));
        *target = std::move(text);
        return true;
      }
      text.resize(text.size() * 2);  // the link grew since its status
    }
  }

  bool IsDescriptorLink(const std::string& name) override {
#if defined(__linux__)
    // Every link in /proc is made by the kernel; /proc/self/fd/N leads to the descriptor's
    // file, which may be a pipe or a file removed since, whatever the link's text.
    struct stat st;
    if (HasNul(name) || lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::string folder = DirectoryPart(name, kPosixRules);
    struct statfs fs;
    return statfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 &&
           fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)name;
    return false;
#endif
  }

  Handle OpenDescriptorFile(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL);
    int fd = RetryOnInterrupt(
        [&] { return open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK); });
    if (fd < 0) return FailErrno(errno, name);
    const int flags = fcntl(fd, F_GETFL);
    struct stat st;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(fd, &st) != 0 ||
        (S_ISREG(st.st_mode) && RetryOnInterrupt([&] { return ftruncate(fd, 0); }) != 0)) {
      int error = errno;
      return CloseAndFail(fd, MapErrno(error), error);
    }
    return fd;
  }

  // LinkTarget tells every link a name leads through.
  bool FinalName(const std::string&, std::string*) override { return false; }

  // The entry's type from the listing where the file system gives it, so a folder of plain
  // files costs no status call a file; a link, or an entry of unknown type, is asked.
  bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) override {
    entries->clear();
    if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(name.c_str()), closedir);
    if (dir == nullptr) return FailErrno(errno, name) != kInvalidHandle;
    const int fd = dirfd(dir.get());
    for (;;) {
      errno = 0;
      const struct dirent* entry = readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return FailBool(errno);
        return true;
      }
      std::string_view entry_name = entry->d_name;
      if (entry_name == "." || entry_name == "..") continue;
      FolderEntry found;
      found.name.assign(entry_name);
      struct stat st;
      bool link = entry->d_type == DT_LNK;
      switch (entry->d_type) {
        case DT_REG: found.kind = FileKind::kFile; break;
        case DT_DIR: found.kind = FileKind::kDirectory; break;
        case DT_FIFO: found.kind = FileKind::kFifo; break;
        case DT_LNK: break;
        case DT_UNKNOWN:
          if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
          link = S_ISLNK(st.st_mode);
          found.kind = KindOf(st);
          break;
        default: found.kind = FileKind::kOther; break;
      }
      if (link) {
        found.is_link = true;
        found.kind = fstatat(fd, entry->d_name, &st, 0) == 0 ? KindOf(st) : FileKind::kNone;
      }
      entries->push_back(std::move(found));
    }
  }

  Handle FindFirst(const std::string& pattern, std::string* name) override {
    if (HasNul(pattern)) return Fail(kInvalidName, EINVAL);
    PatternParts parts = SplitPattern(pattern, kPosixRules);
    std::string directory = parts.directory.empty() ? "." : std::string(parts.directory);
    std::string_view wanted = parts.name;
    auto search = std::make_unique<Search>();
    int e = 0;
    if (!FolderMatches(directory, wanted, FolderLook::kAsItPays, &search->names, &e)) {
      if (e == ENOENT || e == ENOTDIR) return Fail(kPathNotFound, e);
      if (e == EACCES || e == EPERM) return Fail(kAccessDenied, e);
      return Fail(MapErrno(e), e);
    }
    if (search->names.empty()) return Fail(kFileNotFound, ENOENT);
    std::sort(search->names.begin(), search->names.end(),
              [](const std::string& x, const std::string& y) { return SearchOrderLess(x, y); });
    *name = search->names[0];
    search->next = 1;
    for (std::size_t i = 0; i < searches_.size(); ++i) {
      if (!searches_[i]) {
        searches_[i] = std::move(search);
        return static_cast<Handle>(i);
      }
    }
    searches_.push_back(std::move(search));
    return static_cast<Handle>(searches_.size() - 1);
  }

  bool FindNext(Handle handle, std::string* name) override {
    Search* search = Lookup(handle);
    if (search == nullptr || search->next >= search->names.size()) {
      Fail(kNoMoreFiles, ENOENT);
      return false;
    }
    *name = search->names[search->next++];
    return true;
  }

  void FindClose(Handle handle) override {
    if (Lookup(handle) != nullptr) searches_[static_cast<std::size_t>(handle)].reset();
  }

  std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) override {
    int error = code == last_code_ ? last_errno_ : ErrnoOf(code);
    if (error == 0 || capacity == 0) return 0;
    const char* text = strerror(error);
    std::size_t length = std::strlen(text);
    if (length >= capacity) return 0;
    std::memcpy(buffer, text, length);
    return length;
  }

  bool NamesEqual(std::string_view a, std::string_view b) override {
    return EqualsIgnoringAsciiCase(a, b);
  }

  std::optional<std::string> NameKey(std::string_view name) override {
    return SameNameKey(name, kPosixRules);
  }

  // The hash of SameNameKey(name), without building it.
  bool NameHash(std::string_view name, std::uint64_t* hash) override {
    *hash = HashKey(name, /*fold_ascii=*/true);
    return true;
  }

  std::size_t ProgramPath(char* buffer, std::size_t capacity) override {
    if (capacity == 0) return 0;
#if defined(__APPLE__)
    uint32_t size = static_cast<uint32_t>(capacity);
    if (_NSGetExecutablePath(buffer, &size) != 0) return std::max<std::size_t>(size, capacity);
    return std::strlen(buffer);
#else
    // readlink cuts the path at `capacity` bytes without a word: a full buffer did not fit.
    // A path the kernel can't give (over 4096 bytes: ENAMETOOLONG) fails the call.
    ssize_t n = readlink("/proc/self/exe", buffer, capacity);
    if (n < 0) {
      FailBool(errno);
      return 0;
    }
    return static_cast<std::size_t>(n);
#endif
  }

  // /proc/self/maps names the file of every mapping whatever its path's length, where
  // /proc/self/exe fails past 4096 bytes: the name part of the line whose range holds the
  // program's image, read in blocks into the stack.
  std::size_t ProgramFileName(char* buffer, std::size_t capacity) override {
#if defined(__APPLE__)
    (void)buffer;
    (void)capacity;
    return 0;
#else
    int fd = RetryOnInterrupt([] { return open("/proc/self/maps", O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return 0;
    const auto image = reinterpret_cast<std::uintptr_t>(&__executable_start);
    char block[4096];
    char head[64];  // the line's "start-end" and a little more
    std::size_t head_length = 0;
    std::size_t length = 0;  // of the name after the line's last "/"
    bool named = false;      // a "/" was seen on this line
    std::size_t found = 0;
    for (;;) {
      ssize_t n = RetryOnInterrupt([&] { return read(fd, block, sizeof block); });
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        char c = block[i];
        if (c != '\n') {
          if (head_length < sizeof head - 1) head[head_length++] = c;
          if (c == '/') {
            named = true;
            length = 0;
          } else if (named && length < capacity) {
            buffer[length++] = c;
          }
          continue;
        }
        head[head_length] = '\0';
        char* dash = nullptr;
        std::uintptr_t start = std::strtoull(head, &dash, 16);
        std::uintptr_t end = *dash == '-' ? std::strtoull(dash + 1, nullptr, 16) : 0;
        if (named && start <= image && image < end) {
          found = length;
          break;
        }
        head_length = 0;
        length = 0;
        named = false;
      }
      if (found != 0) break;
    }
    close(fd);
    return found;
#endif
  }

  CommandLine ReadCommandLine() override {
    CommandLine line;
    for (int i = 0; i < argc_saved; ++i) line.args.emplace_back(argv_saved[i]);
    return line;
  }

  std::uint32_t CodeOffset(const void* address) override {
#if defined(__APPLE__)
    auto base = reinterpret_cast<std::uintptr_t>(_dyld_get_image_header(0));
#else
    auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
#endif
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base);
  }

  const HostRules& Rules() override { return kPosixRules; }

  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(getpid()); }

  bool CurrentDirectory(std::string* folder) override {
    std::string buffer(256, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return FailBool(errno);
      buffer.resize(buffer.size() * 2);  // the path is longer than the buffer
    }
    buffer.resize(std::strlen(buffer.c_str()));
    *folder = std::move(buffer);
    return true;
  }

  bool GetEnvironment(const char* name, std::string* value) override {
    const char* text = std::getenv(name);
    if (text == nullptr) return false;
    *value = text;
    return true;
  }

  // POSIX names are bytes; a name that is UTF-8 is the text it reads as.
  bool NameToUtf8(std::string_view name, std::string* text) override {
    text->assign(name);
    return true;
  }

  bool NameFromUtf8(std::string_view text, std::string* name) override {
    name->assign(text);
    return true;
  }

  bool RegularFileSize(Handle handle, std::uint64_t* size) override {
    struct stat st;
    if (!StatOf(handle, &st) || !S_ISREG(st.st_mode)) return false;
    *size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  // Asked with the effective ids, as the open checks them; a folder needs search and write
  // permission for a new entry. Root passes nearly every check, but not an immutable file or a
  // read-only file system.
  std::uint32_t WriteRefusal(const std::string& name) override {
    struct stat st;
    if (HasNul(name) || stat(name.c_str(), &st) != 0) return 0;
    // The current folder, removed while the process is in it, takes no new entry (ENOENT),
    // though it is still there to stat: no link to it is left, and getcwd finds no path.
    if (S_ISDIR(st.st_mode) && st.st_nlink == 0) {
      char path[256];
      if (getcwd(path, sizeof path) == nullptr && errno == ENOENT) return kFileNotFound;
    }
    int mode = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    if (faccessat(AT_FDCWD, name.c_str(), mode, AT_EACCESS) == 0) {
      return HeldByStandardHandle(st, /*writing=*/true) ? std::uint32_t{kSharingViolation} : 0;
    }
    int error = errno;
    return error == EACCES || error == EPERM || error == EROFS ? MapErrno(error) : 0;
  }

  std::uint64_t OpenFileLimit() override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::uint64_t>(limit.rlim_cur);
  }

  // An open takes the lowest free descriptor number and fails once none is left below the
  // limit, so a descriptor numbered at or above the limit (handed down from a process with a
  // higher one) takes no place from the run: only those below it count.
  std::uint64_t OpenFiles() override {
    struct rlimit limit;
    std::uint64_t end = 65536;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      end = static_cast<std::uint64_t>(limit.rlim_cur);
    }
    // Linux lists them; the listing's own descriptor is among the entries.
    if (DIR* dir = opendir("/proc/self/fd")) {
      const auto own = static_cast<unsigned long long>(dirfd(dir));
      std::uint64_t open = 0;
      while (const struct dirent* entry = readdir(dir)) {
        char* last = nullptr;
        unsigned long long fd = std::strtoull(entry->d_name, &last, 10);
        bool number = entry->d_name[0] != '.' && last != entry->d_name && *last == '\0';
        if (number && fd < end && fd != own) ++open;
      }
      closedir(dir);
      return open;
    }
    // Elsewhere each descriptor below the limit is asked; past the first 65,536 the scan would
    // cost more than any include chain that deep could need.
    end = std::min<std::uint64_t>(end, 65536);
    std::uint64_t open = 0;
    for (std::uint64_t fd = 0; fd < end; ++fd) open += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    return open;
  }

  // ulimit -v sets the address space, ulimit -d the data segment, which since Linux 4.7 holds
  // every private writable mapping too: a large block of the heap counts against both.
  std::uint64_t MemoryLimit() override {
    std::uint64_t lowest = 0;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
      struct rlimit limit;
      if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
      auto bytes = static_cast<std::uint64_t>(limit.rlim_cur);
      if (lowest == 0 || bytes < lowest) lowest = bytes;
    }
    return lowest;
  }

  void ForgetStandardOutput() override { standard_[STDOUT_FILENO].reset(); }

  bool StampOf(const std::string& name, FileStamp* stamp) override {
    *stamp = FileStamp();
    if (HasNul(name)) return FailBool(EINVAL);
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return FailBool(errno);
    StampFrom(st, stamp);
    return true;
  }

  // One status call an entry, from the folder's descriptor: no path is looked up again.
  bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) override {
    entries->clear();
    if (HasNul(folder)) return FailBool(EINVAL);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (dir == nullptr) return FailErrno(errno, folder) != kInvalidHandle;
    const int fd = dirfd(dir.get());
    for (;;) {
      errno = 0;
      const struct dirent* entry = readdir(dir.get());
      if (entry == nullptr) return errno == 0 || FailBool(errno);
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      NamedStamp& named = entries->emplace_back();
      named.name.assign(name);
      struct stat st;
      if (fstatat(fd, entry->d_name, &st, 0) == 0) StampFrom(st, &named.stamp);
    }
  }

  bool HandlePath(Handle handle, std::string* path) override {
#if defined(__APPLE__)
    char buffer[PATH_MAX];
    if (fcntl(static_cast<int>(handle), F_GETPATH, buffer) != 0) return FailBool(errno);
    *path = buffer;
    return true;
#else
    // The kernel's own record of what the descriptor reads.
    return ReadLink("/proc/self/fd/" + std::to_string(handle), path);
#endif
  }

  // posix_spawn, not fork: the caller may have threads. Every pipe end is closed on exec, so
  // no other child holds a pipe open and each sees its end of the data; the child's own two
  // are set as its standard handles, which keeps them open.
  bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                    ChildProcess* child) override {
    if (HasNul(program)) return FailBool(EINVAL);
    int to_child[2], from_child[2];
    if (!Pipe(to_child)) return FailBool(errno);
    if (!Pipe(from_child)) {
      int error = errno;
      close(to_child[0]);
      close(to_child[1]);
      return FailBool(error);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    pid_t pid = 0;
    if (error == 0) {
      error = posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
      if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
      if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
    }
    close(to_child[0]);
    close(from_child[1]);
    if (error != 0) {
      close(to_child[1]);
      close(from_child[0]);
      return FailBool(error);
    }
    child->id = pid;
    child->input = to_child[1];
    child->output = from_child[0];
    return true;
  }

  bool WaitProcess(const ChildProcess& child, int* status) override {
    int result = 0;
    if (RetryOnInterrupt([&] { return waitpid(static_cast<pid_t>(child.id), &result, 0); }) < 0) {
      return FailBool(errno);
    }
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result);
    return true;
  }

  void KillProcess(const ChildProcess& child) override {
    kill(static_cast<pid_t>(child.id), SIGKILL);
  }

  // The signal comes when the thread that started this process ends: the program starts its
  // workers from its main thread, which lives as long as it does. A parent that ended before
  // the call leaves this process to the end of its input.
  void EndWithParent() override {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  }

  bool RealPath(const std::string& name, std::string* path) override {
    if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
    std::unique_ptr<char, void (*)(void*)> real(realpath(name.c_str(), nullptr), std::free);
    if (real == nullptr) return FailErrno(errno, name) != kInvalidHandle;
    path->assign(real.get());
    return true;
  }

#if defined(__linux__)
  Handle StartWatch(const WatchFolders& folders) override {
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

  bool ChangeWatch(Handle handle, const WatchFolders& folders) override {
    Watch* watch = FindWatch(handle);
    return watch != nullptr ? Cover(watch, folders) : FailBool(EBADF);
  }

  WatchResult ReadWatch(Handle handle, std::vector<std::string>* changed, int timeout_ms) override {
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

  void WakeWatch(Handle handle) override {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    auto found = watches_.find(handle);
    if (found == watches_.end()) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(found->second->wake[1], &byte, 1);
  }
#else
  // No other POSIX host has a watch here yet: the calls fail, and a caller says so.
  Handle StartWatch(const WatchFolders&) override { return Fail(MapErrno(ENOSYS), ENOSYS); }
  bool ChangeWatch(Handle, const WatchFolders&) override { return FailBool(ENOSYS); }
  WatchResult ReadWatch(Handle, std::vector<std::string>*, int) override {
    FailBool(ENOSYS);
    return WatchResult::kFailed;
  }
  void WakeWatch(Handle) override {}
#endif

  bool WakeWatchOnInterrupt(Handle handle) override {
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

  void StopWatch(Handle handle) override {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    Release(handle);
  }
  // No lock and no status kept: a build may replace the file meanwhile, and this runs on a
  // thread of its own. O_NONBLOCK keeps the open from waiting at a FIFO that nothing writes.
  Handle OpenShared(const std::string& name, SharedFile* file) override {
    *file = SharedFile{};
    if (HasNul(name)) return kInvalidHandle;
    int fd = RetryOnInterrupt(
        [&] { return open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (fd < 0) return kInvalidHandle;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return kInvalidHandle;
    }
    file->kind = S_ISREG(st.st_mode)   ? FileKind::kFile
                 : S_ISDIR(st.st_mode) ? FileKind::kDirectory
                 : S_ISFIFO(st.st_mode) ? FileKind::kFifo
                                        : FileKind::kOther;
    file->size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    const struct timespec& modified = st.st_mtimespec;
#else
    const struct timespec& modified = st.st_mtim;
#endif
    file->modified_ns = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    std::unique_ptr<char, void (*)(void*)> real(realpath(name.c_str(), nullptr), std::free);
    if (real != nullptr) file->real_path.assign(real.get());
    if (file->kind != FileKind::kFile) {
      close(fd);
      return kInvalidHandle;
    }
    return fd;
  }

  bool ReadShared(Handle handle, std::uint64_t offset, char* buffer, std::uint32_t size,
                  std::uint32_t* count) override {
    ssize_t n = RetryOnInterrupt(
        [&] { return pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset)); });
    *count = n < 0 ? 0 : static_cast<std::uint32_t>(n);
    return n >= 0;
  }

  void CloseShared(Handle handle) override { close(static_cast<int>(handle)); }

 private:
  Watch* FindWatch(Handle handle) {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    auto found = watches_.find(handle);
    return found == watches_.end() ? nullptr : found->second.get();
  }

  // Called with watches_mutex_ held. The signals go back to what they were before the wake
  // pipe closes, so no handler writes into a closed descriptor (or one reused).
  void Release(Handle handle) {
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
  bool Cover(Watch* watch, const WatchFolders& folders) {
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
  static bool Missing(int error) { return error == ENOENT || error == ENOTDIR || error == EACCES; }

  // Watches a folder and every folder below it. Each folder is watched before it is read, so
  // that what is made in it meanwhile shows either in the listing or as an event; with
  // `changed`, everything found is reported (a folder just made may already hold files).
  bool AddTree(Watch* watch, const std::string& top, bool root, std::vector<std::string>* changed) {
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
  static void DropBelow(Watch* watch, const std::string& folder) {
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
  bool TakeEvents(Watch* watch, std::vector<std::string>* changed, bool* overflow, bool* lost) {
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

  void TakeEvent(Watch* watch, const struct inotify_event& event, std::vector<std::string>* changed,
                 bool* overflow, bool* lost) {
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

  static std::uint32_t MapErrno(int error) {
    for (const ErrnoCode& entry : kErrnoCodes) {
      if (entry.error == error) return entry.code;
    }
    if (error == ENOENT) return kFileNotFound;
    return kOtherErrnoBase + static_cast<std::uint32_t>(error);
  }

  static int ErrnoOf(std::uint32_t code) {
    if (code == kFileNotFound || code == kPathNotFound) return ENOENT;
    for (const ErrnoCode& entry : kErrnoCodes) {
      if (entry.code == code) return entry.error;
    }
    if (code > kOtherErrnoBase) return static_cast<int>(code - kOtherErrnoBase);
    return 0;
  }

  Handle Fail(std::uint32_t code, int error) {
    last_code_ = code;
    last_errno_ = error;
    return kInvalidHandle;
  }

  Handle CloseAndFail(int fd, std::uint32_t code, int error) {
    close(fd);
    return Fail(code, error);
  }

  // Windows' sharing rules between runs, by advisory locks taken without waiting: a shared
  // lock for an open for reading, an exclusive one for writing. A flock belongs to the open
  // file, so a file opened twice for reading in one run (a page that includes itself) holds
  // two shared locks. False when another open holds the file in a way that excludes this one;
  // a file system without locks enforces no rules. Only regular files take part: a device or
  // a FIFO (/dev/null, /dev/full, a named pipe) is one object for every process on the
  // machine, and a lock on it would refuse runs that have nothing else in common.
  static bool SharesRules(bool known, const struct stat& st) {
    return !known || S_ISREG(st.st_mode);
  }

  // The regular files that the standard handles go to count as held open by this run, as the
  // redirections' handles do on Windows: standard input's for reading, so that it may be read
  // again but not written; standard output's and standard error's for writing, so that no
  // other open of them is shared, and the console's bytes and a page's never land in one file.
  bool HeldByStandardHandle(const struct stat& st, bool writing) const {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const std::optional<struct stat>& held = standard_[fd];
      if (!held || held->st_dev != st.st_dev || held->st_ino != st.st_ino) continue;
      if (writing || fd != STDIN_FILENO) return true;
    }
    return false;
  }

  static FileKind KindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return FileKind::kFile;
    if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
    if (S_ISFIFO(st.st_mode)) return FileKind::kFifo;
    return FileKind::kOther;
  }

  static FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0,
                        static_cast<std::uint64_t>(st.st_ino)};
  }

  static bool Pipe(int ends[2]) {
    if (pipe(ends) != 0) return false;
    for (int i = 0; i < 2; ++i) fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    return true;
  }

  static void StampFrom(const struct stat& st, FileStamp* stamp) {
    stamp->kind = KindOf(st);
    stamp->size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    stamp->mtime_ns = Nanoseconds(st.st_mtimespec);
    stamp->ctime_ns = Nanoseconds(st.st_ctimespec);
#else
    stamp->mtime_ns = Nanoseconds(st.st_mtim);
    stamp->ctime_ns = Nanoseconds(st.st_ctim);
#endif
    stamp->id = IdentityOf(st);
  }

  static std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }

  // The text of a symbolic link, however long.
  bool ReadLink(const std::string& name, std::string* target) {
    std::string text(256, '\0');
    for (;;) {
      ssize_t n = readlink(name.c_str(), text.data(), text.size());
      if (n < 0) return FailBool(errno);
      if (static_cast<std::size_t>(n) < text.size()) {
        text.resize(static_cast<std::size_t>(n));
        *target = std::move(text);
        return true;
      }
      text.resize(text.size() * 2);
    }
  }

  static bool Lock(int fd, int operation) {
    if (RetryOnInterrupt([&] { return flock(fd, operation | LOCK_NB); }) == 0) return true;
    return errno != EWOULDBLOCK;
  }

  static void Unlock(int fd) {
    RetryOnInterrupt([&] { return flock(fd, LOCK_UN); });
  }

  bool FailBool(int error) {
    Fail(MapErrno(error), error);
    return false;
  }

  Handle FailErrno(int error, const std::string& name) {
    if (error == ENOENT)
      return Fail(IsDirectory(ParentOf(name)) ? kFileNotFound : kPathNotFound, error);
    return Fail(MapErrno(error), error);
  }

  Search* Lookup(Handle handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= searches_.size()) return nullptr;
    return searches_[static_cast<std::size_t>(handle)].get();
  }

  // The status that this thread's last open took of its file anyway. What is asked of a file
  // right after its open (its type, its size) is answered from it; the size is only a hint to
  // the caller.
  struct Opened {
    int fd;
    struct stat st;
  };
  void Remember(int fd, const struct stat& st) { opened_ = Opened{fd, st}; }
  bool StatOf(Handle handle, struct stat* st) {
    const int fd = static_cast<int>(handle);
    if (fd == opened_.fd) {
      *st = opened_.st;
      return true;
    }
    return fstat(fd, st) == 0;
  }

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

}  // namespace

void SetProcessArguments(int argc, char** argv) {
  argc_saved = argc;
  argv_saved = argv;
}

Platform& NativePlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace zoknit
