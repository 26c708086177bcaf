// What an editor asks of the checker: the findings of the file in its buffer, and that
// file's unsaved text read from standard input in place of the one on disk.
#ifndef ZOKNIT_CHECK_EDITOR_H_
#define ZOKNIT_CHECK_EDITOR_H_

#include <map>
#include <string>
#include <string_view>

#include "check/finding.h"
#include "platform/forwarding_platform.h"

namespace zoknit {

/// The findings that lie in `file` (named from the folder `current`, however the run spells
/// it), with their notes; the silenced ones stay silenced.
FinishedFindings FindingsIn(const FinishedFindings& findings, std::string_view file,
                            std::string_view current, const HostRules& rules);

/// The system, but every open of `file` for reading (however the run spells it) reads `text`:
/// an editor's buffer that is not saved yet.
class BufferedFilePlatform : public ForwardingPlatform {
 public:
  BufferedFilePlatform(Platform& target, std::string file, std::string current, std::string text);

  Handle OpenRead(const std::string& name) override;
  FileType GetFileType(Handle handle) override;
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override;
  bool Close(Handle handle) override;
  FileKind GetFileKind(const std::string& name) override;
  bool RegularFileSize(Handle handle, std::uint64_t* size) override;

 private:
  bool IsFile(const std::string& name);
  bool Ours(Handle handle) const { return reads_.count(handle) != 0; }

  std::string key_;  // the file's SameFileKey by its whole path
  std::string current_;
  std::string text_;
  std::map<Handle, std::size_t> reads_;  // the open buffers and where each reads next
  Handle next_ = -1000;  // below every handle a system hands out, and below kInvalidHandle
};

/// All of standard input, through the platform; false, with the failure code in *code, when a
/// read fails.
bool ReadStandardInput(std::string* text, std::uint32_t* code);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_EDITOR_H_
