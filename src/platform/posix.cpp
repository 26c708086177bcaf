// The platform on POSIX calls, its files and folders: opens, reads and writes on file
// descriptors, the sharing rules between runs by advisory locks, directory reading and the
// search, names and stamps, and errno mapped to the program's failure codes in one table.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include "failure_code.h"
#include "host_rules.h"
#include "platform/folder_search.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "site/stamp.h"

namespace zoknit {

namespace {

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

}  // namespace

PosixPlatform::PosixPlatform() {
  // A write to a pipe whose reader has gone then fails with EPIPE instead of ending the
  // process, so the run ends through its failure report.
  signal(SIGPIPE, SIG_IGN);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) standard_[fd] = st;
  }
}

Handle PosixPlatform::OpenRead(const std::string& name) {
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
Handle PosixPlatform::OpenWrite(const std::string& name) {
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
Handle PosixPlatform::CreateNew(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName, EINVAL);
  int fd = RetryOnInterrupt([&] {
    return open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (fd < 0) return FailErrno(errno, name);
  return fd;
}

Handle PosixPlatform::StdHandle(StdStream which) {
  return which == StdStream::kInput ? STDIN_FILENO : STDOUT_FILENO;
}

FileType PosixPlatform::GetFileType(Handle handle) {
  struct stat st;
  if (!StatOf(handle, &st)) {
    Fail(MapErrno(errno), errno);
    return FileType::kUnknown;
  }
  if (S_ISCHR(st.st_mode)) return FileType::kChar;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return FileType::kDisk;
  return FileType::kPipe;
}

bool PosixPlatform::Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) {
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
bool PosixPlatform::Write(Handle handle, const char* data, std::uint32_t size,
                          std::uint32_t* count) {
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

bool PosixPlatform::Close(Handle handle) {
  if (static_cast<int>(handle) == opened_.fd) opened_.fd = -1;
  // A close interrupted by a signal has released the descriptor on Linux: never retry it.
  if (close(static_cast<int>(handle)) != 0 && errno != EINTR) return FailBool(errno);
  return true;
}

bool PosixPlatform::DirExists(const std::string& name) {
  return !HasNul(name) && IsDirectory(name);
}

FileKind PosixPlatform::GetFileKind(const std::string& name) {
  struct stat st;
  if (HasNul(name) || stat(name.c_str(), &st) != 0) return FileKind::kNone;
  return KindOf(st);
}

bool PosixPlatform::MkDir(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
  if (mkdir(name.c_str(), 0777) == 0) return true;
  FailErrno(errno, name);
  return false;
}

bool PosixPlatform::Rename(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  FailErrno(errno, to);
  return false;
}

bool PosixPlatform::RemoveFile(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
  if (unlink(name.c_str()) == 0) return true;
  FailErrno(errno, name);
  return false;
}

bool PosixPlatform::RemoveFolder(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
  if (rmdir(name.c_str()) == 0) return true;
  FailErrno(errno, name);
  return false;
}

bool PosixPlatform::ChangeDirectory(const std::string& folder) {
  if (HasNul(folder)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
  if (chdir(folder.c_str()) == 0) return true;
  FailErrno(errno, folder);
  return false;
}

// flock, not the sharing rules' locks: the lock file is opened by nothing else.
Handle PosixPlatform::LockFile(const std::string& name, bool wait) {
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

bool PosixPlatform::SameFile(const std::string& a, const std::string& b) {
  if (HasNul(a) || HasNul(b)) return false;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool PosixPlatform::NameIdentity(const std::string& name, FileIdentity* id) {
  struct stat st;
  if (HasNul(name) || stat(name.c_str(), &st) != 0) return false;
  *id = IdentityOf(st);
  return true;
}

bool PosixPlatform::HandleIdentity(Handle handle, FileIdentity* id) {
  struct stat st;
  if (!StatOf(handle, &st)) return FailBool(errno);
  *id = IdentityOf(st);
  return true;
}

bool PosixPlatform::LinkTarget(const std::string& name, std::string* target) {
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

bool PosixPlatform::IsDescriptorLink(const std::string& name) {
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

Handle PosixPlatform::OpenDescriptorFile(const std::string& name) {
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
bool PosixPlatform::FinalName(const std::string&, std::string*) { return false; }

// The entry's type from the listing where the file system gives it, so a folder of plain
// files costs no status call a file; a link, or an entry of unknown type, is asked.
bool PosixPlatform::ListFolder(const std::string& name, std::vector<FolderEntry>* entries) {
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

Handle PosixPlatform::FindFirst(const std::string& pattern, std::string* name) {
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

bool PosixPlatform::FindNext(Handle handle, std::string* name) {
  Search* search = Lookup(handle);
  if (search == nullptr || search->next >= search->names.size()) {
    Fail(kNoMoreFiles, ENOENT);
    return false;
  }
  *name = search->names[search->next++];
  return true;
}

void PosixPlatform::FindClose(Handle handle) {
  if (Lookup(handle) != nullptr) searches_[static_cast<std::size_t>(handle)].reset();
}

std::size_t PosixPlatform::SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) {
  int error = code == last_code_ ? last_errno_ : ErrnoOf(code);
  if (error == 0 || capacity == 0) return 0;
  const char* text = strerror(error);
  std::size_t length = std::strlen(text);
  if (length >= capacity) return 0;
  std::memcpy(buffer, text, length);
  return length;
}

bool PosixPlatform::NamesEqual(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

std::optional<std::string> PosixPlatform::NameKey(std::string_view name) {
  return SameNameKey(name, kPosixRules);
}

// The hash of SameNameKey(name), without building it.
bool PosixPlatform::NameHash(std::string_view name, std::uint64_t* hash) {
  *hash = HashKey(name, /*fold_ascii=*/true);
  return true;
}

// POSIX names are bytes; a name that is UTF-8 is the text it reads as.
bool PosixPlatform::NameToUtf8(std::string_view name, std::string* text) {
  text->assign(name);
  return true;
}

bool PosixPlatform::NameFromUtf8(std::string_view text, std::string* name) {
  name->assign(text);
  return true;
}

bool PosixPlatform::RegularFileSize(Handle handle, std::uint64_t* size) {
  struct stat st;
  if (!StatOf(handle, &st) || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool PosixPlatform::StampOf(const std::string& name, FileStamp* stamp) {
  *stamp = FileStamp();
  if (HasNul(name)) return FailBool(EINVAL);
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return FailBool(errno);
  StampFrom(st, stamp);
  return true;
}

// One status call an entry, from the folder's descriptor: no path is looked up again.
bool PosixPlatform::StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) {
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

bool PosixPlatform::HandlePath(Handle handle, std::string* path) {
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

bool PosixPlatform::RealPath(const std::string& name, std::string* path) {
  if (HasNul(name)) return Fail(kInvalidName, EINVAL) != kInvalidHandle;
  std::unique_ptr<char, void (*)(void*)> real(realpath(name.c_str(), nullptr), std::free);
  if (real == nullptr) return FailErrno(errno, name) != kInvalidHandle;
  path->assign(real.get());
  return true;
}

// No lock and no status kept: a build may replace the file meanwhile, and this runs on a
// thread of its own. O_NONBLOCK keeps the open from waiting at a FIFO that nothing writes.
Handle PosixPlatform::OpenShared(const std::string& name, SharedFile* file) {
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

bool PosixPlatform::ReadShared(Handle handle, std::uint64_t offset, char* buffer,
                               std::uint32_t size, std::uint32_t* count) {
  ssize_t n = RetryOnInterrupt(
      [&] { return pread(static_cast<int>(handle), buffer, size, static_cast<off_t>(offset)); });
  *count = n < 0 ? 0 : static_cast<std::uint32_t>(n);
  return n >= 0;
}

void PosixPlatform::CloseShared(Handle handle) { close(static_cast<int>(handle)); }

std::uint32_t PosixPlatform::MapErrno(int error) {
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.error == error) return entry.code;
  }
  if (error == ENOENT) return kFileNotFound;
  return kOtherErrnoBase + static_cast<std::uint32_t>(error);
}

int PosixPlatform::ErrnoOf(std::uint32_t code) {
  if (code == kFileNotFound || code == kPathNotFound) return ENOENT;
  for (const ErrnoCode& entry : kErrnoCodes) {
    if (entry.code == code) return entry.error;
  }
  if (code > kOtherErrnoBase) return static_cast<int>(code - kOtherErrnoBase);
  return 0;
}

Handle PosixPlatform::Fail(std::uint32_t code, int error) {
  last_code_ = code;
  last_errno_ = error;
  return kInvalidHandle;
}

Handle PosixPlatform::CloseAndFail(int fd, std::uint32_t code, int error) {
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
bool PosixPlatform::SharesRules(bool known, const struct stat& st) {
  return !known || S_ISREG(st.st_mode);
}

// The regular files that the standard handles go to count as held open by this run, as the
// redirections' handles do on Windows: standard input's for reading, so that it may be read
// again but not written; standard output's and standard error's for writing, so that no
// other open of them is shared, and the console's bytes and a page's never land in one file.
bool PosixPlatform::HeldByStandardHandle(const struct stat& st, bool writing) const {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    const std::optional<struct stat>& held = standard_[fd];
    if (!held || held->st_dev != st.st_dev || held->st_ino != st.st_ino) continue;
    if (writing || fd != STDIN_FILENO) return true;
  }
  return false;
}

FileKind PosixPlatform::KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::kFile;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return FileKind::kFifo;
  return FileKind::kOther;
}

FileIdentity PosixPlatform::IdentityOf(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0,
                      static_cast<std::uint64_t>(st.st_ino)};
}

void PosixPlatform::StampFrom(const struct stat& st, FileStamp* stamp) {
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

std::int64_t PosixPlatform::Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The text of a symbolic link, however long.
bool PosixPlatform::ReadLink(const std::string& name, std::string* target) {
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

bool PosixPlatform::Lock(int fd, int operation) {
  if (RetryOnInterrupt([&] { return flock(fd, operation | LOCK_NB); }) == 0) return true;
  return errno != EWOULDBLOCK;
}

void PosixPlatform::Unlock(int fd) {
  RetryOnInterrupt([&] { return flock(fd, LOCK_UN); });
}

bool PosixPlatform::FailBool(int error) {
  Fail(MapErrno(error), error);
  return false;
}

Handle PosixPlatform::FailErrno(int error, const std::string& name) {
  if (error == ENOENT)
    return Fail(IsDirectory(ParentOf(name)) ? kFileNotFound : kPathNotFound, error);
  return Fail(MapErrno(error), error);
}

PosixPlatform::Search* PosixPlatform::Lookup(Handle handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= searches_.size()) return nullptr;
  return searches_[static_cast<std::size_t>(handle)].get();
}

void PosixPlatform::Remember(int fd, const struct stat& st) { opened_ = Opened{fd, st}; }

bool PosixPlatform::StatOf(Handle handle, struct stat* st) {
  const int fd = static_cast<int>(handle);
  if (fd == opened_.fd) {
    *st = opened_.st;
    return true;
  }
  return fstat(fd, st) == 0;
}

Platform& NativePlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace zoknit
