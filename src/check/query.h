// The pages that a file reaches: which pages of the predicted run open a given file, at any
// depth, and through which includes.
#ifndef ZOKNIT_CHECK_QUERY_H_
#define ZOKNIT_CHECK_QUERY_H_

#include <string>
#include <string_view>
#include <vector>

#include "check/predict.h"
#include "host_rules.h"

namespace zoknit {

/// A page whose run opens the file: the page and the includes to the file, as zoknit names
/// them, the page first and the file last (the page alone when it is the file).
struct PageUse {
  std::string page;
  std::vector<std::string> chain;
};

/// The pages of the run that open `file` (named from the current folder), in the run's order
/// up to the page where it fails,
/// each with the chain of its first opening; a file refused as already expanded is opened too.
/// The run's pages must keep their expansions.
std::vector<PageUse> PagesUsing(const RunPrediction& run, std::string_view file,
                                std::string_view current, const HostRules& rules);

/// The pages one a line; with `chains` each line the chain, " -> " between its names.
std::string PagesUsingText(const std::vector<PageUse>& uses, bool chains);

/// {"file": FILE, "pages": [{"page": PAGE, "chain": [PAGE, ..., FILE]}, ...]}
std::string PagesUsingJson(const std::vector<PageUse>& uses, std::string_view file);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_QUERY_H_
