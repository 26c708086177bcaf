// zoknit-check's pure logic: the scan against zoknit's own line model and directive search,
// the editor places, the classification of other directives, the markup context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "check/finding.h"
#include "check/markup.h"
#include "check/output.h"
#include "check/predict.h"
#include "check/scan.h"
#include "check/spelling.h"
#include "errors.h"
#include "expand.h"
#include "test_util.h"
#include "textio.h"

namespace zoknit {
namespace {

struct Expected {
  std::uint64_t lines = 0;
  std::vector<std::string> names;
};

// What zoknit makes of a file: TTextFile's lines and FindDirective's first directive of each.
Expected ZoknitReads(const std::string& name) {
  Expected expected;
  TTextFile file;
  file.Bind(name);
  file.OpenRead();
  std::string line;
  while (!file.AtEnd()) {
    file.ReadLine(&line);
    ++expected.lines;
    Directive directive;
    if (FindDirective(line, &directive)) expected.names.emplace_back(directive.name);
  }
  file.CloseText();
  return expected;
}

std::vector<std::string> Names(const FileScan& scan) {
  std::vector<std::string> names;
  for (const IncludeDirective& d : scan.directives) names.push_back(d.name);
  return names;
}

// Random bytes made of the pieces that matter: line ends of every kind, byte 26, openings,
// quotes, "-->", markup, and long runs that cross the scan's read blocks.
std::string RandomContent(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "\r\n", "\r", "\n", "\r\r\n", "\x1a", "\"", "-->", "x", "abc ", "<", "<!--", "<!--#",
      D("a.inc"), D(""), "<!--#include file=\"b", "<!--#include file=\"c\"", D("d\ne"),
      "<!-<!--#include file=\"f\"-->", std::string(1, '\0'), "\xc3\xa9", "<pre>", "<script>",
      "</script>", "<a href='", "'>", "<p class=\"x\">"};
  std::uniform_int_distribution<int> count(0, 40), piece(0, static_cast<int>(pieces.size()) - 1);
  std::string content;
  int n = count(rng);
  for (int i = 0; i < n; ++i) {
    if (rng() % 50 == 0) content += std::string(70000 + rng() % 3000, 'y');
    content += pieces[static_cast<std::size_t>(piece(rng))];
  }
  if (rng() % 10 != 0) {
    // Most files hold no byte 26, so that the lines after every place get compared.
    for (char& c : content) {
      if (c == '\x1a') c = 'z';
    }
  }
  return content;
}

class CheckScanTest : public RunFixture {};

TEST_F(CheckScanTest, LinesAndDirectivesAreZoknits) {
  std::mt19937 rng(14);
  for (int round = 0; round < 600; ++round) {
    std::string content = RandomContent(rng);
    fake.AddFile("f.htm", content);
    // Reads of random sizes, as a pipe or a slow disk delivers them.
    unsigned sizes = rng();
    fake.read_size = [sizes](int call) { return 1 + (sizes >> (call % 16)) % 97000; };
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << content.size() << " bytes");
    Expected expected = ZoknitReads("f.htm");
    Findings findings;
    FileScan scan = ScanFile("f.htm", true, findings);
    EXPECT_EQ(scan.open_code, 0);
    EXPECT_EQ(scan.lines, expected.lines);
    EXPECT_EQ(Names(scan), expected.names);
    // The scan for the directives alone, which follows no markup, finds them all the same.
    FileScan alone = ScanDirectives(fake, "f.htm");
    EXPECT_EQ(alone.lines, scan.lines);
    EXPECT_EQ(alone.plain_bytes, scan.plain_bytes);
    EXPECT_EQ(alone.openings, scan.openings);
    EXPECT_EQ(alone.bom, scan.bom);
    ASSERT_EQ(alone.directives.size(), scan.directives.size());
    for (std::size_t i = 0; i < scan.directives.size(); ++i) {
      EXPECT_EQ(alone.directives[i].name, scan.directives[i].name);
      EXPECT_EQ(alone.directives[i].line, scan.directives[i].line);
      EXPECT_EQ(alone.directives[i].column, scan.directives[i].column);
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
}

TEST_F(CheckScanTest, PlacesAreAnEditorsLinesAndColumns) {
  struct Case {
    const char* content;
    std::uint64_t line, column;
  } cases[] = {
      {"<!--#include file=\"a\"-->", 1, 1},
      {"ab<!--#include file=\"a\"-->", 1, 3},
      {"x\r\n  <!--#include file=\"a\"-->", 2, 3},
      {"x\ry\r<!--#include file=\"a\"-->", 3, 1},
      {"\xc3\xa9\xc3\xa9<!--#include file=\"a\"-->", 1, 3},  // two characters, four bytes
      {"x\n\n\t<!--#include file=\"a\"-->", 3, 2},              // one zoknit line, three lines
      {"x\r\n\n<!--#include file=\"a\"-->", 3, 1},
      // Runs of text in each state of the markup, characters of two bytes among them.
      {"<p class=\"caf\xc3\xa9 x\">\xc3\xa9t\xc3\xa9 <!--#include file=\"a\"-->", 1, 23},
      {"<a title='\xc3\xa9>\"'\tb>\xc3\xa9<!--#include file=\"a\"-->", 1, 19},
      {"<!DOCTYPE h\xc3\xa9>\r\n<script>if (a < b) x = \"\xc3\xa9\";</script>"
       "<!--#include file=\"a\"-->",
       2, 37},
      {"<x \xc3\xa9 <!--#include file=\"a\"-->", 1, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fake.AddFile("p.htm", c.content);
    Findings findings;
    FileScan scan = ScanFile("p.htm", true, findings);
    ASSERT_EQ(scan.directives.size(), 1u);
    EXPECT_EQ(scan.directives[0].line, c.line);
    EXPECT_EQ(scan.directives[0].column, c.column);
  }
}

// The ids a file's findings carry, in order.
std::vector<std::string> Ids(FakePlatform& fake, const std::string& content) {
  fake.AddFile("p.htm", content);
  Findings findings;
  ScanFile("p.htm", true, findings);
  std::vector<std::string> ids;
  for (const Finding& f : findings.Finish()) ids.push_back(IdName(f.id));
  return ids;
}

TEST_F(CheckScanTest, FindingsOfAFile) {
  using Ids_ = std::vector<std::string>;
  struct Case {
    std::string content;
    Ids_ ids;
  } cases[] = {
      {CrLf({D("a"), D("b")}), {}},
      {D("a") + "\n" + D("b") + "\n", {"lf-line-ends"}},
      {D("a") + "\n" + D("b") + "\n" + D("c") + "\n" + D("d"), {"lf-line-ends"}},  // one a file
      {D("a") + "\n" + D("b") + "\r\n" + D("c") + "\n" + D("d"), {"lf-line-ends"}},
      {D("a") + D("b"), {"second-directive"}},
      {"a\x1a" "b", {"ctrl-z"}},
      {"a\r\n\x1a", {}},  // a byte 26 at the very end cuts nothing
      {"<pre>\r\n" + D("a") + "\r\n</pre>", {"split-in-block"}},
      {"<textarea>" + D("a") + "</textarea>", {"split-in-block"}},
      {"<script>\r\n" + D("a") + "\r\n</script>", {}},     // alone on its line: harmless
      {"<script>\r\nx = '" + D("a") + "';", {"split-in-block"}},
      {"<script>\r\n" + D("a") + " + 1;", {"split-in-block"}},
      {"<script>\r\n \t " + D("a") + " \t\r\n</script>", {}},
      {"<script>\r\n \tx" + D("a") + "\r\n</script>", {"split-in-block"}},
      {"<script>\r\nif (a <b) {\r\n" + D("a") + "\r\n", {}},
      {"<script type=\"m\" async>x " + D("a"), {"split-in-block"}},
      {"<script>x</script>\r\n" + D("a") + "y", {}},       // after the block
      {"<SCRIPT>x</Script >" + D("a"), {}},
      {"<a href=\"" + D("a") + "\">", {"split-in-attribute"}},
      {"<a title='x " + D("a") + "'>", {"split-in-attribute"}},
      {"<a href=x>" + D("a"), {}},
      {"<!-- \"" + D("a") + " -->", {}},                   // a quote inside a comment is text
      {"<pre>" + D("a"), {"split-in-block"}},
      {"<pre>x</pre>" + D("a"), {}},
      {"<prefix>" + D("a"), {}},
      {"<!--#echo var=\"x\" -->", {"unknown-directive"}},
      {"<!--#include virtual=\"x\" -->", {"virtual-include"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(Ids(fake, c.content), c.ids);
  }
}

// <!-- zoknit-check ignore ... --> and ignore-file: what they silence, and what they count.
TEST_F(CheckScanTest, IgnoreComments) {
  using Ids_ = std::vector<std::string>;
  const std::string two = D("a") + D("b");  // a second-directive at column 25 of its line
  struct Case {
    std::string content;
    Ids_ ids;
    std::size_t silenced;
  } cases[] = {
      {"<!-- zoknit-check ignore second-directive -->\r\n" + two, {}, 1},
      {"<!-- zoknit-check ignore second-directive -->\r\n\r\n" + two, {"second-directive"}, 0},
      {"<!-- zoknit-check ignore second-directive -->" + two, {"second-directive"}, 0},
      {"<!-- zoknit-check ignore ctrl-z,second-directive-->\r\n" + two, {}, 1},
      {"<!--zoknit-check ignore\tctrl-z , second-directive -->\r\n" + two, {}, 1},
      {"<!-- zoknit-check ignore\r\nsecond-directive -->\r\n" + two, {}, 1},  // after its end
      {two + "\r\n" + two + "\r\n<!-- zoknit-check ignore-file second-directive -->", {}, 2},
      {"<!-- zoknit-check ignore-file ctrl-z -->\r\n" + two, {"second-directive"}, 0},
      {"<!-- zoknit-check ignore no-such-id -->\r\n" + two,
       {"unknown-ignore-id", "second-directive"}, 0},
      {"<!-- zoknit-check ignore -->", {"unknown-ignore-id"}, 0},
      {"<!-- zoknit-check ignore-file -->", {"unknown-ignore-id"}, 0},
      {"<!-- zoknit-check ignored second-directive -->\r\n" + two, {"second-directive"}, 0},
      {"<!-- ZOKNIT-CHECK ignore second-directive -->\r\n" + two, {"second-directive"}, 0},
      {"<!-- about zoknit-check ignore second-directive -->\r\n" + two, {"second-directive"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    fake.AddFile("p.htm", c.content);
    Findings findings;
    ScanFile("p.htm", true, findings);
    Ids_ ids;
    for (const Finding& f : findings.Finish()) ids.push_back(IdName(f.id));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(findings.Finish().Silenced(), c.silenced);
  }
}

// The whole paths in the messages come from the platform's current folder, never the real one.
TEST_F(CheckScanTest, WholePathsAreFromThePlatformsCurrentFolder) {
  for (const HostRules* rules : {&kPosixRules, &kWindowsRules}) {
    FakePlatform host(*rules);
    ScopedPlatform guard(&host);
    ResetRun();
    const char sep = rules->separator;
    const std::string site = std::string("site") + sep;
    host.AddDir("site");
    host.AddFile(site + "a.htm", D("inc/x.inc") + "\r\n");
    Findings findings;
    PredictRun({"zoknit", site + "*.htm", "-oout"}, findings);
    ResetRun();
    std::string messages;
    for (const Finding& f : findings.Finish()) {
      messages += f.message + "\n";
      for (const Note& note : f.notes) messages += note.message + "\n";
    }
    SCOPED_TRACE(messages);
    const std::string current = host.current_directory + sep;
    EXPECT_NE(messages.find("this one is '" + current + "inc" + sep + "x.inc'"), std::string::npos);
    EXPECT_NE(messages.find("from '" + current + site + "'"), std::string::npos);
    EXPECT_NE(messages.find("into '" + current + "out" + sep + "'"), std::string::npos);
  }
}

TEST(CheckSpellingTest, Classification) {
  struct Case {
    const char* after_opening;
    const char* id;  // nullptr: nothing to report
  } cases[] = {
      {"#include file=\"a\"-->", nullptr},
      {" an ordinary comment -->", nullptr},
      {"#region -->", nullptr},
      {"#include virtual=\"a\"", "virtual-include"},
      {"#INCLUDE virtual=\"a\"", "virtual-include"},
      {" #include file=\"a\"", "include-spelling"},
      {"#INCLUDE file=\"a\"", "include-spelling"},
      {"#include  file=\"a\"", "include-spelling"},
      {"#include file = \"a\"", "include-spelling"},
      {"#include file='a'", "include-spelling"},
      {"#include file=a", "include-spelling"},
      {"#include\tfile=\"a\"", "include-spelling"},
      {"#echo var=\"DATE_LOCAL\"", "unknown-directive"},
      {"#set var=\"a\" value=\"b\"", "unknown-directive"},
      {"#if expr=\"1\"", "unknown-directive"},
      {"#exec cmd=\"ls\"", "unknown-directive"},
      {"#config timefmt=\"%Y\"", "unknown-directive"},
      {"#fsize file=\"a\"", "unknown-directive"},
      {"#flastmod file=\"a\"", "unknown-directive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_opening);
    Spelling spelling = ClassifyComment(c.after_opening);
    if (c.id == nullptr) {
      EXPECT_FALSE(spelling.id);
    } else {
      ASSERT_TRUE(spelling.id);
      EXPECT_STREQ(IdName(*spelling.id), c.id);
    }
  }
}

TEST(CheckFindingsTest, IgnoredDuplicateAndStatus) {
  Findings findings;
  findings.Ignore(FindingId::kCtrlZ);
  findings.Add(FindingId::kCtrlZ, "a.htm", 1, 1, "x");
  EXPECT_EQ(findings.Finish().Status(), 0);
  findings.Add(FindingId::kRun, "note");
  EXPECT_EQ(findings.Finish().Status(), 0);
  findings.Add(FindingId::kSecondDirective, "a.htm", 2, 3, "x");
  findings.Add(FindingId::kSecondDirective, "a.htm", 2, 3, "again");
  EXPECT_EQ(findings.Finish().size(), 2u);
  EXPECT_EQ(findings.Finish().Status(), 1);
  findings.Add(FindingId::kNoMatch, "m");
  EXPECT_EQ(findings.Finish().Status(), 2);
}

// A comment's silence holds for its file only, on its line or on every line, for the findings
// added before it and after it, and is counted once a finding.
TEST(CheckFindingsTest, SilenceByLineAndFile) {
  Findings findings;
  findings.Add(FindingId::kCtrlZ, "a.htm", 3, 1, "before");
  findings.Add(FindingId::kCtrlZ, "b.htm", 3, 1, "another file");
  findings.Silence("a.htm", 3, FindingId::kCtrlZ);
  EXPECT_EQ(findings.Finish().Silenced(), 1u);
  EXPECT_EQ(findings.Add(FindingId::kCtrlZ, "a.htm", 3, 1, "again"), nullptr);  // a duplicate
  findings.Add(FindingId::kCtrlZ, "a.htm", 3, 5, "after");
  EXPECT_EQ(findings.Finish().Silenced(), 2u);
  findings.Add(FindingId::kCtrlZ, "a.htm", 4, 1, "next line");
  findings.Add(FindingId::kSecondDirective, "a.htm", 3, 1, "other id");
  EXPECT_EQ(findings.Finish().Silenced(), 2u);
  findings.Silence("a.htm", 0, FindingId::kSecondDirective);
  findings.Add(FindingId::kSecondDirective, "a.htm", 9, 1, "whole file");
  EXPECT_EQ(findings.Finish().Silenced(), 4u);
  findings.Add(FindingId::kNoO, "without a place");
  std::vector<std::string> left;
  for (const Finding& f : findings.Finish()) left.push_back(f.file + " " + f.message);
  EXPECT_EQ(left, (std::vector<std::string>{"b.htm another file", "a.htm next line",
                                            " without a place"}));
}

// The run note counts the findings that comments silenced before it (the prediction's), once
// however often the list is finished; a finding after it (the depfile's names) is not counted.
TEST(CheckFindingsTest, TheRunNoteCountsTheSilencedBeforeIt) {
  Findings findings;
  findings.Silence("a.htm", 0, FindingId::kCtrlZ);
  findings.Silence("a.htm", 0, FindingId::kDepfileName);
  findings.Add(FindingId::kCtrlZ, "a.htm", 3, 1, "silenced");
  AddNote(findings.AddRunNote("the run"), "a note");
  EXPECT_EQ(findings.Finish().back().message, "the run; 1 silenced by comments");
  findings.Add(FindingId::kDepfileName, "a.htm", 1, 1, "silenced after");
  ASSERT_EQ(findings.Finish().size(), 1u);
  EXPECT_EQ(findings.Finish()[0].message, "the run; 1 silenced by comments");
  EXPECT_EQ(findings.Finish()[0].notes.size(), 1u);
  EXPECT_EQ(findings.Finish().Silenced(), 2u);
  Findings none;
  none.AddRunNote("the run");
  EXPECT_EQ(none.Finish()[0].message, "the run");
}

// A finished list stays as it was made: what the prediction adds or silences after it goes
// into the next one only.
TEST(CheckFindingsTest, AFinishedListStaysAsMade) {
  Findings findings;
  findings.AddCause(FindingId::kIncludeNotFound, "x.inc", "a.htm", "a.htm", 1, 1, "x");
  findings.AlsoFrom(FindingId::kIncludeNotFound, "x.inc", "b.htm");
  findings.AddRunNote("the run");
  const FinishedFindings first = findings.Finish();
  findings.AlsoFrom(FindingId::kIncludeNotFound, "x.inc", "c.htm");
  findings.Silence("a.htm", 1, FindingId::kIncludeNotFound);
  findings.Add(FindingId::kCtrlZ, "b.htm", 2, 1, "later");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].notes.back().message, "also from 1 more page: b.htm");
  EXPECT_EQ(first[1].message, "the run");
  EXPECT_EQ(first.Silenced(), 0u);
  EXPECT_EQ(first.Status(), 2);
  const FinishedFindings second = findings.Finish();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].message, "the run; 1 silenced by comments");
  EXPECT_EQ(second[1].message, "later");
  EXPECT_EQ(second.SilencedErrors(), std::set<FindingId>{FindingId::kIncludeNotFound});
}

// The errors silenced by --ignore, by a comment before and after they are found, are kept:
// the run still fails there. Warnings are not.
TEST(CheckFindingsTest, SilencedErrorsAreKept) {
  Findings findings;
  findings.Ignore(FindingId::kNoMatch);
  findings.Ignore(FindingId::kCtrlZ);
  findings.Add(FindingId::kNoMatch, "m");
  findings.Add(FindingId::kCtrlZ, "a.htm", 1, 1, "a warning");
  findings.Add(FindingId::kIncludeNotFound, "a.htm", 2, 1, "before its comment");
  findings.Silence("a.htm", 2, FindingId::kIncludeNotFound);
  findings.Silence("b.htm", 0, FindingId::kPageUnreadable);
  findings.Add(FindingId::kPageUnreadable, "b.htm", 1, 1, "after its comment");
  findings.Silence("b.htm", 0, FindingId::kSecondDirective);
  findings.Add(FindingId::kSecondDirective, "b.htm", 3, 1, "a warning");
  EXPECT_EQ(findings.Finish().Status(), 0);
  EXPECT_EQ(findings.Finish().SilencedErrors(),
            (std::set<FindingId>{FindingId::kPageUnreadable, FindingId::kIncludeNotFound,
                                 FindingId::kNoMatch}));
}

// A cause reached from several pages is one finding, the first page's; the other pages are
// counted once each and the first three named in its last note.
TEST(CheckFindingsTest, OneFindingForACause) {
  Findings findings;
  Finding* first = findings.AddCause(FindingId::kIncludeNotFound, "x.inc", "a.htm", "a.htm", 2,
                                     1, "x.inc is missing");
  ASSERT_NE(first, nullptr);
  AddNote(first, "advice");
  const std::vector<std::string> pages = {"a.htm", "b.htm", "b.htm", "c.htm", "d.htm", "e.htm"};
  const std::vector<std::string> last_notes = {
      "advice", "also from 1 more page: b.htm", "also from 1 more page: b.htm",
      "also from 2 more pages: b.htm, c.htm", "also from 3 more pages: b.htm, c.htm, d.htm",
      "also from 4 more pages: b.htm, c.htm, d.htm, ..."};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(pages[i]);
    EXPECT_EQ(findings.AddCause(FindingId::kIncludeNotFound, "x.inc", pages[i], pages[i], 2, 1,
                                "x.inc is missing"),
              nullptr);
    ASSERT_EQ(findings.Finish().size(), 1u);
    EXPECT_EQ(findings.Finish()[0].notes.back().message, last_notes[i]);
  }
  EXPECT_EQ(findings.Finish()[0].notes.size(), 2u);
  // Another cause, or the same cause under another id, is a finding of its own.
  EXPECT_NE(findings.AddCause(FindingId::kIncludeNotFound, "y.inc", "b.htm", "b.htm", 2, 1, "y"),
            nullptr);
  findings.AlsoFrom(FindingId::kIncludeUnreadable, "x.inc", "f.htm");
  // A silenced id adds nothing, and no later page finds a finding to name itself under.
  findings.Ignore(FindingId::kIncludeElsewhere);
  findings.AddCause(FindingId::kIncludeElsewhere, "z", "a.htm", "a.htm", 1, 1, "z");
  findings.AlsoFrom(FindingId::kIncludeElsewhere, "z", "b.htm");
  ASSERT_EQ(findings.Finish().size(), 2u);
  EXPECT_EQ(findings.Finish()[0].notes.back().message, "also from 4 more pages: b.htm, c.htm, d.htm, ...");
  EXPECT_TRUE(findings.Finish()[1].notes.empty());
  // A finding made before any page is known (in an include file) names every page.
  ASSERT_NE(findings.AddCause(FindingId::kLfLineEnds, "lf.inc", "", "lf.inc", 1, 1, "LF"),
            nullptr);
  findings.AlsoFrom(FindingId::kLfLineEnds, "lf.inc", "a.htm");
  findings.AlsoFrom(FindingId::kLfLineEnds, "lf.inc", "b.htm");
  EXPECT_EQ(findings.Finish().back().notes.back().message, "reached from 2 pages: a.htm, b.htm");
}

// The finished list stands in the order of file, line and column: each file where the run
// first reports it, a finding without a place where it was found, and each cause with its
// finding.
TEST(CheckFindingsTest, OrderOfFileLineAndColumn) {
  Findings findings;
  findings.Add(FindingId::kRun, "before");
  findings.Add(FindingId::kSecondDirective, "f.inc", 4, 1, "late");
  findings.AddCause(FindingId::kLfLineEnds, "f.inc", "", "f.inc", 1, 1, "summary");
  findings.Add(FindingId::kSecondDirective, "p.htm", 3, 31, "second");
  findings.Add(FindingId::kNoO, "between");
  findings.Add(FindingId::kRepeatedInclude, "p.htm", 3, 3, "repeated");
  findings.Add(FindingId::kSecondDirective, "f.inc", 2, 7, "in the first file again");
  findings.AlsoFrom(FindingId::kLfLineEnds, "f.inc", "a.htm");
  std::vector<std::string> order;
  for (const Finding& f : findings.Finish()) order.push_back(f.message);
  EXPECT_EQ(order, (std::vector<std::string>{"before", "summary", "in the first file again",
                                             "late", "repeated", "second", "between"}));
  ASSERT_EQ(findings.Finish()[1].notes.size(), 1u);
  EXPECT_EQ(findings.Finish()[1].notes[0].message, "reached from 1 page: a.htm");
  EXPECT_TRUE(findings.Finish()[3].notes.empty());
}

// A comment's silence keeps the causes in step: a cause whose finding was silenced stays
// silent for the later pages, and one behind a silenced finding still names its pages.
TEST(CheckFindingsTest, SilenceKeepsCauses) {
  Findings findings;
  findings.Add(FindingId::kCtrlZ, "a.htm", 1, 1, "goes");
  findings.AddCause(FindingId::kIncludeNotFound, "x.inc", "a.htm", "a.htm", 2, 1, "x");
  findings.AddCause(FindingId::kIncludeNotFound, "y.inc", "a.htm", "a.htm", 3, 1, "y");
  findings.Silence("a.htm", 1, FindingId::kCtrlZ);
  findings.Silence("a.htm", 2, FindingId::kIncludeNotFound);
  findings.AlsoFrom(FindingId::kIncludeNotFound, "x.inc", "b.htm");
  findings.AlsoFrom(FindingId::kIncludeNotFound, "y.inc", "b.htm");
  ASSERT_EQ(findings.Finish().size(), 1u);
  EXPECT_EQ(findings.Finish()[0].message, "y");
  ASSERT_EQ(findings.Finish()[0].notes.size(), 1u);
  EXPECT_EQ(findings.Finish()[0].notes[0].message, "also from 1 more page: b.htm");
}

// Ids are typed in the code; only the texts users give are parsed, and each text names the id
// of its own row.
// A file's step, its findings added and its comments' silences registered, costs what its own
// findings cost, whatever the run found before: each file of a chain thousands deep costs the
// same. Counted in the bytes that the step asks for, room for the list set aside.
TEST(CheckFindingsTest, AFileStepCostsItsOwnFindingsOnly) {
  auto step_bytes = [](int before) {
    Findings findings;
    for (int i = 0; i < before; ++i) {
      std::string file = "f" + std::to_string(i) + ".inc";
      findings.AddCause(FindingId::kLfLineEnds, file, std::string(), file, 1, 1, "lf");
    }
    findings.Add(FindingId::kRun, "room");
    alloc::Arm();
    findings.AlsoFrom(FindingId::kLfLineEnds, "f0.inc", "a.htm");
    findings.Silence("g.inc", 1, FindingId::kSecondDirective);
    std::size_t bytes = alloc::Bytes();
    alloc::Disarm();
    findings.Add(FindingId::kSecondDirective, "g.inc", 1, 9, "second");
    EXPECT_EQ(findings.Finish().size(), static_cast<std::size_t>(before) + 1);
    return bytes;
  };
  EXPECT_EQ(step_bytes(10), step_bytes(20000));
}

// An id's wordings stand in its row, numbered from 0 without a gap; the site's arguments go in
// where "%0" to "%9" stand, as they are, even when they hold a "%".
TEST(CheckFindingsTest, WordingsInTheirRow) {
  for (const FindingKind& kind : kFindingKinds) {
    SCOPED_TRACE(kind.name);
    for (std::size_t i = 1; i < std::size(kind.messages); ++i) {
      if (kind.messages[i] != nullptr) {
        EXPECT_NE(kind.messages[i - 1], nullptr);
      }
    }
  }
  EXPECT_EQ(MessageOf(FindingId::kSplitInBlock, 0, {"script"}),
            "zoknit breaks this line around the directive, which splits the <script> block's "
            "code on this line");
  EXPECT_EQ(MessageOf(FindingId::kOddSwitch, 2, {"2", "'%1 100%'"}),
            "zoknit takes the last of 2 -o switches, '%1 100%', and ignores the others");
  EXPECT_EQ(MessageOf(FindingId::kNamedPipe, 0),
            "this is a FIFO (named pipe): zoknit waits at it until a program writes to it");
}

// A finding's line must stay readable with its file's name in front: every wording of the
// table says it in under 110 characters with arguments of a typical length, and each wording
// has its arguments here.
TEST(CheckFindingsTest, WordingsFitALine) {
  constexpr std::size_t kLimit = 110;
  const std::string name = Quoted("inc/navbar.shtml");
  const std::string folder = Quoted("site/dist/");
  const std::string code = "File access denied";
  struct Typical {
    FindingId id;
    std::size_t wording;
    std::vector<std::string> args;
  };
  const Typical typical[] = {
      {FindingId::kPageIsFolder, 0, {Quoted("./*")}},
      {FindingId::kPageIsFolder, 1, {Quoted("./*.shtml"), code}},
      {FindingId::kPageUnreadable, 0, {code}},
      {FindingId::kPageUnreadable, 1, {code}},
      {FindingId::kIncludeUnreadable, 0, {code}},
      {FindingId::kDepfileName, 0, {name, "a '#'"}},
      {FindingId::kDepfileName, 1, {name}},
      {FindingId::kDepfileName, 2, {name}},
      {FindingId::kOutputUnwritable, 0, {folder, code}},
      {FindingId::kOutputUnwritable, 1, {folder, Quoted("site/")}},
      {FindingId::kOutputUnwritable, 2, {folder, Quoted("site/")}},
      {FindingId::kNamedPipe, 0, {}},
      {FindingId::kNamedPipe, 1, {Quoted("site/dist/index.shtml"), "I/O error 10006"}},
      {FindingId::kSplitInBlock, 0, {"textarea"}},
      {FindingId::kSplitInBlock, 1, {"textarea"}},
      {FindingId::kIgnoredSwitch, 0, {Quoted("-verbose"), "v"}},
      {FindingId::kIgnoredSwitch, 1, {Quoted("--output=dist")}},
      {FindingId::kIgnoredSwitch, 2, {Quoted("/odist")}},
      {FindingId::kOddSwitch, 0, {Quoted("=dist"), Quoted("-o=dist")}},
      {FindingId::kOddSwitch, 1, {Quoted("-output"), Quoted("utput")}},
      {FindingId::kOddSwitch, 2, {"2", Quoted("-osite/dist")}},
      {FindingId::kUnknownIgnoreId, 0, {"ignore-file"}},
      {FindingId::kUnknownIgnoreId, 1, {Quoted("lf-line-end")}},
  };
  std::size_t wordings = 0;
  for (const FindingKind& kind : kFindingKinds) {
    for (const char* message : kind.messages) wordings += message != nullptr;
  }
  EXPECT_EQ(std::size(typical), wordings);
  for (const Typical& row : typical) {
    ASSERT_NE(KindOf(row.id).messages[row.wording], nullptr) << IdName(row.id);
    std::string message;
    switch (row.args.size()) {
      case 0: message = MessageOf(row.id, row.wording); break;
      case 1: message = MessageOf(row.id, row.wording, {row.args[0]}); break;
      default: message = MessageOf(row.id, row.wording, {row.args[0], row.args[1]}); break;
    }
    EXPECT_EQ(message.find('%'), std::string::npos) << message;
    EXPECT_LT(message.size(), kLimit) << IdName(row.id) << " " << row.wording << ": " << message;
  }
}

TEST(CheckFindingsTest, IdTexts) {
  for (const FindingKind& kind : kFindingKinds) {
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(ParseFindingId(kind.name), kind.id);
  }
  EXPECT_EQ(ParseFindingId("ctrl-z"), FindingId::kCtrlZ);
  EXPECT_FALSE(ParseFindingId("no-such-id"));
  EXPECT_FALSE(ParseFindingId("CTRL-Z"));
  EXPECT_FALSE(ParseFindingId(""));
}

// What a printer writes to standard output, caught by the fake platform.
template <typename Print>
std::string Printed(Print print) {
  FakePlatform host;  // POSIX rules: the text goes out as it is
  ScopedPlatform guard(&host);
  Output out;
  print(out);
  out.Flush();
  return host.Stdout();
}

// A warning with a note at a place and one without, an error without a place, and a note.
Findings WithNotes() {
  Findings findings;
  Finding* f = findings.Add(FindingId::kCircularInclude, "a,b.htm", 2, 3, "cut: 100% here");
  f->notes.push_back({"inc/x:y.inc", 4, 5, "included from here"});
  f->notes.push_back({"", 0, 0, "break the cycle\nsoon\r"});
  findings.Add(FindingId::kNoMatch, "nothing");
  findings.Add(FindingId::kRun, "the run");
  return findings;
}

// With -q the finished list leaves out the findings that are notes, so no format shows them.
TEST(CheckOutputTest, GnuPrintsNotesUnderTheirFinding) {
  Findings findings = WithNotes();
  findings.LeaveOutNotes();
  const FinishedFindings finished = findings.Finish();
  EXPECT_EQ(Printed([&](Output& out) { PrintText(out, finished); }),
            "a,b.htm:2:3: warning: cut: 100% here [circular-include]\n"
            "inc/x:y.inc:4:5: note: included from here\n"
            "zoknit-check: note: break the cycle\\nsoon\\r\n"
            "zoknit-check: error: nothing [no-match]\n");
  RunPrediction run;
  OutputContext context;
  context.run = &run;
  context.cwd = "/s";
  EXPECT_EQ(Printed([&](Output& out) { PrintFindings(out, Format::kGithub, finished, context); })
                .find("title=run"),
            std::string::npos);
  EXPECT_EQ(Printed([&](Output& out) { PrintFindings(out, Format::kJson, finished, context); })
                .find("\"id\": \"run\""),
            std::string::npos);
  EXPECT_EQ(Printed([&](Output& out) { PrintFindings(out, Format::kSarif, finished, context); })
                .find("\"associatedRule\": {\"id\": \"run\""),
            std::string::npos);
}

TEST(CheckOutputTest, GithubEscapesAsTheActionsToolkit) {
  Findings findings = WithNotes();
  const FinishedFindings finished = findings.Finish();
  EXPECT_EQ(Printed([&](Output& out) { PrintGithub(out, finished, OutputContext()); }),
            "::warning file=a%2Cb.htm,line=2,col=3,title=circular-include::cut: 100%25 here"
            "%0Ainc/x:y.inc:4:5: note: included from here"
            "%0Azoknit-check: note: break the cycle%0Asoon%0D\n"
            "::error title=no-match::nothing\n"
            "::notice title=run::the run\n");
}

// The control bytes that the runner has no escape for are written out as the text form writes
// them; a NUL or an ESC never reaches the log.
TEST(CheckOutputTest, GithubWritesControlBytesOut) {
  Findings findings;
  findings.Add(FindingId::kCtrlZ, std::string("a\tb\x1b[2J\0.htm", 12), 1, 1,
               std::string("x\x1a\x7f\0y", 5));
  const FinishedFindings finished = findings.Finish();
  EXPECT_EQ(Printed([&](Output& out) { PrintGithub(out, finished, OutputContext()); }),
            "::warning file=a\\tb\\x1B[2J\\x00.htm,line=1,col=1,title=ctrl-z::x\\x1A\\x7F\\x00y\n");
}

// Names and page text issue no workflow command in any format: GitHub's runner takes "::" at
// a line's start, after blanks, and "##[" anywhere in a line.
TEST(CheckOutputTest, NoLineIssuesAWorkflowCommand) {
  Findings findings;
  Finding* f = findings.Add(FindingId::kIncludeNotFound, "::stop-commands::zk", 1, 1,
                            "zoknit can't open 'x##[set-output name=pwned;]evil'");
  AddNote(f, " \xc2\xa0::add-mask::a", 2, 3, "##[add-mask]filename.htm ###[x]");
  AddNote(f, "::warning::note without a place");
  findings.Add(FindingId::kNoMatch, "##[error]no page");
  const FinishedFindings finished = findings.Finish();
  EXPECT_EQ(Printed([&](Output& out) { PrintText(out, finished); }),
            "\\x3A:stop-commands::zk:1:1: error: zoknit can't open "
            "'x##\\x5Bset-output name=pwned;]evil' [include-not-found]\n"
            " \xc2\xa0\\x3A:add-mask::a:2:3: note: ##\\x5Badd-mask]filename.htm ###\\x5Bx]\n"
            "zoknit-check: note: ::warning::note without a place\n"
            "zoknit-check: error: ##\\x5Berror]no page [no-match]\n");
  RunPrediction run;
  run.pattern = "##[p]";
  OutputContext context;
  context.run = &run;
  context.cwd = "/s";
  for (Format format : {Format::kGnu, Format::kGithub, Format::kJson, Format::kSarif}) {
    SCOPED_TRACE(static_cast<int>(format));
    std::string text = Printed([&](Output& out) { PrintFindings(out, format, finished, context); });
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end + 1;
      SCOPED_TRACE(line);
      EXPECT_EQ(line.find("##["), std::string::npos);
      std::size_t lead = line.find_first_not_of(" \xc2\xa0");
      if (lead == std::string::npos || line.compare(lead, 2, "::") != 0) continue;
      EXPECT_EQ(format, Format::kGithub);
      EXPECT_TRUE(line.rfind("::error ", 0) == 0 || line.rfind("::notice ", 0) == 0);
    }
  }
  EXPECT_EQ(JsonString("a##[b] #[ ##"), "\"a##\\u005bb] #[ ##\"");
}

TEST(CheckOutputTest, JsonStringsAreUtf8) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\x01\n\x1f", "\"\\u0001\\u000a\\u001f\""},
      {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f", "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f\""},
      {"\xe9.htm", "\"\\ufffd.htm\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                       // an overlong "/"
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},              // a surrogate
      {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},     // past U+10FFFF
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},                       // cut at the end
      {"\xe2\x82x", "\"\\ufffd\\ufffdx\""},
      {"\x80\xbf\xff\xfe", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonString(c.text), c.json);
  }
}

