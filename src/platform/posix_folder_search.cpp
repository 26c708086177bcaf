// The POSIX search's look into one folder: read whole, or each spelling of the name looked up
// where the file system compares names byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#if defined(__linux__)
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include "host_rules.h"
#include "platform/folder_search.h"

namespace zoknit {

namespace {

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

}  // namespace zoknit
