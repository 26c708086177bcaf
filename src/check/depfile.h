// The depfile that zoknit-check predicts: the rules of the pages that the run writes, and the
// names that no depfile carries as findings.
#ifndef ZOKNIT_CHECK_DEPFILE_H_
#define ZOKNIT_CHECK_DEPFILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "check/finding.h"
#include "check/predict.h"
#include "dependency_file.h"
#include "host_rules.h"

namespace zoknit {

/// Adds the rule of a predicted page to the depfile when the run writes it: the page, then
/// every file zoknit opens for it. The page must keep its expansions.
void AddPredictedPage(const PagePrediction& page, DepfileBuilder& depfile);

/// The rules of the run: with `stamp` a first rule naming every prerequisite, then one rule per
/// page written, the page first and then every file zoknit opens for it, once each, in the
/// order it opens them. The run's pages must keep their expansions.
std::vector<DepfileRule> DepfileRules(const RunPrediction& run, std::string_view current,
                                      const HostRules& rules, const std::string& stamp);

/// Adds an error for every rule that names a file that a depfile can't carry as make and ninja
/// both read it (a CR or LF, and bytes such as ";", "|", "=", "%", "*", "(" or a tab), at its
/// page: the first such name of the rule.
/// Returns false when a name can't be carried, whether or not its finding is silenced.
bool CheckDepfileNames(const DepfileBuilder& depfile, Findings& findings);
bool CheckDepfileNames(const std::vector<DepfileRule>& rules, Findings& findings);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_DEPFILE_H_