TEST(CheckOutputTest, FileUris) {
  FakePlatform host;  // names taken as they are, on either host
  ScopedPlatform guard(&host);
  struct Case {
    const char* name;
    bool windows;
    const char* uri;
    bool relative;
  } cases[] = {
      {"./index.htm", false, "index.htm", true},
      {"././inc/a b.inc", false, "inc/a%20b.inc", true},
      {"inc/50%#?\xc3\xa9.inc", false, "inc/50%25%23%3F%C3%A9.inc", true},
      {"../x:y.htm", false, "file:///s/x:y.htm", false},  // whole, as a reader resolves it
      {"a\\b.htm", false, "a%5Cb.htm", true},
      {"/s/t/x.htm", false, "x.htm", true},
      {"/s/tt/x.htm", false, "file:///s/tt/x.htm", false},
      {"/other/x.htm", false, "file:///other/x.htm", false},
      {".\\inc\\a.inc", true, "inc/a.inc", true},
      {".\\b.htm.", true, "b.htm.", true},      // as it is: Windows would open b.htm
      {"C:\\S\\T\\x.htm", true, "x.htm", true},   // the same folder in other letters
      {"D:\\x y.htm", true, "file:///D:/x%20y.htm", false},
      {"\\x.htm", true, "file:///c:/x.htm", false},
      {"\\\\srv\\share\\x.htm", true, "file://srv/share/x.htm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool relative = !c.relative;
    const HostRules& rules = c.windows ? kWindowsRules : kPosixRules;
    const char* cwd = c.windows ? "c:\\s\\t" : "/s/t";
    EXPECT_EQ(FileUri(c.name, cwd, cwd, rules, &relative), c.uri);
    EXPECT_EQ(relative, c.relative);
  }
  // On POSIX "//" is "/": a relative URI from "/", a whole one naming no host from elsewhere.
  bool relative = false;
  EXPECT_EQ(FileUri("//srv/zkt/site/p.htm", "/", "/", kPosixRules, &relative),
            "srv/zkt/site/p.htm");
  EXPECT_TRUE(relative);
  EXPECT_EQ(FileUri("//srv/zkt/site/p.htm", "/srv", "/srv", kPosixRules, &relative),
            "zkt/site/p.htm");
  EXPECT_TRUE(relative);
  EXPECT_EQ(FileUri("//srv/zkt//p.htm", "/other", "/other", kPosixRules, &relative),
            "file:///srv/zkt/p.htm");
  EXPECT_FALSE(relative);
  EXPECT_EQ(FolderUri("//srv//zkt", kPosixRules), "file:///srv/zkt/");
  // From a base folder that holds the current one (GITHUB_WORKSPACE), and one that does not.
  EXPECT_EQ(FileUri("./a b.htm", "/s/t", "/s", kPosixRules, &relative), "t/a%20b.htm");
  EXPECT_TRUE(relative);
  EXPECT_EQ(FileUri("../x.htm", "/s/t", "/s/", kPosixRules, &relative), "x.htm");
  EXPECT_EQ(FileUri("./a.htm", "/s/t", "/s/t/u", kPosixRules, &relative), "file:///s/t/a.htm");
  EXPECT_FALSE(relative);
  EXPECT_EQ(FileUri(".\\a.htm", "C:\\S\\T", "c:\\s", kWindowsRules, &relative), "T/a.htm");
  EXPECT_TRUE(relative);
  EXPECT_EQ(FolderUri("/s/t u", kPosixRules), "file:///s/t%20u/");
  EXPECT_EQ(FolderUri("/", kPosixRules), "file:///");
  EXPECT_EQ(FolderUri("Z:\\tmp\\", kWindowsRules), "file:///Z:/tmp/");
}

// Notes with a place become related locations, the others follow the message; the help text
// of every row goes into the rules. With ZOKNIT_SARIF_SAMPLE set, the log is written there
// too, for the SARIF validator.
TEST(CheckOutputTest, SarifCarriesNotesAsRelatedLocations) {
  Findings findings = WithNotes();
  OutputContext context;
  context.cwd = "/s/t";
  const FinishedFindings finished = findings.Finish();
  std::string log = Printed([&](Output& out) { PrintSarif(out, finished, context); });
  for (const char* part : {
           "\"message\": {\"text\": \"cut: 100% here\\u000anote: break the cycle\\u000asoon"
           "\\u000d\"}",
           "\"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": "
           "\"a%2Cb.htm\", \"uriBaseId\": \"%SRCROOT%\"}, \"region\": {\"startLine\": 2, "
           "\"startColumn\": 3}}}]",
           "\"relatedLocations\": [{\"id\": 0, \"physicalLocation\": {\"artifactLocation\": "
           "{\"uri\": \"inc/x%3Ay.inc\", \"uriBaseId\": \"%SRCROOT%\"}, \"region\": "
           "{\"startLine\": 4, \"startColumn\": 5}}, \"message\": {\"text\": \"included from "
           "here\"}}]",
           // Without a place: a notification of the invocation, of its rule.
           "\"invocations\": [{\"executionSuccessful\": true, \"toolExecutionNotifications\": "
           "[\n        {\"level\": \"error\", \"message\": {\"text\": \"nothing\"}, "
           "\"associatedRule\": {\"id\": \"no-match\", \"index\": 1}},\n"
           "        {\"level\": \"note\", \"message\": {\"text\": \"the run\"}, "
           "\"associatedRule\": {\"id\": \"run\", \"index\": ",
           "\"originalUriBaseIds\": {\"%SRCROOT%\": {\"uri\": \"file:///s/t/\"}}"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part << "\nin\n" << log;
  }
  for (const FindingKind& kind : kFindingKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_NE(kind.help, nullptr);
    EXPECT_NE(log.find("\"help\": {\"text\": " + JsonString(kind.help) + "}"), std::string::npos);
  }
  if (const char* sample = std::getenv("ZOKNIT_SARIF_SAMPLE")) {
    std::ofstream(sample, std::ios::binary) << log;
  }
}

// A "zoknit-check ignore" comment silences the next line of its own file and nothing else: not
// the same directive in the other pages that share its cause, whichever page comes first.
TEST(CheckPredictTest, IgnoreCommentSilencesItsOwnFileOnly) {
  const std::string ignore = "<!-- zoknit-check ignore include-elsewhere -->\r\n";
  struct Case {
    const char* what;
    std::string a, b, c;  // sub/a.htm, sub/b.htm, sub/c.htm
    std::vector<std::string> places;  // of the include-elsewhere findings
    std::size_t silenced;
  } cases[] = {
      {"the first page silences its own", ignore + D("head.inc"), D("head.inc"), D("head.inc"),
       {"sub/b.htm:1"}, 1},
      {"a later page silences its own", D("head.inc"), ignore + D("head.inc"), D("head.inc"),
       {"sub/a.htm:1"}, 1},
      {"every page silences its own", ignore + D("head.inc"), ignore + D("head.inc"),
       ignore + D("head.inc"), {}, 3},
      // One directive of one file, whichever pages reach it.
      {"an include file silences its line for every page", D("sub/x.inc"), D("sub/x.inc"),
       D("sub/x.inc"), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    ScopedPlatform guard(&fake);
    ResetRun();
    fake.AddDir("sub");
    fake.AddFile("head.inc", "H\r\n");
    fake.AddFile("sub/head.inc", "h\r\n");
    fake.AddFile("sub/x.inc", ignore + D("head.inc"));
    fake.AddFile("sub/a.htm", c.a);
    fake.AddFile("sub/b.htm", c.b);
    fake.AddFile("sub/c.htm", c.c);
    Findings findings;
    PredictRun({"zoknit", "sub/*.htm", "-oout"}, findings);
    ResetRun();
    std::vector<std::string> places;
    for (const Finding& f : findings.Finish()) {
      if (f.id == FindingId::kIncludeElsewhere) places.push_back(f.file + ":" + std::to_string(f.line));
    }
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(findings.Finish().Silenced(), c.silenced);
  }
}

// A page's own directives are let go once it is walked: a later page that includes it, or a
// later page written with it, still expands all of it, and its findings come once.
TEST(CheckPredictTest, APageIncludedByALaterPageIsExpandedInFull) {
  struct Case {
    const char* what;
    std::string b;  // site/b.htm; site/a.htm includes x.inc, a second directive on its line
    std::vector<std::string> expansions;  // of b.htm
    std::uint64_t entries;                // of b.htm
    bool a_included;                      // the pattern matches an include: a.htm
  } cases[] = {
      {"included", D("site/a.htm") + "B\r\n", {"site/b.htm", "site/a.htm", "x.inc"}, 6, true},
      {"included twice", D("site/a.htm") + "\r\n" + D("site/a.htm"),
       {"site/b.htm", "site/a.htm", "x.inc", "site/a.htm"}, 8, true},
      {"its output included", D("out/a.htm") + "B\r\n", {"site/b.htm", "out/a.htm"}, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    ScopedPlatform guard(&fake);
    ResetRun();
    fake.AddDir("site");
    fake.AddFile("x.inc", "X\r\n");
    fake.AddFile("site/a.htm", D("x.inc") + D("x.inc") + "\r\nA\r\n");
    fake.AddFile("site/b.htm", c.b);
    Findings findings;
    RunPrediction run = PredictRun({"zoknit", "site/*.htm", "-oout"}, findings, true);
    ResetRun();
    ASSERT_EQ(run.pages.size(), 2u);
    std::vector<std::string> names;
    for (const Expansion& e : run.pages[1].expansions) names.push_back(e.name);
    EXPECT_EQ(names, c.expansions);
    EXPECT_EQ(run.pages[1].entries, c.entries);
    std::size_t second = 0;
    bool included = false;
    for (const Finding& f : findings.Finish()) {
      second += f.id == FindingId::kSecondDirective;
      included = included || f.id == FindingId::kIncludeIsPage;
    }
    EXPECT_EQ(second, 1u);
    EXPECT_EQ(included, c.a_included);
  }
}

// A page that must hold more bytes than the process may map: zoknit keeps the whole expanded
// page, each entry with its CR LF, and fails with EOutOfMemory. Only what it holds for certain
// counts: the lines without a directive, over every file the page enters.
TEST(CheckPredictTest, MemoryLimitCountsWhatThePageHoldsAtLeast) {
  const std::string line(1000, 'x');
  struct Case {
    const char* what;
    std::string page;
    std::uint64_t limit;
    bool fails;
  } cases[] = {
      {"a line over the limit", line + "\r\n", 999, true},
      {"a line and its CR LF at the limit", line + "\r\n", 1002, false},
      {"two lines over the limit", line + "\r\n" + line, 2003, true},
      {"an LF inside a line is one of its bytes", line + "\n" + line, 2002, true},
      // Three entries: before the directive, the included line, after it.
      {"the included lines count, the directive not", D("big.inc") + "\r\n", 1005, true},
      {"the included lines at the limit", D("big.inc") + "\r\n", 1006, false},
      {"a line with a directive counts nothing of its own", line + D("small.inc"), 100, false},
      {"every file entered counts", D("big.inc") + "\r\n" + D("big2.inc"), 2011, true},
      {"no limit", line + "\r\n", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    ScopedPlatform guard(&fake);
    ResetRun();
    fake.memory_limit = c.limit;
    fake.AddDir("site");
    fake.AddFile("site/a.htm", c.page);
    fake.AddFile("big.inc", line + "\r\n");
    fake.AddFile("big2.inc", line + "\r\n");
    fake.AddFile("small.inc", "s\r\n");
    Findings findings;
    RunPrediction run = PredictRun({"zoknit", "site/*.htm", "-oout"}, findings);
    ResetRun();
    bool found = false;
    for (const Finding& f : findings.Finish()) found = found || f.id == FindingId::kMemoryLimit;
    EXPECT_EQ(found, c.fails);
    EXPECT_EQ(run.fails, c.fails);
    ASSERT_EQ(run.pages.size(), 1u);
    EXPECT_EQ(run.pages[0].writes, !c.fails);
  }
}

// Windows reads names in the ANSI code page: JSON and SARIF carry them as UTF-8, with no
// NAME_bytes member, as they carry a POSIX name that is UTF-8.
TEST(CheckOutputTest, NamesOfACodePageAreUtf8) {
  FakePlatform host(kWindowsRules);
  host.ansi_names = true;  // byte E9 is U+00E9
  ScopedPlatform guard(&host);
  Findings findings;
  findings.Add(FindingId::kCtrlZ, ".\\caf\xe9.htm", 1, 1, "cut");
  RunPrediction run;
  run.pattern = ".\\*.htm";
  OutputContext context;
  context.run = &run;
  context.cwd = "C:\\s\xe9";
  context.rules = &kWindowsRules;
  Output json;
  const FinishedFindings finished = findings.Finish();
  PrintJson(json, finished, run);
  Output sarif;
  PrintSarif(sarif, finished, context);
  json.Flush();
  sarif.Flush();
  const std::string& out = host.Stdout();
  EXPECT_NE(out.find("\"file\": \".\\\\caf\xc3\xa9.htm\""), std::string::npos) << out;
  EXPECT_EQ(out.find("_bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("\"uri\": \"caf%C3%A9.htm\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"uri\": \"file:///C:/s%C3%A9/\""), std::string::npos) << out;
}

// site/a.htm includes i0, which includes i1, ... up to i<length - 1>; at most `limit` files open.
void Chain(FakePlatform& f, int length, std::uint64_t limit) {
  f.open_file_limit = limit;
  for (int i = 0; i < length; ++i) {
    f.AddFile("i" + std::to_string(i), i + 1 < length ? D("i" + std::to_string(i + 1)) : "end");
  }
  f.AddFile("site/a.htm", D("i0"));
}

// The traps that depend on the file system and the process: the checker's prediction against
// zoknit's own run, each on a fresh fake set up the same way. On the fake the access checks
// hold for every user, so this is where the logic of an unwritable output is tested as root.
TEST(CheckPredictTest, TrapsAgreeWithTheRun) {
  using Ids_ = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> setup;
    Strings args;
    Ids_ ids;  // warnings and errors, then the notes but the run's, in order
  } cases[] = {
      {"read-only output folder",
       [](FakePlatform& f) { f.AddDir("out"); f.SetReadOnly("out/"); },
       {"site/*.htm", "-oout"}, {"output-unwritable"}},
      {"read-only parent of the output folder",
       [](FakePlatform& f) { f.AddDir("dist"); f.SetReadOnly("dist"); },
       {"site/*.htm", "-odist/new"}, {"output-unwritable"}},
      {"read-only output page",
       [](FakePlatform& f) {
         f.AddDir("out");
         f.AddFile("out/b.htm", "old\r\n");
         f.SetReadOnly("out/b.htm");
       },
       {"site/*.htm", "-oout"}, {"output-file-unwritable"}},
      // 8 open files: the page and 4 includes besides the 3 standard handles.
      {"a chain deeper than the open-file limit", [](FakePlatform& f) { Chain(f, 5, 8); },
       {"site/*.htm", "-oout"}, {"open-file-limit"}},
      {"a chain at the open-file limit", [](FakePlatform& f) { Chain(f, 4, 8); },
       {"site/*.htm", "-oout"}, {}},
      {"a chain at the open-file limit, a descriptor handed down below it",
       [](FakePlatform& f) {
         Chain(f, 4, 8);
         f.handed_descriptors = {5};
       },
       {"site/*.htm", "-oout"}, {"open-file-limit"}},
      {"a chain at the open-file limit, descriptors handed down above it",
       [](FakePlatform& f) {
         Chain(f, 4, 8);
         f.handed_descriptors = {8, 500};
       },
       {"site/*.htm", "-oout"}, {}},
      {"an include of a page that the run writes first",
       [](FakePlatform& f) {
         f.AddDir("out");
         f.AddFile("site/c.htm", CrLf({"1", D("out/a.htm") + "2"}));
       },
       {"site/*.htm", "-oout"}, {"include-written"}},
      // zoknit makes the output folder before it reads a page, so it meets the folder, and
      // the folder's entries, where nothing lies while the checker looks.
      {"an include of the output folder that the run makes",
       [](FakePlatform& f) { f.AddFile("site/c.htm", D("out") + "\r\n"); },
       {"site/*.htm", "-oout"}, {"include-unreadable"}},
      {"an include inside the output folder that the run makes",
       [](FakePlatform& f) { f.AddFile("site/c.htm", D("out/x.inc") + "\r\n"); },
       {"site/*.htm", "-oout"}, {"include-not-found"}},
      {"an include inside a folder that does not exist",
       [](FakePlatform& f) { f.AddFile("site/c.htm", D("gone/x.inc") + "\r\n"); },
       {"site/*.htm", "-oout"}, {"include-folder-missing"}},
      {"an include with a byte order mark, also matched as a page",
       [](FakePlatform& f) {
         f.AddFile("site/c.htm", "\xEF\xBB\xBF" "C\r\n");
         f.AddFile("site/d.htm", D("site/c.htm"));
       },
       {"site/*.htm", "-oout"}, {"include-bom", "include-is-page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto site = [&](FakePlatform& f) {
      f.AddDir("site");
      f.AddFile("site/a.htm", "a\r\n");
      f.AddFile("site/b.htm", "b\r\n");
      c.setup(f);
    };
    FakePlatform checked;
    site(checked);
    Findings findings;
    RunPrediction run;
    {
      ScopedPlatform guard(&checked);
      Strings args = {"zoknit"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      run = PredictRun(args, findings);
      ResetRun();
    }
    Ids_ ids;
    for (const Finding& f : findings.Finish()) {
      if (f.id != FindingId::kRun) ids.push_back(IdName(f.id));
    }
    EXPECT_EQ(ids, c.ids);
    for (const std::string& call : checked.Log()) {
      EXPECT_NE(call.rfind("OpenWrite", 0), 0u) << call;
      EXPECT_NE(call.rfind("MkDir", 0), 0u) << call;
    }
    FakePlatform ran;
    site(ran);
    RunResult result = RunOn(ran, c.args);
    EXPECT_EQ(result.status == 1, run.fails);
    // The failed open's line, as zoknit prints it.
    for (const PagePrediction& page : run.pages) {
      if (!page.fails) continue;
      if (!page.fails_writing) {
        char buffer[32];
        std::string line = "**ERROR** " + std::string(InOutMessage(page.code, buffer)) + " " +
                           page.failed_name;
        EXPECT_NE(std::find(result.console.begin(), result.console.end(), line),
                  result.console.end())
            << line;
      }
      break;
    }
    for (const PagePrediction& page : run.pages) {
      if (!page.writes) continue;
      if (!ran.HasFile(page.out_file)) {
        ADD_FAILURE() << "predicted page " << page.out_file << " was not written";
        continue;
      }
      const std::string& out = ran.File(page.out_file);
      std::uint64_t lines = 0;
      for (std::size_t at = out.find("\r\n"); at != std::string::npos;
           at = out.find("\r\n", at + 2)) {
        ++lines;
      }
      EXPECT_EQ(lines, page.entries) << page.out_file;
    }
  }
}

}  // namespace
}  // namespace zoknit
