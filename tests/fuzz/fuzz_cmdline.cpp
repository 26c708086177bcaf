// The Windows argument splitter against a model of its rules, and the path terms and switches
// under both hosts' rules.
//
// The model: arguments are the stretches between separators (bytes 1-32) outside quoted
// stretches; the quotes are dropped; an argument is cut every 4096 bytes and each piece that
// holds a byte is an argument (an empty pair or a lone closing quote adds none); the first
// item stays even when empty. Everything from the first NUL on is not part of the line.
#include <cstdint>
#include <string>
#include <vector>

#include "cmdline.h"
#include "fuzz_input.h"

namespace zoknit {
namespace {

bool IsSeparator(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

std::vector<std::string> ModelSplit(std::string line) {
  line = line.substr(0, line.find('\0'));
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  auto finish = [&] {
    for (std::size_t at = 0; at < token.size(); at += kMaxArgument) {
      tokens.push_back(token.substr(at, kMaxArgument));
    }
    token.clear();
  };
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsSeparator(c)) {
      finish();
    } else {
      token.push_back(c);
    }
  }
  finish();
  if (tokens.empty()) tokens.emplace_back();
  return tokens;
}

void CheckPathTerms(const std::string& name, const HostRules& rules) {
  std::string dir = DirectoryPart(name, rules);
  std::string rest = NamePart(name, rules);
  FUZZ_CHECK(dir + rest == name);
  if (!dir.empty()) {
    char last = dir.back();
    FUZZ_CHECK(rules.windows ? (last == '\\' || last == ':') : last == '/');
  }
  for (char c : rest) FUZZ_CHECK(rules.windows ? (c != '\\' && c != ':') : c != '/');
}

void CheckSwitches(const std::vector<std::string>& args, const HostRules& rules) {
  Switches s = ParseSwitches(args, rules);
  auto is_switch = [&](char c) { return c == '-' || (rules.windows && c == '/'); };
  if (args.size() < 2 || args[1].empty() || is_switch(args[1][0])) {
    FUZZ_CHECK(s.root.empty());
  } else {
    FUZZ_CHECK(s.root == args[1]);
  }
  bool verbose = false, debug = false;
  std::string out;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || !is_switch(a[0])) continue;
    if (a[1] == 'v') verbose = true;
    if (a[1] == 'd') debug = true;
    if (a[1] == 'o') {
      out = a.substr(2);
      if (out.empty() || out.back() != rules.separator) out += rules.separator;
    }
  }
  FUZZ_CHECK(s.verbose == verbose && s.debug == debug && s.out_path == out);
  FUZZ_CHECK(s.out_path.empty() || s.out_path.back() == rules.separator);
}

}  // namespace

void FuzzTarget(FuzzInput& in) {
  const std::uint8_t mode = in.Byte();
  std::string line = in.Rest();
  // A run of one byte, so that short inputs reach the 4096-byte cut.
  if ((mode & 1) && !line.empty()) {
    std::size_t at = line.size() / 2;
    line.insert(at, std::string(4000 + (mode >> 1) * 8, line[at]));
  }
  std::vector<std::string> args = SplitCommandLine(line);
  std::vector<std::string> model = ModelSplit(line);
  FUZZ_CHECK(args == model);
  for (std::size_t i = 0; i < args.size(); ++i) {
    FUZZ_CHECK(args[i].size() <= kMaxArgument);
    FUZZ_CHECK(args[i].find('"') == std::string::npos);
    FUZZ_CHECK(i == 0 || !args[i].empty());
  }
  CheckSwitches(args, kWindowsRules);
  CheckSwitches(args, kPosixRules);
  for (const std::string& a : args) {
    CheckPathTerms(a, kWindowsRules);
    CheckPathTerms(a, kPosixRules);
  }
}

}  // namespace zoknit
