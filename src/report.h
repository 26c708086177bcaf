// The end of a run: the normal end, and the failure end with its report.
#ifndef ZOKNIT_REPORT_H_
#define ZOKNIT_REPORT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"

namespace zoknit {

/// Room for the whole report, and for the executable's path on the stack.
constexpr std::size_t kReportCapacity = 1024;
constexpr std::size_t kModulePathCapacity = 261;

/// "Exception <kind> in module <module> at <address>." LF <message> and "." unless the
/// message is empty or ends in "."; composed in `buffer` (kReportCapacity bytes), no heap
/// unless the executable's path is kModulePathCapacity bytes or longer.
std::string_view FailureReport(const Exception& error, char* buffer);

/// The run's one out-of-memory error; the first call makes it, so that raising it later
/// needs no memory. Its failure address is in the first caller's code.
const EOutOfMemory& OutOfMemory();

/// Memory set aside for the way out of a run when memory runs out: raising an error and
/// unwinding need a little heap. While it is held, the first request for memory that finds
/// none frees it and fails.
class MemoryReserve {
 public:
  MemoryReserve();
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;

  /// False when not even the reserve could be had: then no error could be raised.
  bool Held() const;
};

/// A companion program's outline (zoknit-check, zoknit-site): its own output taken out of the
/// sharing rules, then `body` with the program's arguments, read under the reserve; memory that
/// runs out anywhere, or the reserve itself missing, ends it through `out_of_memory`.
int RunWithReserve(int (*body)(const std::vector<std::string>& args), int (*out_of_memory)());

/// Closes the console and returns the status of a normal end, 0.
int NormalEnd();
/// Writes the report of `error`, closes the console and returns the status of a failure, 1.
int FailureEnd(const Exception& error);

}  // namespace zoknit

#endif  // ZOKNIT_REPORT_H_
