#include "site/line_ends.h"

#include <algorithm>
#include <cstring>

namespace zoknit {

Handle LineEndsPlatform::OpenRead(const std::string& name) {
  Handle handle = target_.OpenRead(name);
  if (handle != kInvalidHandle) copies_[handle] = Copy();
  return handle;
}

// The file is read in blocks of the asked size; what of a block's copy does not fit the
// caller's buffer waits for the next Read, which hands it over before reading on.
bool LineEndsPlatform::Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) {
  auto found = copies_.find(handle);
  if (found == copies_.end()) return target_.Read(handle, buffer, size, count);
  Copy& copy = found->second;
  *count = 0;
  if (copy.taken < copy.pending.size()) {
    std::size_t n = std::min<std::size_t>(size, copy.pending.size() - copy.taken);
    std::memcpy(buffer, copy.pending.data() + copy.taken, n);
    copy.taken += n;
    *count = static_cast<std::uint32_t>(n);
    return true;
  }
  copy.pending.clear();
  copy.taken = 0;
  if (size == 0) return true;
  if (block_size_ < size) {
    block_.reset(new char[size]);
    block_size_ = size;
  }
  std::uint32_t got = 0;
  if (!target_.Read(handle, block_.get(), size, &got)) return false;
  got = std::min(got, size);
  std::uint32_t out = 0;
  auto put = [&](const char* data, std::size_t n) {
    std::size_t fit = std::min<std::size_t>(n, size - out);
    std::memcpy(buffer + out, data, fit);
    out += static_cast<std::uint32_t>(fit);
    if (fit < n) copy.pending.append(data + fit, n - fit);
  };
  const char* p = block_.get();
  const char* const stop = p + got;
  while (p < stop) {
    const char* lf =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
    const char* run_end = lf != nullptr ? lf : stop;
    if (run_end > p) {
      put(p, static_cast<std::size_t>(run_end - p));
      copy.after_cr = run_end[-1] == '\r';
    }
    if (lf == nullptr) break;
    // A CR that ended the last block and an LF that begins this one are one CR LF.
    if (copy.after_cr) {
      put("\n", 1);
    } else {
      put("\r\n", 2);
    }
    copy.after_cr = false;
    p = lf + 1;
  }
  *count = out;
  return true;
}

bool LineEndsPlatform::Close(Handle handle) {
  copies_.erase(handle);
  return target_.Close(handle);
}

ReadAsBuilt::ReadAsBuilt(Platform& sys, LineEnds line_ends) : sys_(sys) {
  if (line_ends == LineEnds::kAny) crlf_.emplace(sys);
}

}  // namespace zoknit
