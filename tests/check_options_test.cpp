// zoknit-check's own options: what each asks for, the reading's order, and the one line on
// standard error that each wrong one gets.
#include <gtest/gtest.h>

#include <string>

#include "check/check.h"
#include "check/options.h"
#include "test_util.h"

namespace zoknit {
namespace {

class CheckOptionsTest : public RunFixture {
 protected:
  CheckOptionsTest() {
    fake.current_directory = "/site";
    fake.AddFile("a.htm", "a\r\n");
  }
  // The status and the standard error of a check with these options after the pattern.
  int Run(const Strings& options, std::string* error) {
    fake.args = {"zoknit-check", "./*.htm", "-oout"};
    fake.args.insert(fake.args.end(), options.begin(), options.end());
    testing::internal::CaptureStderr();
    int status = RunCheck();
    *error = testing::internal::GetCapturedStderr();
    return status;
  }
};

TEST_F(CheckOptionsTest, AWrongOptionIsOneLineAndStatus2) {
  const std::string help = "; see zoknit-check --help\n";
  struct Case {
    Strings options;
    std::string error;
  } cases[] = {
      {{"--format=xml"}, "zoknit-check: no format is named 'xml'" + help},
      {{"--format="}, "zoknit-check: no format is named ''" + help},
      {{"--fail-on=all"}, "zoknit-check: --fail-on takes error, warning or never, not 'all'" + help},
      {{"--ignore=no-such-id"}, "zoknit-check: no finding has the id 'no-such-id'" + help},
      {{"--depfile="}, "zoknit-check: --depfile= needs a file name\n"},
      {{"--depfile-target="}, "zoknit-check: --depfile-target= needs a target\n"},
      {{"--depfile-target=all"}, "zoknit-check: --depfile-target needs --depfile=FILE\n"},
      {{"--pages-using="}, "zoknit-check: --pages-using= needs a file name\n"},
      {{"--graph="}, "zoknit-check: --graph= needs a file name\n"},
      {{"--findings-in="}, "zoknit-check: --findings-in= needs a file name\n"},
      {{"--stdin-filename="}, "zoknit-check: --stdin-filename= needs a file name\n"},
      // The first wrong one is told, and the reading stops there, before --help too.
      {{"--format=xml", "--fail-on=all", "--help"}, "zoknit-check: no format is named 'xml'" + help},
      {{"--json", "--ignore=x", "--format=xml"}, "zoknit-check: no finding has the id 'x'" + help},
      {{"--pages-using=a.htm", "--format=sarif"},
       "zoknit-check: --pages-using prints its pages as text or --format=json only\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front());
    std::string error;
    EXPECT_EQ(Run(c.options, &error), 2);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fake.Stdout(), "");
    EXPECT_EQ(fake.Calls(FakePlatform::kFindFirst), 0);
  }
}

// --help and --version end the reading where they stand: a wrong option after them is not
// read; the names of options that take a value are zoknit's arguments without theirs.
TEST_F(CheckOptionsTest, HelpVersionAndZoknitsArguments) {
  std::string error;
  EXPECT_EQ(Run({"--help", "--format=xml"}, &error), 0);
  EXPECT_EQ(error, "");
  EXPECT_EQ(fake.Stdout().rfind("Usage: zoknit-check PATTERN", 0), 0u);
  EXPECT_EQ(fake.Calls(FakePlatform::kFindFirst), 0);

  FakePlatform version;
  version.args = {"zoknit-check", "--version", "--ignore=x"};
  {
    ScopedPlatform guard(&version);
    EXPECT_EQ(RunCheck(), 0);
  }
  EXPECT_EQ(version.Stdout().rfind("zoknit-check ", 0), 0u);

  // "--json=x" and "--format" are no options of the checker's: they are zoknit's, which it
  // ignores.
  const std::size_t help_bytes = fake.Stdout().size();
  EXPECT_EQ(Run({"--json=x", "--format", "--fail-on=never"}, &error), 0);
  EXPECT_EQ(error, "");
  const std::string findings = fake.Stdout().substr(help_bytes);
  for (const char* ignored : {"'--json=x'", "'--format'"}) {
    SCOPED_TRACE(ignored);
    std::size_t at = findings.find(ignored);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(findings.find("[ignored-switch]", at), std::string::npos);
  }
}

// The options fill one struct wherever they stand; the rest is zoknit's, in its order; a later
// value wins.
TEST(CheckReadOptionsTest, OneStructFromTheTable) {
  CheckOptions options;
  ASSERT_EQ(ReadOptions({"zoknit-check", "--json", "site/*.htm", "-q", "--ignore=no-o", "-v",
                         "--graph=g.dot", "-oout", "--format=github", "--fail-on=error",
                         "--ignore=expands", "--depfile=site.d", "--depfile-target=all",
                         "--pages-using=a.inc", "--findings-in=b.htm", "--stdin-filename=b.htm"},
                        &options),
            OptionsRead::kCheck);
  EXPECT_EQ(options.zoknit_args, (Strings{"zoknit-check", "site/*.htm", "-v", "-oout"}));
  EXPECT_EQ(options.format, Format::kGithub);
  EXPECT_EQ(options.fail_from, 2);
  EXPECT_TRUE(options.quiet);
  EXPECT_EQ(options.ignored, (std::vector<FindingId>{FindingId::kNoO, FindingId::kExpands}));
  EXPECT_EQ(options.depfile, "site.d");
  EXPECT_EQ(options.depfile_target, "all");
  EXPECT_EQ(options.views.graph, "g.dot");
  EXPECT_EQ(options.views.pages_using, "a.inc");
  EXPECT_EQ(options.views.findings_in, "b.htm");
  EXPECT_EQ(options.views.stdin_filename, "b.htm");

  CheckOptions plain;
  ASSERT_EQ(ReadOptions({"zoknit-check", "--help"}, &plain), OptionsRead::kHelp);
  ASSERT_EQ(ReadOptions({"zoknit-check", "--version", "--help"}, &plain), OptionsRead::kVersion);
  CheckOptions none;
  ASSERT_EQ(ReadOptions({"zoknit-check"}, &none), OptionsRead::kCheck);
  EXPECT_EQ(none.zoknit_args, Strings{"zoknit-check"});
  EXPECT_EQ(none.format, Format::kGnu);
  EXPECT_EQ(none.fail_from, 1);
  EXPECT_FALSE(none.quiet);
}

}  // namespace
}  // namespace zoknit
