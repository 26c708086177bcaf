/*
 * Reads, replaces and copies whole files and makes missing folders, all through the handles of
 * Sys(). ReplaceFile and CopyOver differ only in the fill they hand to WriteBeside, which owns the
 * temporary file: it creates, closes and renames it, or removes it on failure. Failures go through
 * Failed, which must be called right after the call that failed, since it reads the platform's
 * last error.
 */
#include "site/site_files.h"

#include <string>
#include <vector>

#include "failure_code.h"
#include "host_rules.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

constexpr std::uint32_t kBlock = 1 << 16;

bool Failed(std::uint32_t* code) {
  *code = Sys().LastError();
  // A failure that left no code, such as a write that took no bytes, is reported as kIoDevice, so
  // that the caller isn't given 0 for it.
  if (*code == 0) *code = kIoDevice;
  return false;
}

bool WriteAll(Handle handle, std::string_view bytes) {
  Platform& sys = Sys();
  while (!bytes.empty()) {
    std::uint32_t size = bytes.size() < kBlock ? static_cast<std::uint32_t>(bytes.size()) : kBlock;
    std::uint32_t count = 0;
    if (!sys.Write(handle, bytes.data(), size, &count)) return false;
    // A write may take fewer bytes than asked and the loop goes on with the rest; one that takes
    // none would repeat forever, so it counts as a failure.
    if (count == 0) return false;
    bytes.remove_prefix(count);
  }
  return true;
}

// Creates a file of a short name of its own beside `name`, never one that exists: a link
// there can't be followed into another file.
Handle CreateBeside(const std::string& name, std::string* beside) {
  Platform& sys = Sys();
  static std::uint32_t next = 0;
  std::string folder = DirectoryPart(name, sys.Rules());
  for (int attempt = 0; attempt < 100; ++attempt) {
    *beside = folder + ".zoknit-" + std::to_string(sys.ProcessId()) + "-" + std::to_string(next++) +
              ".tmp";
    Handle handle = sys.CreateNew(*beside);
    // Only a name already taken is tried again, with the next number; another error would recur,
    // so it goes back at once with the last error still set.
    if (handle != kInvalidHandle || sys.LastError() != kAlreadyExists) return handle;
  }
  return kInvalidHandle;
}

// Writes through `fill` into a file beside `name` and renames it into place.
template <typename Fill>
bool WriteBeside(const std::string& name, std::uint32_t* code, Fill fill) {
  Platform& sys = Sys();
  std::string beside;
  Handle handle = CreateBeside(name, &beside);
  if (handle == kInvalidHandle) return Failed(code);
  bool written = fill(handle, code);
  // Closed before the rename and also after a failed fill. A close that fails spoils the write,
  // but an earlier failure keeps its own code.
  if (!sys.Close(handle) && written) written = Failed(code);
  if (written && !sys.Rename(beside, name)) written = Failed(code);
  if (!written) sys.RemoveFile(beside);
  return written;
}

}  // namespace

bool ReadWholeFile(const std::string& name, std::string* bytes, std::uint32_t* code) {
  Platform& sys = Sys();
  bytes->clear();
  Handle handle = sys.OpenRead(name);
  if (handle == kInvalidHandle) return Failed(code);
  std::vector<char> block(kBlock);
  bool read = true;
  for (;;) {
    std::uint32_t count = 0;
    if (!sys.Read(handle, block.data(), kBlock, &count)) {
      read = Failed(code);
      break;
    }
    if (count == 0) break;
    bytes->append(block.data(), count);
  }
  if (!sys.Close(handle) && read) read = Failed(code);
  return read;
}

bool ReplaceFile(const std::string& name, std::string_view bytes, std::uint32_t* code) {
  return WriteBeside(name, code, [&](Handle handle, std::uint32_t* failed) {
    return WriteAll(handle, bytes) || Failed(failed);
  });
}

bool CopyOver(const std::string& from, const std::string& to, std::uint32_t* code) {
  Platform& sys = Sys();
  // Opened before anything is created, so a source that can't be read leaves the target's folder
  // untouched.
  Handle in = sys.OpenRead(from);
  if (in == kInvalidHandle) return Failed(code);
  bool copied = WriteBeside(to, code, [&](Handle out, std::uint32_t* failed) {
    std::vector<char> block(kBlock);
    for (;;) {
      std::uint32_t count = 0;
      if (!sys.Read(in, block.data(), kBlock, &count)) return Failed(failed);
      if (count == 0) return true;
      if (!WriteAll(out, std::string_view(block.data(), count))) return Failed(failed);
    }
  });
  if (!sys.Close(in) && copied) copied = Failed(code);
  return copied;
}

bool MakeParents(const std::string& name, std::uint32_t* code) {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  std::string folder = DirectoryPart(name, rules);
  // The folders that are missing, innermost first, then made outermost first.
  std::vector<std::string> missing;
  while (!folder.empty() && !sys.DirExists(folder)) {
    missing.push_back(folder);
    // The separator at the end is cut off first, or DirectoryPart would give the same folder
    // again: from "out/a/" it must see "out/a" to reach "out/".
    std::string parent = folder.substr(0, folder.size() - 1);
    folder = DirectoryPart(parent, rules);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // A folder that another process made since the check above makes MkDir fail, yet it is there,
    // which is all that counts.
    if (!sys.MkDir(*it) && !sys.DirExists(*it)) return Failed(code);
  }
  return true;
}

}  // namespace zoknit
