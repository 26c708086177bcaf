// What a build prints of itself: its own failures beside the checker's findings, in the
// three formats, and its counts.
#ifndef ZOKNIT_SITE_BUILD_REPORT_H_
#define ZOKNIT_SITE_BUILD_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "check/finding.h"
#include "check/output.h"

namespace zoknit {

/// A failure of the build's own (a refused include, a copy that failed), printed beside the
/// checker's findings in the same forms.
struct SiteError {
  std::string file;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
  const char* id = "";
};

/// A count with a comma between thousands: 20000 => "20,000".
std::string Thousands(std::uint64_t n);

/// Prints the findings and the build's own failures in `format`; `failed` is the JSON
/// document's status.
void PrintBuildFailures(Output& out, Format format, const FinishedFindings& findings,
                        const std::vector<SiteError>& errors, bool failed);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_BUILD_REPORT_H_
