// zoknit's arguments as zoknit reads them, against what their author probably meant.
#ifndef ZOKNIT_CHECK_ARGUMENTS_H_
#define ZOKNIT_CHECK_ARGUMENTS_H_

#include <string>
#include <vector>

#include "check/finding.h"
#include "host_rules.h"

namespace zoknit {

/// Adds the findings about switches and surplus arguments; args[0] is the program's name.
///   -o alone => empty-o     -o=dist, -output => odd-switch     --output=dist, -O, -vd => ignored-switch
///   a.htm b.htm (after the pattern) => extra-argument
void CheckArguments(const std::vector<std::string>& args, const HostRules& rules,
                    Findings& findings);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_ARGUMENTS_H_
