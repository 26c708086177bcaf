/*
 * Each scenario fills an in-memory FakePlatform with folders and files, runs the program on it
 * through RunOn, then compares the exit status, the bytes of the output file and the console
 * lines. Where order or clean-up matters, the fake's call log and its count of open handles are
 * checked as well. The FindDirective tests skip the platform and call the line scanner directly,
 * once on hand-picked strings and once against std::string::find as the reference answer.
 */
#include "expand.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "test_util.h"

namespace zoknit {
namespace {

// The worked example: page.htm with head.inc, note.inc and cell.inc; more.inc is never opened.
void AddWorkedExample(FakePlatform& fake) {
  // The output folder has to be registered, because the fake refuses to open a file for writing in
  // a folder it doesn't know. The include files need no folder: their names have no parent part,
  // which counts as the current folder and exists.
  fake.AddDir("site");
  fake.AddDir("out");
  // The fourth line holds two directives, but only the first in a line is expanded. The second
  // comes out as plain text, so the missing more.inc causes no error.
  fake.AddFile("site/page.htm", CrLf({"<html>", D("head.inc"), "<p>Today: " + D("note.inc") +
                                      " (closed)</p>", "<td>" + D("cell.inc") + "</td><td>" +
                                      D("more.inc") + "</td>", "</html>"}));
  fake.AddFile("head.inc", CrLf({"<head>", "<title>Demo</title>", "</head>"}));
  fake.AddFile("note.inc", CrLf({"Monday"}));
  fake.AddFile("cell.inc", CrLf({"A"}));
}

TEST(WorkedExampleTest, OutputAndTrace) {
  FakePlatform fake;
  AddWorkedExample(fake);
  RunResult run = RunOn(fake, {"site/page.htm", "-oout"});
  EXPECT_EQ(run.status, 0);
  // A directive splits its line in three: the text before it, the included lines and the text
  // after it, each ending its own line. A line that is nothing but a directive therefore leaves an
  // empty line on both sides of the included text, as around the head lines here.
  EXPECT_EQ(fake.File("out/page.htm"),
            CrLf({"<html>", "", "<head>", "<title>Demo</title>", "</head>", "", "<p>Today: ",
                  "Monday", " (closed)</p>", "<td>", "A", "</td><td>" + D("more.inc") + "</td>",
                  "</html>"}));
  EXPECT_EQ(run.console, Strings({">>> site/page.htm..."}));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(WorkedExampleTest, VerboseTraceAndOpenOrder) {
  FakePlatform fake;
  AddWorkedExample(fake);
  RunResult run = RunOn(fake, {"site/page.htm", "-oout", "-v"});
  EXPECT_EQ(run.console, Strings({">>> site/page.htm...", " >>> head.inc...", " <<< head.inc",
                                  " >>> note.inc...", " <<< note.inc", " >>> cell.inc...",
                                  " <<< cell.inc", "<<< site/page.htm"}));
  // Each include is opened while the including file stays open, and closed before it.
  Strings files;
  for (const std::string& entry : fake.Log()) {
    if (entry.rfind("OpenRead ", 0) == 0 || entry.rfind("Close ", 0) == 0) files.push_back(entry);
  }
  EXPECT_EQ(files, Strings({"OpenRead site/page.htm", "OpenRead head.inc", "Close head.inc",
                            "OpenRead note.inc", "Close note.inc", "OpenRead cell.inc",
                            "Close cell.inc", "Close site/page.htm", "Close out/page.htm"}));
}

TEST(WorkedExampleTest, CircularIncludeReport) {
  const Strings report = {"", "*** ERROR ***: Circular include: ", "FOOT.INC",
                          "has already been processed on this branch.", ""};
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    FakePlatform fake;
    fake.AddDir("site");
    fake.AddDir("out");
    fake.AddFile("site/page2.htm", CrLf({D("foot.inc"), "<hr>" + D("FOOT.INC") + "<hr>"}));
    fake.AddFile("foot.inc", CrLf({"End of page"}));
    // By the time this name is met, foot.inc has been read and closed again, yet it still counts
    // as circular. The directive then adds nothing between the two rule lines, and the run goes on
    // and ends with status 0.
    fake.AddFile("FOOT.INC", CrLf({"End of page"}));  // one file on a case-blind system
    Strings args = {"site/page2.htm", "-oout"};
    if (verbose) args.push_back("-v");
    RunResult run = RunOn(fake, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fake.File("out/page2.htm"), CrLf({"", "End of page", "", "<hr>", "<hr>"}));
    Strings expected = {">>> site/page2.htm..."};
    if (verbose) expected.insert(expected.end(), {" >>> foot.inc...", " <<< foot.inc"});
    if (verbose) expected.push_back(" >>> FOOT.INC...");
    expected.insert(expected.end(), report.begin(), report.end());
    // The report falls between the entry and exit lines of FOOT.INC, so the name is announced
    // before it is refused.
    if (verbose) expected.insert(expected.end(), {" <<< FOOT.INC", "<<< site/page2.htm"});
    EXPECT_EQ(run.console, expected);
  }
}

TEST(ExpanderFailureTest, EmptyNameFailsAsInvalidWithoutReadingStandardInput) {
  // The second line has no closing quote after the name. It is handled like an empty name rather
  // than as x.inc, so both lines must give the same messages.
  for (const std::string& line : {D(""), std::string("<!--#include file=\"x.inc-->")}) {
    SCOPED_TRACE(line);
    FakePlatform fake;
    fake.stdin_bytes = "never read\r\n";
    fake.AddDir("site");
    fake.AddDir("out");
    fake.AddFile("site/root.htm", CrLf({line}));
    RunResult run = RunOn(fake, {"site/root.htm", "-oout", "-v"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.console, Strings({">>> site/root.htm...", "**ERROR** Invalid filename ",
                                    "<<< site/root.htm",
                                    "Exception EInOutError in module zoknit at 00401000.\n"
                                    "Invalid filename."}));
    EXPECT_FALSE(fake.HasFile("out/root.htm"));
    // The fake counts reads of standard input under the same operation, so a second read from
    // either source would show up here.
    EXPECT_EQ(fake.Calls(FakePlatform::kRead), 1);  // the root's one block
  }
}

TEST(ExpanderFailureTest, MissingIncludeClosesEveryLevelInnermostFirst) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/root.htm", CrLf({D("a.inc")}));
  fake.AddFile("a.inc", CrLf({"a", D("b.inc")}));
  fake.AddFile("b.inc", CrLf({D("missing.inc")}));
  RunResult run = RunOn(fake, {"site/root.htm", "-oout", "-v"});
  EXPECT_EQ(run.status, 1);
  // The file that can't be opened gets no entry line. Its error is printed at the point of
  // failure, then the levels unwind, and the exception text comes last.
  EXPECT_EQ(run.console,
            Strings({">>> site/root.htm...", " >>> a.inc...", "  >>> b.inc...",
                     "**ERROR** File not found missing.inc", "  <<< b.inc", " <<< a.inc",
                     "<<< site/root.htm",
                     "Exception EInOutError in module zoknit at 00401000.\nFile not found."}));
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_FALSE(fake.HasFile("out/root.htm"));
}

TEST(ExpanderFailureTest, FailedCloseSkipsItsExitLineAndReplacesTheError) {
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/root.htm", CrLf({D("a.inc")}));
  fake.AddFile("a.inc", CrLf({D("missing.inc")}));
  // The count runs over all closes of the run. Includes are closed before the file that names
  // them, so the first close is that of a.inc.
  fake.FailOn(FakePlatform::kClose, 1, 1117);  // the close of a.inc on the way out
  RunResult run = RunOn(fake, {"site/root.htm", "-oout", "-v"});
  EXPECT_EQ(run.status, 1);
  // The line for leaving a.inc is absent, and the final message carries 1117 although "File not
  // found" had already been printed for the first failure.
  EXPECT_EQ(run.console,
            Strings({">>> site/root.htm...", " >>> a.inc...",
                     "**ERROR** File not found missing.inc", "<<< site/root.htm",
                     "Exception EInOutError in module zoknit at 00401000.\nI/O error 1117."}));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// Deeper than any call stack would allow for a recursive expander; the fake has no limit on
// open files, so the nesting is limited by memory only.
TEST(DeepNestingTest, HundredThousandLevels) {
  const int depth = 100000;
  FakePlatform fake;
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/root.htm", CrLf({D("i1")}));
  for (int i = 1; i < depth; ++i) {
    // Each level puts one line before the nested text and one after it, so 99999 levels give 99999
    // lines of "<" and as many of ">".
    fake.AddFile("i" + std::to_string(i), CrLf({"<" + D("i" + std::to_string(i + 1)) + ">"}));
  }
  fake.AddFile("i" + std::to_string(depth), CrLf({"end"}));
  // Run without -v on purpose: the verbose trace indents by one space per level, which at this
  // depth would come to some ten thousand million spaces.
  RunResult run = RunOn(fake, {"site/root.htm", "-oout"});
  ASSERT_EQ(run.status, 0);
  std::string out = fake.File("out/root.htm");
  // "", then "<" lines, "end", then ">" lines and a last "".
  EXPECT_EQ(out.size(), 2 + (depth - 1) * 3 + 5 + (depth - 1) * 3 + 2);
  // Eight characters cover the empty first line (2) and two "<" lines (3 each).
  EXPECT_EQ(out.substr(0, 8), "\r\n<\r\n<\r\n");
  EXPECT_EQ(out.substr(out.size() - 5), ">\r\n\r\n");
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_EQ(Depth, 0);
}

TEST(FindDirectiveTest, Pieces) {
  Directive d;
  EXPECT_FALSE(FindDirective("<!--#include file='x'-->", &d));
  // The space between the closing quote and the end mark is dropped. The directive stops at the
  // first end mark, so a later one stays in the text after it.
  ASSERT_TRUE(FindDirective("a<!--#include file=\"x.inc\" -->b-->c", &d));
  EXPECT_EQ(d.before, "a");
  EXPECT_EQ(d.name, "x.inc");
  EXPECT_EQ(d.after, "b-->c");
  // A line that breaks off right after the opening still counts as a directive, with an empty
  // name. The failure is left to the attempt to open that name.
  ASSERT_TRUE(FindDirective("<!--#include file=\"", &d));
  EXPECT_EQ(d.name, "");
  EXPECT_EQ(d.after, "");
}

// The directive is the first opening in the line, wherever it lies: the same place as a plain
// search finds, over lines made of the opening's own bytes and near misses of it.
TEST(FindDirectiveTest, FirstOpeningAsAPlainSearchFindsIt) {
  const std::string opening(kDirectiveOpening);
  // The first 18 characters are the opening without its final quote, the longest near miss.
  // Prefixes such as "<" make a scanner start on a false match just before the true one.
  std::vector<std::string> lines = {"", "<", "!", opening, opening.substr(0, 18), "x" + opening,
                                    "<" + opening, "!" + opening, "<!" + opening,
                                    "x" + opening.substr(1), "!" + opening.substr(1),
                                    opening.substr(0, 18) + "'" + opening, opening + opening};
  const std::string pieces[] = {"<", "!", "-", "#", "<!", "<!--", "<!--#include file=",
                                opening, "\"", "a", "-->"};
  // The fixed seed makes the 20000 lines the same in every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    for (int n = random() % 8; n > 0; --n) line += pieces[random() % std::size(pieces)];
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    Directive d;
    std::size_t at = line.find(opening);
    ASSERT_EQ(FindDirective(line, &d), at != std::string::npos);
    if (at != std::string::npos) {
      // Comparing the pointers, not the text, pins down that the piece is a view into the caller's
      // line. A Directive is thus usable only as long as that line lives unchanged.
      EXPECT_EQ(d.before.data(), line.data());
      EXPECT_EQ(d.before.size(), at);
    }
  }
}

}  // namespace
}  // namespace zoknit
