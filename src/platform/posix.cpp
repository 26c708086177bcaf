// The platform on POSIX calls: file descriptors, directory reading, errno mapped to the
// program's failure codes in one table.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include "failure_code.h"
#include "host_rules.h"
#include "platform/folder_search.h"
#include "platform/platform.h"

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
    if (S_ISREG(st.st_mode)) return FileKind::kFile;
    if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
    if (S_ISFIFO(st.st_mode)) return FileKind::kFifo;
    return FileKind::kOther;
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

  static FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0,
                        static_cast<std::uint64_t>(st.st_ino)};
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

  // The status that the last open took of its file anyway. What is asked of a file right after
  // its open (its type, its size) is answered from it; the size is only a hint to the caller.
  struct Opened {
    int fd = -1;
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

  Opened opened_;
  std::optional<struct stat> standard_[3];  // by descriptor: a regular file, or none
  std::uint32_t last_code_ = 0;
  int last_errno_ = 0;
  std::vector<std::unique_ptr<Search>> searches_;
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
