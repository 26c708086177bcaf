// The findings on standard output: one a line as compilers print them, or one JSON document.
#ifndef ZOKNIT_CHECK_OUTPUT_H_
#define ZOKNIT_CHECK_OUTPUT_H_

#include <string>
#include <string_view>

#include "check/finding.h"
#include "check/predict.h"
#include "platform/platform.h"

namespace zoknit {

/// Standard output through the platform's write, which waits where the system refuses bytes for
/// now (a full non-blocking pipe), as zoknit's console does. The text is handed over in large
/// blocks; on Windows each LF goes out as CR LF, as a text stream writes it.
class Output {
 public:
  Output() : handle_(Sys().StdHandle(StdStream::kOutput)) {}
  void Put(std::string_view text);
  /// Writes out what is gathered; false when a write has failed, now or before (then
  /// LastError() of the platform holds its code).
  bool Flush();

 private:
  Handle handle_;
  std::string buffer_;
  bool failed_ = false;
};

/// FILE:LINE:COLUMN: SEVERITY: MESSAGE [ID], or "zoknit-check: ..." without a place; notes
/// left out when `quiet`.
void PrintText(Output& out, const Findings& findings, bool quiet);

/// {"status", "findings": [...], "run": {...}}; the run's pages carry their expansions when
/// the prediction kept them.
void PrintJson(Output& out, const Findings& findings, const RunPrediction& run, bool quiet);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_OUTPUT_H_
