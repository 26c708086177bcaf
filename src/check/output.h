// The findings on standard output: one a line as compilers print them, or one JSON document.
#ifndef ZOKNIT_CHECK_OUTPUT_H_
#define ZOKNIT_CHECK_OUTPUT_H_

#include <cstdio>

#include "check/finding.h"
#include "check/predict.h"

namespace zoknit {

/// FILE:LINE:COLUMN: SEVERITY: MESSAGE [ID], or "zoknit-check: ..." without a place; notes
/// left out when `quiet`.
void PrintText(std::FILE* out, const Findings& findings, bool quiet);

/// {"status", "findings": [...], "run": {...}}; the run's pages carry their expansions when
/// the prediction kept them.
void PrintJson(std::FILE* out, const Findings& findings, const RunPrediction& run, bool quiet);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_OUTPUT_H_
