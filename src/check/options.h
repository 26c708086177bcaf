// zoknit-check's own options, read from one table into one struct; the arguments it does not
// know are zoknit's.
#ifndef ZOKNIT_CHECK_OPTIONS_H_
#define ZOKNIT_CHECK_OPTIONS_H_

#include <string>
#include <vector>

#include "check/finding.h"
#include "check/output.h"

namespace zoknit {

/// The options that show the predicted run in other ways than its findings.
struct ViewOptions {
  std::string pages_using;
  std::string graph;
  std::string findings_in;
  std::string stdin_filename;
};

/// Everything the checker's options ask for.
struct CheckOptions {
  std::vector<std::string> zoknit_args;  ///< zoknit's own arguments, its program's name first
  Format format = Format::kGnu;
  int fail_from = 1;  ///< the lowest status that --fail-on lets through: 1, 2, or 3 for never
  bool quiet = false;
  std::vector<FindingId> ignored;
  std::string depfile;
  std::string depfile_target;
  ViewOptions views;
};

/// What the arguments ask the checker to do.
enum class OptionsRead { kCheck, kHelp, kVersion, kWrong };

/// Reads the checker's options wherever they stand in `args` (args[0] the program's name) into
/// `*options`, left to right; stops at --help, --version, or the first wrong option, which is
/// then said on standard error.
///   --format=json -v a.htm --ignore=no-o => format json, ignored no-o, zoknit's a.htm -v
OptionsRead ReadOptions(const std::vector<std::string>& args, CheckOptions* options);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_OPTIONS_H_
