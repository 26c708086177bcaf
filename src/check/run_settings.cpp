/*
 * Runs zoknit's own switch parsing and path settling on its global settings, then copies the
 * results out.
 */
#include "check/run_settings.h"

#include "cmdline.h"
#include "settings.h"

namespace zoknit {

RunSettings SettleRun(const std::vector<std::string>& args, const HostRules& rules) {
  ResetSettings();
  SetSwitches(ParseSwitches(args, rules));
  RunSettings settings;
  settings.verbose = Verbose;
  if (RootHtmlFile.empty()) return settings;
  // Both flags must be taken before the settling below, which gives a bare pattern a folder and
  // fills an empty OutPath.
  settings.bare = DirectoryPart(RootHtmlFile, rules).empty();
  settings.no_o = OutPath.empty();
  SettleInPath();
  SettleOutPath();
  settings.pattern = RootHtmlFile;
  settings.in_path = InPath;
  settings.out_path = OutPath;
  return settings;
}

}  // namespace zoknit
