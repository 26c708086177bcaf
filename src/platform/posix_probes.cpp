// The POSIX platform's probes: write permission by the effective ids, the limits of open
// files and of memory by getrlimit, the open descriptors from /proc/self/fd.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "failure_code.h"
#include "platform/posix_platform.h"

namespace zoknit {

// Asked with the effective ids, as the open checks them; a folder needs search and write
// permission for a new entry. Root passes nearly every check, but not an immutable file or a
// read-only file system.
std::uint32_t PosixPlatform::WriteRefusal(const std::string& name) {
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

std::uint64_t PosixPlatform::OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// An open takes the lowest free descriptor number and fails once none is left below the
// limit, so a descriptor numbered at or above the limit (handed down from a process with a
// higher one) takes no place from the run: only those below it count.
std::uint64_t PosixPlatform::OpenFiles() {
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
std::uint64_t PosixPlatform::MemoryLimit() {
  std::uint64_t lowest = 0;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    auto bytes = static_cast<std::uint64_t>(limit.rlim_cur);
    if (lowest == 0 || bytes < lowest) lowest = bytes;
  }
  return lowest;
}

}  // namespace zoknit
