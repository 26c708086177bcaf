// The pattern's search as zoknit makes it, and the findings about the pattern with what to
// write instead: a pattern that matches nothing, a bare one, one that matches includes too.
#ifndef ZOKNIT_CHECK_PATTERN_H_
#define ZOKNIT_CHECK_PATTERN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/finding.h"
#include "check/predict.h"
#include "check/run_settings.h"

namespace zoknit {

/// The name part of the pattern.
std::string PatternName(const RunSettings& settings);

/// The pattern as it must be written to count from the current folder: "./" in front, and on
/// Windows backslashes, the only separator there besides the colon.
std::string HerePattern(const RunSettings& settings);

/// The matches of the pattern in the order the search returns them into `entries`. The output
/// folder that zoknit creates before its search is among them (and in `out_entry`) when it
/// lies in the pattern's folder and its name matches. false, with the search's failure code
/// in `code`, when nothing matches.
bool SearchPattern(const RunSettings& settings, const RunPrediction& run,
                   std::vector<std::string>* entries, std::uint32_t* code,
                   std::string* out_entry);

/// The finding of a search that matched nothing, which failed with `code`.
void NoMatch(const RunSettings& settings, std::uint32_t code, Findings& findings);

/// The finding of a pattern without a folder, which zoknit looks for in its own.
void BarePattern(const RunSettings& settings, Findings& findings);

/// A pattern of the pattern's folder that matches every name of `pages` and none of `others`,
/// from what the pages' names share at their start and end; empty when none does.
///   a.htm, b.htm without x.inc => DIR*.htm   index.html without index.inc => DIR*.html
std::string PatternWithout(const RunSettings& settings, const std::vector<std::string>& pages,
                           const std::vector<std::string>& others);

/// A pass over the finished run: the files that pages include (`included_by_other`) and that
/// the pattern matches too, which zoknit writes as pages of their own as well; one finding
/// for all of them.
void IncludedPages(const RunSettings& settings, const RunPrediction& run,
                   const std::function<bool(const std::string&)>& included_by_other,
                   Findings& findings);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_PATTERN_H_
