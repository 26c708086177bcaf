// The files that a run writes besides its pages (a depfile, a graph): never a file that the
// run reads or writes, and written whole, so that a reader sees the old file or the new one.
#ifndef ZOKNIT_WRITTEN_FILE_H_
#define ZOKNIT_WRITTEN_FILE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host_rules.h"

namespace zoknit {

/// A name to be written, told apart from the files of a run: it is one of them when it is the
/// same whole name (in any case of its letters on Windows: "P.HTM", "inc\A.INC") or, when it
/// exists, the same file under another name (a link, a hard link, the folder reached another
/// way; on Windows "p.htm." too). A file written there would destroy it.
class WrittenName {
 public:
  WrittenName(const std::string& name, std::string_view current, const HostRules& rules);
  /// True when `file` (whole, or from the current folder) is the file the name stands for.
  bool Is(std::string_view file) const;

 private:
  std::string name_;
  std::string whole_;
  std::string current_;
  const HostRules& rules_;
  bool exists_;
};

/// Hands the text over in pieces to `put`.
using TextProducer = std::function<void(const std::function<void(std::string_view piece)>& put)>;

/// Writes the text into `name` whole: into a new file of a short name of its own in the same
/// folder (made exclusively, never followed), renamed into place. A link is never replaced:
/// the file it leads to is written so, or, when that is no regular file (a device, a FIFO, a
/// terminal, the file of a descriptor as /dev/stdout leads to), written into as it is. A
/// folder fails with kAccessDenied. False, with the failure code in *code, when it fails; the
/// file made is then removed.
bool WriteWholeFile(const std::string& name, const TextProducer& produce, std::uint32_t* code);
/// The same for a text at hand.
bool WriteWholeFile(const std::string& name, std::string_view text, std::uint32_t* code);

}  // namespace zoknit

#endif  // ZOKNIT_WRITTEN_FILE_H_
