/*
 * Turns failure codes into exceptions that carry their own text. The raise helpers take a code
 * from the pending variable, the caller or the system, and pass on their own return address, which
 * the base class stores as a code offset. Message text is built in stack buffers and copied into
 * the exception before those buffers go away.
 */
#include "errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace zoknit {

std::int32_t InOutResult = 0;

Exception::Exception(const char* kind, std::string_view message, const void* raise_site)
    : kind_(kind), address_(Sys().CodeOffset(raise_site)) {
  SetMessage(message);
}

void Exception::SetMessage(std::string_view message) {
  // Text beyond 512 bytes is cut off, not refused.
  length_ = std::min(message.size(), kMessageCapacity);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (length_ != 0) std::memcpy(message_, message.data(), length_);
}

EInOutError::EInOutError(std::int32_t code, const void* raise_site)
    : Exception("EInOutError", std::string_view(), raise_site), code_(code) {
  char text[32];
  SetMessage(InOutMessage(code, text));
}

EWin32Error::EWin32Error(std::string_view message, std::uint32_t code, const void* raise_site)
    : Exception("EWin32Error", message, raise_site), code_(code) {}

EOutOfMemory::EOutOfMemory(const void* raise_site)
    : Exception("EOutOfMemory", "Out of memory", raise_site) {}

std::string_view InOutMessage(std::int32_t code, char* buffer) {
  switch (code) {
    case kFileNotFound: return "File not found";
    case kPathNotFound: return "Invalid filename";
    case kTooManyOpenFiles: return "Too many open files";
    case kAccessDenied: return "File access denied";
    case kReadBeyondEnd: return "Read beyond end of file";
    case kRuntimeDiskFull: return "Disk full";
    case kInvalidNumericInput: return "Invalid numeric input";
    default: {
      // The longest result, "I/O error -2147483648", is 21 characters, so it fits with its NUL.
      int n = std::snprintf(buffer, 32, "I/O error %d", static_cast<int>(code));
      return std::string_view(buffer, static_cast<std::size_t>(n));
    }
  }
}

std::string_view SystemErrorText(std::uint32_t code, char* buffer) {
  std::size_t length = Sys().SystemErrorText(code, buffer, kSystemTextCapacity);
  while (length > 0) {
    // Unsigned, so that bytes above 127 don't count as negative and get trimmed: "Denied.\r\n"
    // becomes "Denied".
    unsigned char last = static_cast<unsigned char>(buffer[length - 1]);
    if (last > 32 && last != '.') break;
    --length;
  }
  return std::string_view(buffer, length);
}

void RaisePending() {
  std::int32_t code = InOutResult;
  // Cleared before the throw, or the next RaiseIfPending would raise the same failure again.
  InOutResult = 0;
  throw EInOutError(code, ZOKNIT_RAISE_SITE());
}

void RaiseInOutError(std::int32_t code) {
  InOutResult = 0;
  throw EInOutError(code, ZOKNIT_RAISE_SITE());
}

void RaiseSystemError() {
  // Read first, since later system calls may overwrite it.
  std::uint32_t code = Sys().LastError();
  char message[Exception::kMessageCapacity];
  int length;
  if (code != 0) {
    char text[kSystemTextCapacity];
    std::string_view trimmed = SystemErrorText(code, text);
    // At most 33 bytes precede the text, so 512 hold it all and the length stays in bounds.
    length = std::snprintf(message, sizeof message, "Win32 Error.  Code: %d.\n%.*s",
                           static_cast<int>(static_cast<std::int32_t>(code)),
                           static_cast<int>(trimmed.size()), trimmed.data());
  } else {
    length = std::snprintf(message, sizeof message, "A Win32 API function failed");
  }
  throw EWin32Error(std::string_view(message, static_cast<std::size_t>(length)), code,
                    ZOKNIT_RAISE_SITE());
}

}  // namespace zoknit
