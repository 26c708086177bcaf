// The command line: the splitter of a one-string command line and the switches, as plain code
// taking the host's rules.
#ifndef ZOKNIT_CMDLINE_H_
#define ZOKNIT_CMDLINE_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host_rules.h"

namespace zoknit {

/// The longest argument the splitter makes; the rest begins the next argument.
constexpr std::size_t kMaxArgument = 4096;

/// Splits a command line that arrives as one string, the program's name first:
///   prog a "b c"   => {prog, a, b c}
///   prog "" x      => {prog, x}        (an empty pair between separators is no argument)
///   prog a""b "x"y => {prog, ab, xy}
///   prog a "       => {prog, a}        (an empty argument ends the list)
std::vector<std::string> SplitCommandLine(std::string_view line);

/// Whether an argument that begins with `c` is a switch: "-", and on Windows "/" too.
bool IsSwitchChar(char c, const HostRules& rules);

/// What the arguments ask for; out_path empty when no -o was given.
struct Switches {
  std::string root;
  std::string out_path;
  bool verbose = false;
  bool debug = false;
};

/// Root file from argument 1 (empty when it is a switch), then -v, -d and -o[Dir] from the
/// others; args[0] is the program's name.
Switches ParseSwitches(const std::vector<std::string>& args, const HostRules& rules);

}  // namespace zoknit

#endif  // ZOKNIT_CMDLINE_H_
