// The end of a run: the normal end, and the failure end with its report.
#ifndef ZOKNIT_REPORT_H_
#define ZOKNIT_REPORT_H_

#include <cstddef>
#include <string_view>

#include "errors.h"

namespace zoknit {

/// Room for the whole report and for the executable's path.
constexpr std::size_t kReportCapacity = 1024;
constexpr std::size_t kModulePathCapacity = 261;

/// "Exception <kind> in module <module> at <address>." LF <message> and "." unless the
/// message is empty or ends in "."; composed in `buffer` (kReportCapacity bytes), no heap.
std::string_view FailureReport(const Exception& error, char* buffer);

/// The run's one out-of-memory error; the first call makes it, so that raising it later
/// needs no memory.
const EOutOfMemory& OutOfMemory();

/// Closes the console and returns the status of a normal end, 0.
int NormalEnd();
/// Writes the report of `error`, closes the console and returns the status of a failure, 1.
int FailureEnd(const Exception& error);

}  // namespace zoknit

#endif  // ZOKNIT_REPORT_H_
