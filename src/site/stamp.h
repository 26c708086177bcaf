// The stamp of a file: what tells, without reading it, whether it is still the file a build
// saw. Compared whole: a stamp differs or it doesn't, never "newer".
#ifndef ZOKNIT_SITE_STAMP_H_
#define ZOKNIT_SITE_STAMP_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zoknit {

/// What Sys().StampOf says of a name, links followed.
struct FileStamp {
  FileKind kind = FileKind::kNone;  ///< kNone: nothing of that name
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;  ///< Windows: the change time, not the creation time
  FileIdentity id;
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.kind == b.kind && a.size == b.size && a.mtime_ns == b.mtime_ns &&
           a.ctime_ns == b.ctime_ns && a.id == b.id;
  }
  friend bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }
};

/// An entry of a folder and its stamp (Sys().StampFolder).
struct NamedStamp {
  std::string name;
  FileStamp stamp;
};

}  // namespace zoknit

#endif  // ZOKNIT_SITE_STAMP_H_
