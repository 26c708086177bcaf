// The run's settings as zoknit settles them from its arguments.
#ifndef ZOKNIT_CHECK_RUN_SETTINGS_H_
#define ZOKNIT_CHECK_RUN_SETTINGS_H_

#include <string>
#include <vector>

#include "host_rules.h"

namespace zoknit {

/// The run's settings, settled once by zoknit's own functions; the prediction reads them here.
struct RunSettings {
  std::string pattern;   ///< RootHtmlFile, the program's folder put before a bare one
  std::string in_path;   ///< ends in its separator
  std::string out_path;  ///< ends in its separator
  bool verbose = false;
  bool bare = false;     ///< the pattern has no folder of its own
  bool no_o = false;     ///< no -o was given
};

/// zoknit's settings for `args`; an empty pattern when there is none, and then nothing else is
/// settled (zoknit prints its usage). Throws EInOutError as zoknit fails when the program's
/// own folder is needed and can't be had.
RunSettings SettleRun(const std::vector<std::string>& args, const HostRules& rules);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_RUN_SETTINGS_H_
