/*
 * Converts between bytes and CR LF lines, and runs the whole program on a fake platform, handing
 * back its status and output.
 */
#include "test_util.h"

#include "main.h"
#include "platform/platform.h"

namespace zoknit {

Strings SplitCrLf(const std::string& bytes) {
  Strings lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  // A tail without CR LF is marked: "a\r\nb" gives {"a", "b<no CR LF>"}, but "a\r\n" only {"a"}.
  if (start < bytes.size()) lines.push_back(bytes.substr(start) + "<no CR LF>");
  return lines;
}

std::string CrLf(const Strings& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

bool EndsWith(const std::string& s, const std::string& end) {
  // The size test comes first because the unsigned subtraction would wrap for a shorter s.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string D(const std::string& name) { return "<!--#include file=\"" + name + "\"-->"; }

RunResult RunOn(FakePlatform& fake, const Strings& args) {
  fake.args = {"zoknit"};
  fake.args.insert(fake.args.end(), args.begin(), args.end());
  ScopedPlatform guard(&fake);
  RunResult result;
  result.status = RunProgram();
  result.stdout_bytes = fake.Stdout();
  Strings all = SplitCrLf(result.stdout_bytes);
  // With 10 banner lines, 12 lines of output leave the last 2; 10 or fewer leave console empty.
  if (all.size() > kBannerLines) result.console.assign(all.begin() + kBannerLines, all.end());
  return result;
}

}  // namespace zoknit
