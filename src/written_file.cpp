#include "written_file.h"

#include "dependency_file.h"
#include "failure_code.h"
#include "platform/platform.h"

namespace zoknit {

WrittenName::WrittenName(const std::string& name, std::string_view current, const HostRules& rules)
    : name_(name),
      whole_(WholeName(name, current, rules)),
      current_(current),
      rules_(rules),
      exists_(Sys().GetFileKind(name) == FileKind::kFile) {}

bool WrittenName::Is(std::string_view file) const {
  std::string whole = WholeName(file, current_, rules_);
  bool same = rules_.windows ? EqualsIgnoringAsciiCase(whole, whole_) : whole == whole_;
  return same || (exists_ && Sys().SameFile(name_, whole));
}

namespace {

// Writes the text that `produce` hands over into the open `file`, in blocks, and closes it;
// false, with the failure code in *code, when a write or the close fails. What `produce`
// throws is thrown on, the file closed.
bool WriteAndClose(Handle file, const TextProducer& produce, std::uint32_t* code) {
  constexpr std::size_t kBlock = 0x10000;
  Platform& sys = Sys();
  bool ok = true;
  auto write = [&](std::string_view bytes) {
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      std::uint32_t count = 0;
      std::size_t left = bytes.size() - done;
      auto size = static_cast<std::uint32_t>(left < kBlock ? left : kBlock);
      ok = sys.Write(file, bytes.data() + done, size, &count) && count != 0;
      done += count;
    }
    if (!ok) *code = sys.LastError();
  };
  std::string block;
  try {
    produce([&](std::string_view piece) {
      if (!ok) return;
      // A large piece with nothing gathered before it (a text handed over whole) is written
      // as it is, never copied.
      if (block.empty() && piece.size() >= kBlock) {
        write(piece);
        return;
      }
      block += piece;
      if (block.size() >= kBlock) {
        write(block);
        block.clear();
      }
    });
    write(block);
  } catch (...) {
    sys.Close(file);
    throw;
  }
  if (!sys.Close(file) && ok) {
    ok = false;
    *code = sys.LastError();
  }
  return ok;
}

// The name that writing `name` reaches: the name itself, or the end of the links it starts,
// each link's text counted from the link's own folder. *descriptor is set when a link is one
// that the system makes for an open file (/dev/stdout leads to /proc/self/fd/1): that is
// written into as it is. False, with the failure code, for a loop of links.
bool Reached(const std::string& name, std::string* reached, bool* descriptor, std::uint32_t* code) {
  constexpr int kLinkLimit = 40;  // as the kernel follows them
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  *reached = name;
  *descriptor = false;
  std::string text;
  for (int links = 0; sys.LinkTarget(*reached, &text); ++links) {
    if (sys.IsDescriptorLink(*reached)) {
      *descriptor = true;
      return true;
    }
    if (links == kLinkLimit) {
      *code = kCantResolve;
      return false;
    }
    *reached = IsRelative(text, rules) ? DirectoryPart(*reached, rules) + text : text;
  }
  // Windows follows its links itself: the name it reaches is asked for.
  std::string file;
  if (sys.FinalName(*reached, &file)) *reached = std::move(file);
  return true;
}

}  // namespace

bool WriteWholeFile(const std::string& name, const TextProducer& produce, std::uint32_t* code) {
  Platform& sys = Sys();
  // A link is never renamed over: the file it leads to is written.
  std::string target;
  bool descriptor = false;
  if (!Reached(name, &target, &descriptor, code)) return false;
  FileKind kind = sys.GetFileKind(target);
  if (kind == FileKind::kDirectory) {
    *code = kAccessDenied;  // as an open of a folder for writing fails
    return false;
  }
  // A device, a FIFO or a descriptor's file (/dev/null, a pipe, a terminal) is written into as
  // it is: a file renamed into its place would replace it.
  if (descriptor || kind == FileKind::kFifo || kind == FileKind::kOther) {
    Handle file = descriptor ? sys.OpenDescriptorFile(target) : sys.OpenWrite(target);
    if (file == kInvalidHandle) {
      *code = sys.LastError();
      return false;
    }
    return WriteAndClose(file, produce, code);
  }
  // The file beside is made new under a short name of this process's own in the same folder,
  // so that any name the folder holds can be written, no file, link or FIFO of that name is
  // ever opened, and runs that write the same file at once each rename a whole file of their
  // own into place. A name taken (left by a run that was killed) gives the next one.
  constexpr int kAttempts = 100;
  const std::string folder = DirectoryPart(target, sys.Rules());
  const std::string prefix = folder + "zoknit-" + std::to_string(sys.ProcessId()) + "-";
  std::string beside;
  Handle file = kInvalidHandle;
  for (int attempt = 0; file == kInvalidHandle; ++attempt) {
    beside = prefix + std::to_string(attempt) + ".tmp";
    file = sys.CreateNew(beside);
    if (file == kInvalidHandle && (sys.LastError() != kAlreadyExists || attempt + 1 == kAttempts)) {
      *code = sys.LastError();
      return false;
    }
  }
  bool ok;
  try {
    ok = WriteAndClose(file, produce, code);
  } catch (...) {
    sys.RemoveFile(beside);
    throw;
  }
  // Windows refuses to rename over a file that another process holds open, as a run renaming
  // its own file into place does for a moment: the rename is tried again, a bounded number of
  // times, as long as it is refused so.
  const int rename_tries = sys.Rules().windows ? 1000 : 1;
  for (int tries = 1; ok && !sys.Rename(beside, target); ++tries) {
    std::uint32_t error = sys.LastError();
    if ((error != kAccessDenied && error != kSharingViolation) || tries == rename_tries) {
      ok = false;
      *code = error;
    }
  }
  if (!ok) sys.RemoveFile(beside);
  return ok;
}

bool WriteWholeFile(const std::string& name, std::string_view text, std::uint32_t* code) {
  return WriteWholeFile(
      name, [&](const std::function<void(std::string_view)>& put) { put(text); }, code);
}

}  // namespace zoknit
