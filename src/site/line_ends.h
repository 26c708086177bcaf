// The site's line ends applied in memory: every file read through this platform looks like its
// CR LF copy, so zoknit's own line model sees a lone LF as the end of a line.
#ifndef ZOKNIT_SITE_LINE_ENDS_H_
#define ZOKNIT_SITE_LINE_ENDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/forwarding_platform.h"

namespace zoknit {

/// How a site's files end their lines: kAny reads each as its CR LF copy, kCrlf as it is.
enum class LineEnds { kAny, kCrlf };

/// Reads every file opened for reading as its CR LF copy: each LF not preceded by a CR becomes
/// CR LF, no other byte changes, and the counts Read gives are the copy's.
///   "a\nb" => "a\r\nb"   "a\r\nb" => "a\r\nb"   "a\rb\n\n" => "a\rb\r\n\r\n"
class LineEndsPlatform : public ForwardingPlatform {
 public:
  explicit LineEndsPlatform(Platform& target) : ForwardingPlatform(target) {}

  Handle OpenRead(const std::string& name) override;
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override;
  bool Close(Handle handle) override;

 private:
  // A file's copy under way: whether the last byte read from it was a CR, and the bytes of the
  // copy made but not yet handed over (the copy of a block is longer than the block).
  struct Copy {
    bool after_cr = false;
    std::string pending;
    std::size_t taken = 0;  // of pending, handed over
  };

  std::unordered_map<Handle, Copy> copies_;
  // The bytes of the file read last, before their copy; each read fills what it uses, so a
  // new platform a page costs no clearing of it.
  std::unique_ptr<char[]> block_;
  std::uint32_t block_size_ = 0;
};

/// A platform that reads files as a build reads them: their CR LF copy for LineEnds::kAny.
class ReadAsBuilt {
 public:
  ReadAsBuilt(Platform& sys, LineEnds line_ends);
  Platform& Reads() { return crlf_ ? static_cast<Platform&>(*crlf_) : sys_; }

 private:
  Platform& sys_;
  std::optional<LineEndsPlatform> crlf_;
};

}  // namespace zoknit

#endif  // ZOKNIT_SITE_LINE_ENDS_H_
