// Helpers shared by the tests that run the expander or the whole program on a FakePlatform.
#ifndef ZOKNIT_TESTS_TEST_UTIL_H_
#define ZOKNIT_TESTS_TEST_UTIL_H_

#include <string>
#include <vector>

#include "fake_platform.h"

namespace zoknit {

using Strings = std::vector<std::string>;

/// "a\r\nb\r\n" => {"a", "b"}: console lines without their CR LF.
Strings SplitCrLf(const std::string& bytes);

/// Text with each line followed by CR LF, as a file's bytes.
std::string CrLf(const Strings& lines);

/// `<!--#include file="name"-->`
std::string D(const std::string& name);

struct RunResult {
  int status;
  std::string stdout_bytes;
  Strings console;  // the lines after the banner
};

/// Runs the whole program on `fake` with these arguments (the program's name is added).
RunResult RunOn(FakePlatform& fake, const Strings& args);

/// The ten banner lines every run begins with.
constexpr int kBannerLines = 10;

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_TEST_UTIL_H_
