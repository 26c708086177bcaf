// Helpers shared by the tests that run the expander or the whole program on a FakePlatform.
#ifndef ZOKNIT_TESTS_TEST_UTIL_H_
#define ZOKNIT_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "main.h"
#include "settings.h"

namespace zoknit {

using Strings = std::vector<std::string>;

/// "a\r\nb\r\n" => {"a", "b"}: console lines without their CR LF.
Strings SplitCrLf(const std::string& bytes);

/// Text with each line followed by CR LF, as a file's bytes.
std::string CrLf(const Strings& lines);

/// True when `s` ends in `end`.
bool EndsWith(const std::string& s, const std::string& end);

/// `<!--#include file="name"-->`
std::string D(const std::string& name);

struct RunResult {
  int status;
  std::string stdout_bytes;
  Strings console;  // the lines after the banner
};

/// Runs the whole program on `fake` with these arguments (the program's name is added).
RunResult RunOn(FakePlatform& fake, const Strings& args);

/// A test that starts from a fresh run on the host's own platform: every piece of the run's
/// state is reset before and after it.
class HostRunFixture : public ::testing::Test {
 protected:
  HostRunFixture() { ResetRun(); }
  ~HostRunFixture() override { ResetRun(); }
};

/// A test that starts from a fresh run: `fake` is the platform for the test's length, and
/// every piece of the run's state is reset before and after it.
class RunFixture : public ::testing::Test {
 protected:
  RunFixture() : guard_(&fake) { ResetRun(); }
  ~RunFixture() override { ResetRun(); }

  FakePlatform fake;

 private:
  ScopedPlatform guard_;
};

/// Sets FastIo for its lifetime, as ZOKNIT_FAST=1 would for a run.
class ScopedFastIo {
 public:
  explicit ScopedFastIo(bool on = true) : was_(FastIo) { FastIo = on; }
  ~ScopedFastIo() { FastIo = was_; }
  ScopedFastIo(const ScopedFastIo&) = delete;
  ScopedFastIo& operator=(const ScopedFastIo&) = delete;

 private:
  bool was_;
};

/// The ten banner lines every run begins with.
constexpr int kBannerLines = 10;

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_TEST_UTIL_H_
