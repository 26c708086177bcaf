#include "cmdline.h"

namespace zoknit {

namespace {

bool IsSeparatorByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

}  // namespace

bool IsSwitchChar(char c, const HostRules& rules) { return c == '-' || (rules.windows && c == '/'); }

std::vector<std::string> SplitCommandLine(std::string_view line) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> items;
  std::size_t p = 0;
  const std::size_t size = line.size();
  bool quoted = false;  // an argument cut at the length limit inside a quoted stretch
  for (bool first = true;; first = false) {
    if (!quoted) {
      for (;;) {
        while (p < size && IsSeparatorByte(line[p])) ++p;
        if (p + 1 < size && line[p] == '"' && line[p + 1] == '"') {
          p += 2;
        } else {
          break;
        }
      }
    }
    std::string item;
    while (p < size) {
      char c = line[p];
      if (c == '"') {
        quoted = !quoted;
        ++p;
        continue;
      }
      if (!quoted && IsSeparatorByte(c)) break;
      item.push_back(c);
      ++p;
      if (item.size() == kMaxArgument) break;
    }
    if (p >= size) quoted = false;
    if (item.empty() && !first) {
      // Only the end of the string gives an empty argument, which ends the list; a cut
      // argument whose quoted stretch closes at once adds nothing.
      if (p >= size) break;
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

Switches ParseSwitches(const std::vector<std::string>& args, const HostRules& rules) {
  Switches switches;
  if (args.size() > 1) switches.root = args[1];
  if (!switches.root.empty() && IsSwitchChar(switches.root[0], rules)) switches.root.clear();
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || !IsSwitchChar(arg[0], rules)) continue;
    // The three tests are independent of each other, as the prefixes are.
    if (arg[1] == 'v') switches.verbose = true;
    if (arg[1] == 'd') switches.debug = true;
    if (arg[1] == 'o') {
      switches.out_path = arg.substr(2);
      if (switches.out_path.empty() || switches.out_path.back() != rules.separator) {
        switches.out_path.push_back(rules.separator);
      }
    }
  }
  return switches;
}

}  // namespace zoknit
