// zoknit-check's pure logic: the scan against zoknit's own line model and directive search,
// the editor places, the classification of other directives, the markup context.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "check/finding.h"
#include "check/markup.h"
#include "check/predict.h"
#include "check/scan.h"
#include "check/spelling.h"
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
// quotes, "-->", and long runs that cross the scan's read blocks.
std::string RandomContent(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "\r\n", "\r", "\n", "\r\r\n", "\x1a", "\"", "-->", "x", "abc ", "<", "<!--", "<!--#",
      D("a.inc"), D(""), "<!--#include file=\"b", "<!--#include file=\"c\"", D("d\ne"),
      "<!-<!--#include file=\"f\"-->", std::string(1, '\0'), "\xc3\xa9"};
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
  for (const Finding& f : findings.All()) ids.push_back(IdName(f.id));
  return ids;
}

TEST_F(CheckScanTest, FindingsOfAFile) {
  using Ids_ = std::vector<std::string>;
  struct Case {
    std::string content;
    Ids_ ids;
  } cases[] = {
      {CrLf({D("a"), D("b")}), {}},
      {D("a") + "\n" + D("b") + "\n", {"lf-line-ends", "lf-line-ends"}},  // the count, then each
      {D("a") + D("b"), {"second-directive"}},
      {"a\x1a" "b", {"ctrl-z"}},
      {"a\r\n\x1a", {}},  // a byte 26 at the very end cuts nothing
      {"<pre>\r\n" + D("a") + "\r\n</pre>", {"split-in-block"}},
      {"<textarea>" + D("a") + "</textarea>", {"split-in-block"}},
      {"<script>\r\n" + D("a") + "\r\n</script>", {}},     // alone on its line: harmless
      {"<script>\r\nx = '" + D("a") + "';", {"split-in-block"}},
      {"<script>\r\n" + D("a") + " + 1;", {"split-in-block"}},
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
  EXPECT_EQ(findings.Status(), 0);
  findings.Add(FindingId::kRun, "note");
  EXPECT_EQ(findings.Status(), 0);
  findings.Add(FindingId::kSecondDirective, "a.htm", 2, 3, "x");
  findings.Add(FindingId::kSecondDirective, "a.htm", 2, 3, "again");
  EXPECT_EQ(findings.All().size(), 2u);
  EXPECT_EQ(findings.Status(), 1);
  findings.Add(FindingId::kNoMatch, "m");
  EXPECT_EQ(findings.Status(), 2);
}

// Ids are typed in the code; only the texts users give are parsed, and each text names the id
// of its own row.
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
      {"an include of a page that the run writes first",
       [](FakePlatform& f) {
         f.AddDir("out");
         f.AddFile("site/c.htm", CrLf({"1", D("out/a.htm") + "2"}));
       },
       {"site/*.htm", "-oout"}, {"include-written"}},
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
    for (const Finding& f : findings.All()) {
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
