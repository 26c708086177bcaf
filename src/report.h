// The end of a run: the normal end, and the failure end with its report.
#ifndef ZOKNIT_REPORT_H_
#define ZOKNIT_REPORT_H_

#include <cstddef>
#include <string_view>

#include "textio.h"

namespace zoknit {

/// Room for the whole report and for the executable's path.
constexpr std::size_t kReportCapacity = 1024;
constexpr std::size_t kModulePathCapacity = 261;

/// "Exception <kind> in module <module> at <address>." LF <message> and "." unless the
/// message is empty or ends in "."; composed in `buffer` (kReportCapacity bytes), no heap.
std::string_view FailureReport(const Exception& error, char* buffer);

/// Runs the main block and ends the run: returns the exit status, 0 or 1.
int RunProgram();

}  // namespace zoknit

#endif  // ZOKNIT_REPORT_H_
