/*
 * Narrows a finished list of findings to one file, and lets a run read an editor's text where it
 * would open that file from disk. Both compare names by key, so different spellings of one path
 * meet. A matching OpenRead gives out a handle of the class's own, which the other handle methods
 * look up in reads_; other handles go on to the wrapped platform.
 */
#include "check/editor.h"

#include "check/file_keys.h"
#include "failure_code.h"

namespace zoknit {

FinishedFindings FindingsIn(const FinishedFindings& findings, std::string_view file,
                            std::string_view current, const HostRules& rules) {
  FileKeys keys(current, rules);
  const std::string key = keys.Of(std::string(file));
  return findings.Only([&](const Finding& f) { return !f.file.empty() && keys.Of(f.file) == key; });
}

// key_ is declared before current_, so it is made while `current` still holds its text; the other
// order would key the file from a moved-from string.
BufferedFilePlatform::BufferedFilePlatform(Platform& target, std::string file, std::string current,
                                           std::string text)
    : ForwardingPlatform(target),
      key_(SameFileKey(file, current, nullptr, target.Rules(), DotDot::kFold)),
      current_(std::move(current)),
      text_(std::move(text)) {}

bool BufferedFilePlatform::IsFile(const std::string& name) {
  // By its whole path: the buffer may stand for a file not yet saved.
  return SameFileKey(name, current_, nullptr, Rules(), DotDot::kFold) == key_;
}

Handle BufferedFilePlatform::OpenRead(const std::string& name) {
  if (!IsFile(name)) return ForwardingPlatform::OpenRead(name);
  // Counting down gives each open its own handle (-1000, then -1001), so two readers of the file
  // keep separate offsets.
  Handle handle = next_--;
  reads_[handle] = 0;
  return handle;
}

FileType BufferedFilePlatform::GetFileType(Handle handle) {
  return Ours(handle) ? FileType::kDisk : ForwardingPlatform::GetFileType(handle);
}

bool BufferedFilePlatform::Read(Handle handle, char* buffer, std::uint32_t size,
                                std::uint32_t* count) {
  auto it = reads_.find(handle);
  if (it == reads_.end()) return ForwardingPlatform::Read(handle, buffer, size, count);
  // The offset never passes the text's end, so this can't wrap. For 70000 bytes read by 65536, the
  // counts are 65536, 4464, then 0 for the end.
  std::size_t left = text_.size() - it->second;
  std::size_t n = left < size ? left : size;
  text_.copy(buffer, n, it->second);
  it->second += n;
  *count = static_cast<std::uint32_t>(n);
  return true;
}

bool BufferedFilePlatform::Close(Handle handle) {
  if (reads_.erase(handle) != 0) return true;
  return ForwardingPlatform::Close(handle);
}

FileKind BufferedFilePlatform::GetFileKind(const std::string& name) {
  // A buffer not yet saved for the first time is a file too.
  return IsFile(name) ? FileKind::kFile : ForwardingPlatform::GetFileKind(name);
}

bool BufferedFilePlatform::RegularFileSize(Handle handle, std::uint64_t* size) {
  if (!Ours(handle)) return ForwardingPlatform::RegularFileSize(handle, size);
  *size = text_.size();
  return true;
}

// Appends to *text; when a read fails, the parts read before it stay there.
bool ReadStandardInput(std::string* text, std::uint32_t* code) {
  Platform& sys = Sys();
  Handle in = sys.StdHandle(StdStream::kInput);
  char buffer[0x10000];
  for (;;) {
    std::uint32_t count = 0;
    if (!sys.Read(in, buffer, sizeof buffer, &count)) {
      std::uint32_t failure = sys.LastError();
      // A pipe whose writer has closed it ends the text.
      if (failure == static_cast<std::uint32_t>(kBrokenPipe)) return true;
      *code = failure;
      return false;
    }
    if (count == 0) return true;
    text->append(buffer, count);
  }
}

}  // namespace zoknit
