#include "report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/platform.h"
#include "settings.h"
#include "textio.h"

namespace zoknit {

namespace {

// Copies the file-name part of a path into `name` (kReportCapacity bytes); returns its length.
std::size_t CopyNamePart(std::string_view path, char* name) {
  std::string_view part = NamePartView(path, Sys().Rules());
  std::size_t length = std::min(part.size(), kReportCapacity);
  std::memcpy(name, part.data(), length);
  return length;
}

// The file-name part of the running executable's path, whatever the path's length. A path
// longer than the storage on the stack is read whole into a buffer from the heap that grows
// until it fits; without memory for one the name stays empty. A path the system can't give
// (longer than its limit) leaves the file name, which the platform finds another way.
std::string_view ModuleName(char* name) {
  Platform& sys = Sys();
  char path[kModulePathCapacity];
  std::size_t length = sys.ProgramPath(path, kModulePathCapacity);
  if (length == 0) return std::string_view(name, sys.ProgramFileName(name, kReportCapacity));
  if (length < kModulePathCapacity) {
    return std::string_view(name, CopyNamePart(std::string_view(path, length), name));
  }
  for (std::size_t capacity = 2 * kModulePathCapacity;; capacity *= 2) {
    std::unique_ptr<char[]> whole(new (std::nothrow) char[capacity]);
    if (whole == nullptr) return std::string_view();
    length = sys.ProgramPath(whole.get(), capacity);
    if (length == 0) return std::string_view(name, sys.ProgramFileName(name, kReportCapacity));
    if (length < capacity) {
      return std::string_view(name, CopyNamePart(std::string_view(whole.get(), length), name));
    }
  }
}

}  // namespace

std::string_view FailureReport(const Exception& error, char* buffer) {
  char name[kReportCapacity];
  std::string_view module = ModuleName(name);
  std::string_view message = error.Message();
  int head = std::snprintf(buffer, kReportCapacity, "Exception %s in module %.*s at %08X.\n",
                           error.KindName(), static_cast<int>(module.size()), module.data(),
                           static_cast<unsigned>(error.Address()));
  std::size_t length = head < 0 ? 0 : std::min<std::size_t>(head, kReportCapacity - 1);
  std::size_t copy = std::min(message.size(), kReportCapacity - 1 - length);
  std::memcpy(buffer + length, message.data(), copy);
  length += copy;
  if (!message.empty() && message.back() != '.' && length < kReportCapacity) {
    buffer[length++] = '.';
  }
  return std::string_view(buffer, length);
}

// A failed allocation has no raise site of its own: the first caller stands for it. Never
// inlined, so that the return address is in the caller's code, and not in the C library's
// when the caller was entered by a tail call.
__attribute__((noinline)) const EOutOfMemory& OutOfMemory() {
  static const EOutOfMemory error(ZOKNIT_RAISE_SITE());
  return error;
}

namespace {

constexpr std::size_t kReserveBytes = 64 * 1024;
void* reserve = nullptr;
std::new_handler handler_before = nullptr;

// Called when a request for memory finds none: frees the reserve, so that the error and the
// way out have room, and fails the request.
void ReleaseReserveAndFail() {
  std::free(reserve);
  reserve = nullptr;
  std::set_new_handler(handler_before);
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() {
  reserve = std::malloc(kReserveBytes);
  if (reserve != nullptr) handler_before = std::set_new_handler(ReleaseReserveAndFail);
}

MemoryReserve::~MemoryReserve() {
  if (reserve == nullptr) return;
  std::set_new_handler(handler_before);
  std::free(reserve);
  reserve = nullptr;
}

bool MemoryReserve::Held() const { return reserve != nullptr; }

// The arguments too are read under the reserve: before it, not even the exception of a failed
// allocation could be had.
int RunWithReserve(int (*body)(const std::vector<std::string>& args), int (*out_of_memory)()) {
  // The program's own output is no file of the runs it predicts or makes.
  Sys().ForgetStandardOutput();
  MemoryReserve reserve;
  if (!reserve.Held()) return out_of_memory();
  try {
    return body(ProgramArguments());
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
}

int NormalEnd() {
  ConsoleOut.CloseTextUnchecked();
  InOutResult = 0;
  return 0;
}

int FailureEnd(const Exception& error) {
  char report[kReportCapacity];
  try {
    ConsoleOut.WriteLine(FailureReport(error, report));
  } catch (...) {
    // The report could not be written: the status still says the run failed, and the
    // report is not tried again.
  }
  ConsoleOut.CloseTextUnchecked();
  InOutResult = 0;
  return 1;
}

}  // namespace zoknit
