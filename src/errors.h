// The errors of a run: the exception classes, the pending code and the raise helpers, and the
// texts that go with the failure codes. The program's errors are raised here and nowhere else.
#ifndef ZOKNIT_ERRORS_H_
#define ZOKNIT_ERRORS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "failure_code.h"

namespace zoknit {

/// The base of every error: kind name, message and the raise site's code offset.
/// The message lives in fixed storage, so making and raising an error needs no heap.
class Exception {
 public:
  static constexpr std::size_t kMessageCapacity = 512;

  const char* KindName() const { return kind_; }
  std::string_view Message() const { return std::string_view(message_, length_); }
  std::uint32_t Address() const { return address_; }

 protected:
  Exception(const char* kind, std::string_view message, const void* raise_site);
  void SetMessage(std::string_view message);

 private:
  const char* kind_;
  char message_[kMessageCapacity];
  std::size_t length_ = 0;
  std::uint32_t address_;
};

/// A failed text-file operation or directory creation.
class EInOutError : public Exception {
 public:
  EInOutError(std::int32_t code, const void* raise_site);
  std::int32_t Code() const { return code_; }

 private:
  std::int32_t code_;
};

/// A directory search that could not start, with the system's error code.
class EWin32Error : public Exception {
 public:
  EWin32Error(std::string_view message, std::uint32_t code, const void* raise_site);
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

/// Memory refused by the system; one object made at the start of the run.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* raise_site);
};

/// The message for a failure code: "File not found", ..., or "I/O error %d".
/// Writes into `buffer` (at least 32 bytes) and returns the text.
std::string_view InOutMessage(std::int32_t code, char* buffer);

/// Capacity SystemErrorText needs.
constexpr std::size_t kSystemTextCapacity = 256;

/// The system's text for a code with trailing bytes <= 32 and "." removed; empty when the
/// system has none or it exceeds 255 bytes. `buffer` holds kSystemTextCapacity bytes.
std::string_view SystemErrorText(std::uint32_t code, char* buffer);

/// The pending failure code of the thread: 0 when nothing failed.
extern std::int32_t InOutResult;

/// A raise helper is never inlined, so that the return address inside it, ZOKNIT_RAISE_SITE(),
/// is the site of the operation that failed.
#define ZOKNIT_RAISE_HELPER [[noreturn]] __attribute__((noinline))
#define ZOKNIT_RAISE_SITE() __builtin_return_address(0)

/// Raises the pending failure code as EInOutError and clears it.
ZOKNIT_RAISE_HELPER void RaisePending();
/// Raises the pending failure code as EInOutError and clears it; nothing when it is 0.
inline void RaiseIfPending() {
  if (InOutResult != 0) RaisePending();
}
/// Records `code` as the pending failure code and raises it from the caller's site.
ZOKNIT_RAISE_HELPER void RaiseInOutError(std::int32_t code);
/// Raises EWin32Error for the system's last error code; call it right after the failed call.
ZOKNIT_RAISE_HELPER void RaiseSystemError();

}  // namespace zoknit

#endif  // ZOKNIT_ERRORS_H_
