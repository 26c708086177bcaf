#include "report.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "cmdline.h"
#include "main.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

// The one out-of-memory error of the run, made before the main block, so raising it needs
// no memory.
const EOutOfMemory& OutOfMemory() {
  static const EOutOfMemory error(__builtin_return_address(0));
  return error;
}

// The file-name part of the running executable's path.
std::string_view ModuleName(char* path) {
  Platform& sys = Sys();
  std::size_t length = sys.ProgramPath(path, kModulePathCapacity);
  return NamePartView(std::string_view(path, length), sys.Rules());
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

}  // namespace

std::string_view FailureReport(const Exception& error, char* buffer) {
  char path[kModulePathCapacity];
  std::string_view module = ModuleName(path);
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

int RunProgram() {
  const EOutOfMemory& out_of_memory = OutOfMemory();
  InOutResult = 0;
  ConsoleOut.Bind("");  // opened by the first console line
  try {
    RunMain();
  } catch (const Exception& error) {
    return FailureEnd(error);
  } catch (const std::bad_alloc&) {
    return FailureEnd(out_of_memory);
  } catch (const std::length_error&) {
    return FailureEnd(out_of_memory);
  }
  ConsoleOut.CloseTextUnchecked();
  InOutResult = 0;
  return 0;
}

}  // namespace zoknit
