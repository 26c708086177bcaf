// The whole program on the fake platform: main block, batch and the end of the run.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "platform/forwarding_platform.h"
#include "report.h"
#include "test_util.h"

namespace zoknit {
namespace {

// Runs the whole program on a fake platform and checks its exit status, console lines, written
// files and counts of platform calls. A test fills the fake with folders and files, may make the
// nth call of a kind fail, then passes the arguments to RunOn and compares the result. In that
// result, stdout_bytes is the full output, while console holds the lines after the banner.
// Failures reach the console as an exception report. The last tests install the fake with
// ScopedPlatform and call FailureReport and SystemErrorText directly, without a run.
const Strings kUsage = {
    "Usage: zoknit [RootHtmlFile] (-[Switch][SwitchParam])",
    "   ex: zoknit index.html",
    "   ex: zoknit c:\\website\\*.htm* -oc:\\website\\output -v",
    "",
    "-o[Dir]  Output directory. Default is .\\out. Cannot be same as input",
    "         directory.",
    "-v       Verbose output",
    "-d       Debug output",
    "",
    "zoKNIT is a pre-processor for html files that performs a subset of",
    "SSI (Server Side Include) commands. Enter a file name or file name",
    "pattern and zoKNIT will produce new files in the output directory",
};

// The caller passes the message with its closing mark, since the mark depends on how the message
// ends. The bare line feed stays inside the string because the console is split at CR LF, so a
// whole report counts as one console entry.
std::string Report(const std::string& kind, const std::string& message_and_mark) {
  return "Exception " + kind + " in module zoknit at 00401000.\n" + message_and_mark;
}

TEST(MainBlockTest, BannerFirst) {
  FakePlatform fake;
  RunResult run = RunOn(fake, {});
  Strings all = SplitCrLf(run.stdout_bytes);
  // ASSERT rather than EXPECT: a shorter output has to stop the test here, before the indexes up
  // to 9 read past the end.
  ASSERT_GE(all.size(), 10u);
  EXPECT_EQ(all[0], "zoKNIT by Tarnwick.   Version 0.1   Build 9   2/23/2000");
  EXPECT_EQ(all[1], "Static Server Side Include pre-processor");
  EXPECT_EQ(all[2], "http://www.tarnwick.example/zoknit/");
  EXPECT_EQ(all[3], "mailto:zoknit@tarnwick.example");
  EXPECT_EQ(all[4], "");
  EXPECT_EQ(all[7], "");
  EXPECT_EQ(all[8].rfind("Built with ", 0), 0u);
  EXPECT_EQ(all[9], "");
}

TEST(MainBlockTest, UsageWithoutRootFileTouchesNothing) {
  // The root file has to be the first argument. In the second and third case a switch comes first,
  // so the x.htm behind it is not taken as the root and the usage text appears, still with status
  // 0.
  for (const Strings& args : {Strings{}, Strings{"-v", "x.htm"}, Strings{"-ox", "x.htm"}}) {
    FakePlatform fake;
    RunResult run = RunOn(fake, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.console, kUsage);
    // The usage text has been printed by now, so console output does not count in this log; an
    // empty log means that no file or folder was touched.
    EXPECT_TRUE(fake.Log().empty());
  }
}

TEST(MainBlockTest, WindowsCommandLineIsSplitByTheProgram) {
  FakePlatform fake(kWindowsRules);
  fake.AddDir("C:\\site");
  fake.AddDir("C:\\site\\out");
  fake.AddFile("C:\\site\\a b.htm", "x\r\n");
  // The arguments come from this one string, which is why RunOn gets an empty list. It covers an
  // empty pair of quotes that must not take the place of the root file, a quoted path with a
  // blank, and switches that begin with a slash.
  fake.command_line = "zoknit.exe \"\" \"C:\\site\\a b.htm\" /oC:\\site\\out /v";
  RunResult run = RunOn(fake, {});
  EXPECT_EQ(run.status, 0);
  // The closing "<<<" line is the effect of the verbose switch; runs without it print just the
  // ">>>" line for a page.
  EXPECT_EQ(run.console, Strings({">>> C:\\site\\a b.htm...", "<<< C:\\site\\a b.htm"}));
  EXPECT_EQ(fake.File("C:\\site\\out\\a b.htm"), "x\r\n");
}

TEST(MainBlockTest, DebugLinesAndTheOutputDirectory) {
  struct Case {
    const char* what;
    bool out_exists;
    Strings debug;
  } cases[] = {
      {"new directory", false,
       {"InPath=site/", "OutPath=out/", "calling MkDir(out/)", "MkDir(OutPath)"}},
      {"existing directory", true, {"InPath=site/", "OutPath=out/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    fake.AddDir("site");
    if (c.out_exists) fake.AddDir("out");
    fake.AddFile("site/a.htm", "");
    RunResult run = RunOn(fake, {"site/a.htm", "-d", "-oout"});
    EXPECT_EQ(run.status, 0);
    // The ">>>" line is common to both cases and comes after the debug lines, because the folders
    // are settled before the first page is opened. An existing output folder drops both MkDir
    // lines.
    Strings expected = c.debug;
    expected.push_back(">>> site/a.htm...");
    EXPECT_EQ(run.console, expected);
    EXPECT_TRUE(fake.HasDir("out"));
  }
}

TEST(MainBlockTest, BarePatternAndDefaultOutputUseTheProgramsDirectory) {
  // A program's path of any length: its directory is the directory part of the whole path.
  const std::string deep(300, 'd');
  // The deep rows have a folder name of 300 characters, more than the 260 of the classic Windows
  // path limit, so a path cut to that size would give a wrong directory. In the third row the
  // slash of sub/a.htm does not count as a directory part under the Windows rules, so InPath is
  // still the program's directory.
  struct Case {
    const HostRules* rules;
    std::string program, command, in_path, out_path;
  } cases[] = {
      {&kPosixRules, "/opt/zk/zoknit", "", "InPath=/opt/zk/", "OutPath=/opt/zk/zoknit-out/"},
      {&kWindowsRules, "C:\\zk\\zoknit.exe", "zoknit a.htm -d", "InPath=C:\\zk\\",
       "OutPath=C:\\zk\\zoknit\\"},
      {&kWindowsRules, "C:\\zk\\zoknit.exe", "zoknit sub/a.htm -d", "InPath=C:\\zk\\",
       "OutPath=C:\\zk\\zoknit\\"},
      {&kPosixRules, "/" + deep + "/zoknit", "", "InPath=/" + deep + "/",
       "OutPath=/" + deep + "/zoknit-out/"},
      {&kWindowsRules, "C:\\" + deep + "\\zoknit.exe", "zoknit a.htm -d",
       "InPath=C:\\" + deep + "\\", "OutPath=C:\\" + deep + "\\zoknit\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    FakePlatform fake(*c.rules);
    fake.program_path = c.program;
    fake.command_line = c.command;
    // The POSIX rows have an empty command_line and depend on this list. No a.htm exists in the
    // fake, so just the two path lines are compared and the later outcome of the run is left open.
    RunResult run = RunOn(fake, {"a.htm", "-d"});
    ASSERT_GE(run.console.size(), 2u);
    EXPECT_EQ(run.console[0], c.in_path);
    EXPECT_EQ(run.console[1], c.out_path);
  }
}

// A program path the system can't give fails the run where the path is needed, before any
// search or folder; a run that names its folder and -o needs none.
TEST(MainBlockTest, ProgramPathUnavailable) {
  // The report's module name is the path's file-name part all the same, had another way.
  const std::string report = "Exception EInOutError in module zoknit at 00401000.\nI/O error 206.";
  // The rows show the order of the work. A bare name needs the program's path for InPath, so
  // nothing is printed before the report; a name with a folder gets as far as InPath and fails at
  // the default output folder; with -o as well the path is not needed and the run succeeds.
  struct Case {
    Strings args;
    int status;
    Strings console;
  } cases[] = {
      {{"a.htm", "-d"}, 1, {report}},
      {{"site/a.htm", "-d"}, 1, {"InPath=site/", report}},
      {{"site/a.htm", "-d", "-oout"}, 0,
       {"InPath=site/", "OutPath=out/", "calling MkDir(out/)", "MkDir(OutPath)",
        ">>> site/a.htm..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    FakePlatform fake;
    fake.program_path_error = 206;
    fake.AddDir("site");
    fake.AddFile("site/a.htm", "");
    // Both possible inputs exist, so a failing row can't be put down to a missing page.
    fake.AddFile("a.htm", "");
    RunResult run = RunOn(fake, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.console, c.console);
    EXPECT_EQ(fake.Calls(FakePlatform::kFindFirst), c.status == 0 ? 1 : 0);
    EXPECT_EQ(fake.Calls(FakePlatform::kMkDir), c.status == 0 ? 1 : 0);
  }
}

TEST(MainBlockTest, MissingParentOfTheOutputDirectory) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddFile("site/a.htm", "");
  RunResult run = RunOn(fake, {"site/a.htm", "-d", "-ono/out"});
  EXPECT_EQ(run.status, 1);
  // The trace stops between the two MkDir lines: the first is printed before the call, the second
  // only once the call has succeeded.
  EXPECT_EQ(run.console, Strings({"InPath=site/", "OutPath=no/out/", "calling MkDir(no/out/)",
                                  Report("EInOutError", "Invalid filename.")}));
  // The output folder is made before the search starts, so a failure there leaves the input
  // unsearched.
  EXPECT_EQ(fake.Calls(FakePlatform::kFindFirst), 0);
}

TEST(MainBlockTest, OutputDirectoryOverAFile) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddFile("out", "");
  // The page site/a.htm does not exist either, yet the report is about the output folder, because
  // that is dealt with first.
  RunResult run = RunOn(fake, {"site/a.htm", "-oout"});
  EXPECT_EQ(run.console, Strings({Report("EInOutError", "I/O error 183.")}));
}

TEST(BatchTest, SearchThatCannotStart) {
  struct Case {
    // The third row pins down two views of one code. 0x80070005 is 2147942405 unsigned; the report
    // prints it as a signed 32-bit number, 2147942405 - 4294967296 = -2147024891, while the system
    // text is looked up with the unsigned value.
    const char* what;
    std::string pattern;
    std::uint32_t injected;  // 0: none
    std::string message;
  } cases[] = {
      {"no match", "site/*.xyz", 0, "Win32 Error.  Code: 2.\nFake system text 2."},
      {"missing directory", "nodir/*.htm", 0, "Win32 Error.  Code: 3.\nFake system text 3."},
      {"a code with the high bit", "site/*.htm", 0x80070005u,
       "Win32 Error.  Code: -2147024891.\nFake system text 2147942405."},
      {"code 0", "site/*.htm", 0xffffffffu, "A Win32 API function failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    fake.AddDir("site");
    fake.AddDir("out");
    fake.AddFile("site/a.htm", "");
    if (c.injected != 0) {
      // As 0 in the table means that nothing is injected, 0xffffffff stands in for an injected
      // code of 0. That code gets a message of its own, with neither number nor system text.
      fake.FailOn(FakePlatform::kFindFirst, 1, c.injected == 0xffffffffu ? 0 : c.injected);
    }
    RunResult run = RunOn(fake, {c.pattern, "-oout"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, Strings({Report("EWin32Error", c.message)}));
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
}

TEST(BatchTest, SeveralMatchesInSearchOrder) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/b.htm", "b\r\n" + D("common.inc") + "\r\n");
  fake.AddFile("site/A.htm", D("common.inc"));
  fake.AddFile("site/c.htm", "");
  fake.AddFile("site/skip.txt", "");
  fake.AddFile("common.inc", "C\r\n");
  fake.AddFile("out/c.htm", "old content\r\n");
  // The pattern is in upper case and the files are not, so matching ignores case. The pages come
  // in the order A, b, c although b.htm was added first.
  RunResult run = RunOn(fake, {"site/*.HTM", "-oout"});
  EXPECT_EQ(run.status, 0);
  // Two roots that include the same file: each expands it, no circular report.
  EXPECT_EQ(run.console, Strings({">>> site/A.htm...", ">>> site/b.htm...", ">>> site/c.htm..."}));
  EXPECT_EQ(fake.File("out/A.htm"), CrLf({"", "C", ""}));
  EXPECT_EQ(fake.File("out/b.htm"), CrLf({"b", "", "C", ""}));
  EXPECT_EQ(fake.File("out/c.htm"), "");  // an empty expansion replaces the old file
  EXPECT_FALSE(fake.HasFile("out/skip.txt"));
}

TEST(BatchTest, MatchedDirectoryEndsTheRunAndEarlierOutputsStay) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a1", "one\r\n");
  fake.AddDir("site/a2");
  fake.AddFile("site/a3", "three\r\n");
  RunResult run = RunOn(fake, {"site/a*", "-oout"});
  EXPECT_EQ(run.status, 1);
  // The search returns folders too, and opening a2 as a page fails. It has no ">>>" line because
  // that line is printed after a successful open. The exception then ends the batch, so a3 is not
  // reached.
  EXPECT_EQ(run.console, Strings({">>> site/a1...", "**ERROR** File access denied site/a2",
                                  Report("EInOutError", "File access denied.")}));
  EXPECT_EQ(fake.File("out/a1"), "one\r\n");
  EXPECT_FALSE(fake.HasFile("out/a3"));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(BatchTest, OutputSameAsInputIsNotWritten) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddFile("site/a.htm", "x\r\n");
  fake.AddFile("site/b.htm", "y\r\n");
  // SITE and site name the same folder here, so the check must see through the difference in case.
  RunResult run = RunOn(fake, {"site/*.htm", "-oSITE"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Strings({">>> site/a.htm...",
                                  "*** ERROR ***: Output file same as input file: site/a.htm", "",
                                  ">>> site/b.htm...",
                                  "*** ERROR ***: Output file same as input file: site/b.htm", ""}));
  EXPECT_EQ(fake.File("site/a.htm"), "x\r\n");
  // The check comes before the output is opened for writing; opening it first could already empty
  // the page that is about to be kept.
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 0);
}

// An output file that is one of the page's includes under another name is left as it is, the
// message naming that include; the run goes on with the next page.
TEST(BatchTest, OutputThatIsAnIncludeIsNotWritten) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", "a\r\n<!--#include file=\"inc.txt\"-->\r\n");
  fake.AddFile("site/b.htm", "<!--#include file=\"inc.txt\"-->\r\n");
  // The include lies beside site, not inside it: its name is resolved from the current directory,
  // not from the folder of the page.
  fake.AddFile("inc.txt", "I\r\n");
  fake.AddFile("out/a.htm", "I\r\n");
  // The two paths have nothing in common as text, so comparing names would miss this; the files
  // themselves have to be compared.
  fake.Link("out/a.htm", "inc.txt");
  RunResult run = RunOn(fake, {"site/*.htm", "-oout"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console, Strings({">>> site/a.htm...",
                                  "*** ERROR ***: Output file same as input file: inc.txt", "",
                                  ">>> site/b.htm..."}));
  EXPECT_EQ(fake.File("out/a.htm"), "I\r\n");
  // The included text is set between two line ends: the directive's line gives an empty line, then
  // "I", then another empty line.
  EXPECT_EQ(fake.File("out/b.htm"), "\r\nI\r\n\r\n");
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 1);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(BatchTest, FailedWriteKeepsTheBlocksBeforeAndEarlierFiles) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", "first\r\n");
  fake.AddFile("site/b.htm", CrLf({std::string(200, 'x'), "tail"}));
  // Output is written in blocks of 128 bytes. a.htm has 7 bytes and takes one write; b.htm has 200
  // + 2 + 4 + 2 = 208 and takes two, of 128 and 80. The third write is therefore the end of b.htm,
  // and its first 128 bytes, all x, remain.
  fake.FailOn(FakePlatform::kWrite, 3, 112);  // a.htm's block, b.htm's first, b.htm's second
  RunResult run = RunOn(fake, {"site/*.htm", "-oout"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, Strings({">>> site/a.htm...", ">>> site/b.htm...",
                                  Report("EInOutError", "I/O error 112.")}));
  EXPECT_EQ(fake.File("out/a.htm"), "first\r\n");
  EXPECT_EQ(fake.File("out/b.htm"), std::string(128, 'x'));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(BatchTest, CloseFailingAfterAFailedWriteIsTheErrorReported) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", CrLf({std::string(300, 'x')}));
  fake.FailOn(FakePlatform::kWrite, 1, 112);
  fake.FailOn(FakePlatform::kClose, 2, 1117);  // the root's close is the first
  RunResult run = RunOn(fake, {"site/a.htm", "-oout"});
  EXPECT_EQ(run.status, 1);
  // The output is closed while the write error 112 is being handled, and the error of that close
  // replaces it. The handle still counts as closed.
  EXPECT_EQ(run.console, Strings({">>> site/a.htm...", Report("EInOutError", "I/O error 1117.")}));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(EndOfRunTest, ConsoleThatCannotBeOpenedEndsWithStatusOne) {
  FakePlatform fake;
  fake.stdout_valid = false;
  RunResult run = RunOn(fake, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.stdout_bytes, "");
}

TEST(EndOfRunTest, ReportThatCannotBeWrittenIsNotRetried) {
  FakePlatform fake;
  fake.AddDir("out");
  // The failure persists, so the report about the failed banner can't be written either. Giving up
  // after that one attempt keeps the run from reporting its own report without end.
  fake.FailOn(FakePlatform::kStdoutWrite, 1, 232, /*persistent=*/true);
  RunResult run = RunOn(fake, {"nodir/a.htm", "-oout"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fake.Calls(FakePlatform::kStdoutWrite), 2);  // the banner's first block, the report's
}

TEST(EndOfRunTest, NothingAfterTheLastLine) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", "");
  RunResult run = RunOn(fake, {"site/a.htm", "-oout"});
  EXPECT_EQ(run.status, 0);
  const std::string last = ">>> site/a.htm...\r\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap round, and
  // substr would throw instead of the test failing cleanly.
  ASSERT_GE(run.stdout_bytes.size(), last.size());
  EXPECT_EQ(run.stdout_bytes.substr(run.stdout_bytes.size() - last.size()), last);
}

class TestError : public Exception {
 public:
  explicit TestError(std::string_view message) : Exception("ETest", message, nullptr) {}
};

// A search that hands back one name, as Wine does with a Linux name that Windows can't hold.
class OneNameSearch : public ForwardingPlatform {
 public:
  OneNameSearch(Platform& target, std::string name) : ForwardingPlatform(target), name_(name) {}
  Handle FindFirst(const std::string&, std::string* name) override {
    *name = name_;
    // The handle is an arbitrary number that owns nothing, so FindClose has nothing to release.
    // The pattern is ignored and the fake underneath is not asked, while calls that are not
    // overridden here go on to it.
    return 7;
  }
  bool FindNext(Handle, std::string*) override { return false; }
  void FindClose(Handle) override {}

 private:
  std::string name_;
};

// A matched name that holds a separator of the host fails with 123 before anything of it is
// read or written.
TEST(BatchTest, MatchedNameWithASeparatorOfTheHostIsRefused) {
  for (const char* name : {"..\\..\\evil.htm", "x:y.htm", "a/b.htm"}) {
    SCOPED_TRACE(name);
    FakePlatform fake(kWindowsRules);
    fake.AddDir("site");
    fake.AddDir("out");
    fake.AddFile("evil.htm", "SECRET\r\n");
    // Each refused name also exists as a file under its joined path. If the check were absent the
    // open would succeed, so the zero counts below show a refusal and not a missing file.
    fake.AddFile("site\\..\\..\\evil.htm", "B\r\n");
    fake.AddFile("site\\x:y.htm", "X\r\n");
    fake.AddFile("site\\a/b.htm", "A\r\n");
    fake.command_line = "zoknit site\\*.htm -oout";
    // The name has no extension so that the module name in the report is plain "zoknit", as Report
    // expects.
    fake.program_path = "C:\\zk\\zoknit";
    OneNameSearch search(fake, name);
    int status;
    {
      // The search has to be the installed platform while RunProgram runs. The checks after the
      // block read the fake directly, since the forwarded calls were counted there.
      ScopedPlatform guard(&search);
      status = RunProgram();
    }
    EXPECT_EQ(status, 1);
    // Stdout still contains the banner, so only its end is compared; the leading CR LF makes sure
    // that the report starts on a line of its own.
    EXPECT_TRUE(EndsWith(fake.Stdout(), "\r\n" + Report("EInOutError", "I/O error 123.") + "\r\n"))
        << fake.Stdout();
    EXPECT_EQ(fake.Calls(FakePlatform::kOpenRead), 0);
    EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 0);
  }
  // Through the search itself: "x:b.htm" would be written as out\b.htm, over b.htm's output.
  FakePlatform fake(kWindowsRules);
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site\\b.htm", "B\r\n");
  fake.AddFile("site\\x:b.htm", "X\r\n");
  fake.command_line = "zoknit site\\*.htm -oout";
  fake.program_path = "C:\\zk\\zoknit";
  RunResult run = RunOn(fake, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.console, Strings({">>> site\\b.htm...", Report("EInOutError", "I/O error 123.")}));
  EXPECT_EQ(fake.File("out\\b.htm"), "B\r\n");
  // Only b.htm was opened: the second name is refused before its file is read, and the output
  // written earlier stays.
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenRead), 1);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(FailureReportTest, EndMark) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  // A period is added unless the message is empty or already ends in one. Only the very last
  // character counts, so a closing blank or line feed still gets its period after it.
  const std::pair<std::string, std::string> cases[] = {
      {"File not found", "File not found."},
      {"Ends in a period.", "Ends in a period."},
      {"", ""},
      {"line feed\n", "line feed\n."},
      {"blank ", "blank ."},
      {"two\nlines", "two\nlines."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    char buffer[kReportCapacity];
    EXPECT_EQ(FailureReport(TestError(c.first), buffer),
              "Exception ETest in module zoknit at 00401000.\n" + c.second);
  }
}

TEST(FailureReportTest, ModuleNameAndLongMessageFit) {
  FakePlatform fake(kWindowsRules);
  fake.program_path = "C:\\Tools\\ZOKNIT.EXE";
  ScopedPlatform guard(&fake);
  char buffer[kReportCapacity];
  std::string long_message(2000, 'm');
  std::string_view report = FailureReport(TestError(long_message), buffer);
  // The 48 characters are everything up to the address: 10 + 5 for the kind, 11 + 10 for the
  // module name, 4 + 8 for the address. The long message after it is held only to the capacity of
  // the buffer.
  EXPECT_EQ(report.substr(0, 48), "Exception ETest in module ZOKNIT.EXE at 00401000");
  EXPECT_LE(report.size(), kReportCapacity);
  // The name is taken from the whole path, however long, also on POSIX.
  for (std::size_t length : {kModulePathCapacity - 12, kModulePathCapacity - 11,
                             kModulePathCapacity, 5 * kModulePathCapacity, std::size_t{40000}}) {
    SCOPED_TRACE(length);
    // The whole path has length + 14 characters. The smallest length thus gives
    // kModulePathCapacity + 2, and a path cut at the capacity would leave just "ZOKNIT.E" of the
    // name.
    fake.program_path = "C:\\" + std::string(length, 'd') + "\\ZOKNIT.EXE";
    EXPECT_EQ(FailureReport(TestError("m"), buffer),
              "Exception ETest in module ZOKNIT.EXE at 00401000.\nm.");
  }
  FakePlatform posix(kPosixRules);
  posix.program_path = "/" + std::string(5000, 'd') + "/zoknit";
  ScopedPlatform posix_guard(&posix);
  EXPECT_EQ(FailureReport(TestError("m"), buffer), "Exception ETest in module zoknit at 00401000.\nm.");
}

// Every byte up to 32 and every "." at the end goes; everything else stays.
TEST(SystemErrorTextTest, Trimming) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  // The row with control bytes gives its length of 8, because a plain literal would end at the
  // zero byte. The byte 0xa0 has to stay: where char is signed it is -96, so the comparison with
  // 32 must be made on unsigned values.
  const std::pair<std::string, std::string> cases[] = {
      {"Not found.\r\n", "Not found"},
      {"blanks   ", "blanks"},
      {"tabs\t \t", "tabs"},
      {std::string("low\x01\x1f\x0b \0", 8), "low"},
      {"dots and blanks . .", "dots and blanks"},
      {"inner. dot", "inner. dot"},
      {"ends in !", "ends in !"},
      {"high byte \xa0", "high byte \xa0"},
      {"...", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    fake.system_texts[7] = c.first;
    char buffer[kSystemTextCapacity];
    EXPECT_EQ(SystemErrorText(7, buffer), c.second);
  }
  // With no text set for a code the fake makes one up from the number, so this covers the trimming
  // of its default text as well.
  fake.system_texts.clear();
  char buffer[kSystemTextCapacity];
  EXPECT_EQ(SystemErrorText(2, buffer), "Fake system text 2");
}

}  // namespace
}  // namespace zoknit
