// The depfile of zoknit-check: whole names, escaping, the rules of a run predicted on the fake
// platform for both hosts, the names no depfile carries, and the write beside and rename.
#include "check/depfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "main.h"
#include "check/finding.h"
#include "check/predict.h"
#include "errors.h"
#include "test_util.h"

namespace zoknit {
namespace {

using Names = std::vector<std::string>;

// The lines joined with CR LF after each.
std::string Lines(const Names& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(DepfileTest, WholeNames) {
  struct Case {
    const HostRules& rules;
    const char* current;
    const char* name;
    const char* whole;
  } cases[] = {
      {kPosixRules, "/site", "./index.htm", "/site/index.htm"},
      {kPosixRules, "/site", "inc/./a.inc", "/site/inc/a.inc"},
      {kPosixRules, "/site", "inc/../a.inc", "/site/a.inc"},
      {kPosixRules, "/site/", "../../../x.inc", "/x.inc"},
      {kPosixRules, "/site", "//etc//x.inc", "/etc/x.inc"},
      {kPosixRules, "/site", "../dist/a b.htm", "/dist/a b.htm"},
      {kPosixRules, "/", "a\\b.inc", "/a\\b.inc"},  // a backslash is no separator here
      {kWindowsRules, "C:\\site", ".\\index.htm", "C:/site/index.htm"},
      {kWindowsRules, "C:\\site", "inc/a.inc", "C:/site/inc/a.inc"},
      {kWindowsRules, "C:\\site", "inc\\..\\..\\x.inc", "C:/x.inc"},
      {kWindowsRules, "C:\\site", "\\x\\y.inc", "C:/x/y.inc"},
      {kWindowsRules, "C:\\site", "d:\\x.inc", "d:/x.inc"},
      {kWindowsRules, "C:\\site", "c:inc\\a.inc", "C:/site/inc/a.inc"},
      {kWindowsRules, "C:\\site", "d:a.inc", "d:/a.inc"},
      {kWindowsRules, "C:\\site", "\\\\server\\share\\a.inc", "//server/share/a.inc"},
      {kWindowsRules, "C:\\", "..\\out\\a.htm", "C:/out/a.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " + " + c.name);
    EXPECT_EQ(WholeName(c.name, c.current, c.rules), c.whole);
  }
}

TEST(DepfileTest, Escaping) {
  struct Case {
    const HostRules& rules;
    const char* name;
    const char* escaped;
  } cases[] = {
      {kPosixRules, "/site/a b.inc", "/site/a\\ b.inc"},
      {kPosixRules, "/site/#1.inc", "/site/\\#1.inc"},
      {kPosixRules, "/site/$x$.inc", "/site/$$x$$.inc"},
      {kPosixRules, "/site/a:b.inc", "/site/a\\:b.inc"},
      {kPosixRules, "/C:/x.inc", "/C\\:/x.inc"},
      {kPosixRules, "/s i/t#e/$:.inc", "/s\\ i/t\\#e/$$\\:.inc"},
      {kWindowsRules, "C:/site/a b.inc", "C:/site/a\\ b.inc"},
      {kWindowsRules, "c:/site/#$.inc", "c:/site/\\#$$.inc"},
      {kWindowsRules, "//server/x:y", "//server/x\\:y"},  // no drive: every colon escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DepfileEscape(c.name, c.rules), c.escaped);
  }
}

TEST(DepfileTest, TextOfRules) {
  DepfileBuilder rules("/s", kPosixRules);
  rules.Page("/d/a.htm", "a.htm");
  rules.Opened("inc/x y.inc");
  rules.Page("/d/b.htm", "./b.htm");
  rules.Opened("./inc/x y.inc");
  rules.Opened("inc/x y.inc");
  rules.Opened("b.htm");  // the page itself by another name
  rules.Stamp("/b/site.stamp");
  EXPECT_EQ(DepfileText(rules),
            "/b/site.stamp: \\\n  /s/a.htm \\\n  /s/inc/x\\ y.inc \\\n  /s/b.htm\n"
            "/d/a.htm: \\\n  /s/a.htm \\\n  /s/inc/x\\ y.inc\n"
            "/d/b.htm: \\\n  /s/b.htm \\\n  /s/inc/x\\ y.inc\n"
            "\n/s/a.htm:\n\n/s/inc/x\\ y.inc:\n\n/s/b.htm:\n");
  EXPECT_EQ(DepfileText(DepfileBuilder("/s", kPosixRules)), "");
}

// A page that another page includes is named once among the empty rules, where it first
// appears, as include or as page.
TEST(DepfileTest, PagesThatPagesInclude) {
  DepfileBuilder rules("/s", kPosixRules);
  rules.Page("/d/a.htm", "a.htm");
  rules.Opened("c.htm");  // a later page
  rules.Page("/d/b.htm", "b.htm");
  rules.Opened("a.htm");  // an earlier page
  rules.Opened("c.htm");
  rules.Page("/d/c.htm", "c.htm");
  rules.Opened("b.htm");
  EXPECT_EQ(DepfileText(rules),
            "/d/a.htm: \\\n  /s/a.htm \\\n  /s/c.htm\n"
            "/d/b.htm: \\\n  /s/b.htm \\\n  /s/a.htm \\\n  /s/c.htm\n"
            "/d/c.htm: \\\n  /s/c.htm \\\n  /s/b.htm\n"
            "\n/s/a.htm:\n\n/s/c.htm:\n\n/s/b.htm:\n");
}

TEST(DepfileTest, NamesNoDepfileCarries) {
  struct Case {
    const char* name;
    bool carried;
  } cases[] = {
      {"/s/a b#$:{}~@!+,-_.inc", true},
      {"/s/\xc3\xa4.inc", true},
      {"/s/a\nb.inc", false},
      {"/s/a\rb.inc", false},
      {"/s/a;b.inc", false},
      {"/s/a|b", false},
      {"/s/a=b", false},
      {"/s/a(b)", false},
      {"/s/100%", false},
      {"/s/a*b", false},
      {"/s/a?b", false},
      {"/s/a[1]", false},
      {"/s/a\tb", false},
      {"/s/it's", false},
      {"/s/a\\ b", false},
      {"/s/a&b", false},
      {"/s/a\"b", false},
      {"/s/a: b:c d", true},
      {"/s/ab ", false},   // make reads "ab\\ " at a line's end as "ab\\"
      {"/s/ab:", false},   // ninja reads "ab\\:" before a blank or a line end as "ab\\"
      {"/s/a :", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool target : {false, true}) {
      Findings findings;
      DepfileRule rule{"/d/x.htm", {"/s/x.htm", "/s/y.inc"}, "./x.htm"};
      (target ? rule.target : rule.prerequisites.back()) = c.name;
      EXPECT_EQ(CheckDepfileNames({rule}, kPosixRules, findings), c.carried);
      EXPECT_EQ(findings.Finish().Status(), c.carried ? 0 : 2);
      if (!c.carried) {
        ASSERT_EQ(findings.Finish().size(), 1u);
        EXPECT_EQ(findings.Finish()[0].id, FindingId::kDepfileName);
        EXPECT_EQ(findings.Finish()[0].file, "./x.htm");
      }
    }
  }
}

// The finding names the byte that make or ninja misreads, or the blank or colon at the end,
// and tells that nothing is written; a rule without a page (the stamp's) has no place.
TEST(DepfileTest, TheFindingNamesTheByte) {
  const struct {
    const char* name;
    const char* page;
    const char* message;
  } cases[] = {
      {"/s/a;b", "./x.htm", "the depfile can't name '/s/a;b': make or ninja reads ';' otherwise there"},
      {"/s/a\rb", "./x.htm", "the depfile can't name '/s/a\rb': make or ninja reads a CR otherwise there"},
      {"/s/a\nb", "", "the depfile can't name '/s/a\nb': make or ninja reads an LF otherwise there"},
      {"/s/ab ", "./x.htm", "the depfile can't name '/s/ab ': make or ninja reads a blank at the end otherwise there"},
      {"/s/ab:", "./x.htm", "the depfile can't name '/s/ab:': make or ninja reads a ':' at the end otherwise there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Findings findings;
    EXPECT_FALSE(CheckDepfileNames({{"/d/x.htm", {"/s/x.htm", c.name}, c.page}}, kPosixRules,
                                   findings));
    const FinishedFindings finished = findings.Finish();
    ASSERT_EQ(finished.size(), 1u);
    const Finding& f = finished[0];
    EXPECT_EQ(f.file, c.page);
    EXPECT_EQ(f.line, *c.page != 0 ? 1u : 0u);
    EXPECT_EQ(f.message, c.message);
    ASSERT_EQ(f.notes.size(), 1u);
    EXPECT_EQ(f.notes[0].message, "--depfile writes nothing; rename the file");
  }
}

// The help of depfile-name, which the manual's entry is, names every byte that a depfile
// can't carry, and no other.
TEST(DepfileTest, TheHelpListsEveryByteRefused) {
  const std::string help = KindOf(FindingId::kDepfileName).help;
  std::size_t from = help.find("one of ");
  ASSERT_NE(from, std::string::npos);
  from += 7;
  std::size_t to = help.find("; or it ends", from);
  ASSERT_NE(to, std::string::npos);
  std::set<char> listed;
  for (std::size_t i = from; i < to; i += 2) listed.insert(help[i]);
  const struct {
    const char* words;
    char byte;
  } named[] = {{"a quote", '"'}, {"an apostrophe", '\''}, {"a backtick", '`'},
               {"a backslash", '\\'}};
  for (const auto& n : named) {
    if (help.find(n.words) != std::string::npos) listed.insert(n.byte);
  }
  EXPECT_NE(help.find("a control byte (CR, LF, a tab, any other byte below 32, or 127)"),
            std::string::npos);
  for (int b = 1; b < 256; ++b) {
    SCOPED_TRACE(b);
    Findings findings;
    std::string name = std::string("/s/a") + static_cast<char>(b) + "b";
    bool refused = !CheckDepfileNames({{"/d/x", {name}, "x"}}, kPosixRules, findings);
    EXPECT_EQ(refused, b < 32 || b == 127 || listed.count(static_cast<char>(b)) != 0);
  }
}

// On Windows a DBCS character's trail byte is no backslash (CP932: "\x83\x5C" is U+30BD):
// it stands as it is where make and ninja both read a backslash so.
TEST(DepfileTest, TrailBytesOfDoubleByteCharacters) {
  HostRules cp932 = kWindowsRules;
  cp932.is_lead_byte = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || c >= 0xE0; };
  struct Case {
    const char* name;
    bool carried;
  } cases[] = {
      {"C:/s/\x83\x5C.htm", true},       {"C:/s/\x83\x5C\x83\x5C/a.inc", true},
      {"C:/s/\x83\x5C", false},          {"C:/s/\x83\x5C a.inc", false},
      {"C:/s/\x83\x5C#.inc", false},     {"C:/s/\x83\x5C$.inc", false},
      {"C:/s/\x83\x7C.inc", false},      // "|" as a trail byte is "|" to ninja
      {"C:/s/a\\b.inc", false},          // no lead byte: a backslash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Findings findings;
    EXPECT_EQ(CheckDepfileNames({{"C:/d/x.htm", {c.name}, "x"}}, cp932, findings), c.carried);
    Findings plain;
    EXPECT_FALSE(CheckDepfileNames({{"C:/d/x.htm", {c.name}, "x"}}, kWindowsRules, plain));
  }
}

class DepfileRunTest : public RunFixture {
 protected:
  std::vector<DepfileRule> RulesOf(std::vector<std::string> args, const std::string& current,
                                   const std::string& stamp = "") {
    Findings findings;
    args.insert(args.begin(), "zoknit");
    RunPrediction run = PredictRun(args, findings, /*keep_expansions=*/true);
    EXPECT_LT(findings.Finish().Status(), 2);
    return DepfileRules(run, current, fake.Rules(), stamp);
  }
};

// Every file opened for a page, once, in open order; a refused repeat adds nothing, and two
// spellings of one file are one name; a page that is not written gets no rule.
TEST_F(DepfileRunTest, RulesOfARun) {
  fake.AddDir("site");
  fake.AddDir("site/inc");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", Lines({D("site/inc/head.inc"), D("site/inc/foot.inc"),
                                    D("./site/inc/head.inc"), D("site/inc/head.inc")}));
  fake.AddFile("site/b.htm", "no directive\r\n");
  fake.AddFile("site/inc/head.inc", D("site/inc/sub.inc"));
  fake.AddFile("./site/inc/head.inc", "the same file by another name\r\n");
  fake.AddFile("site/inc/sub.inc", "x\r\n");
  fake.AddFile("site/inc/foot.inc", D("site/inc/sub.inc"));
  std::vector<DepfileRule> rules = RulesOf({"site/*.htm", "-oout"}, "/w", "b/all.stamp");
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].target, "/w/b/all.stamp");
  EXPECT_EQ(rules[0].prerequisites,
            Names({"/w/site/a.htm", "/w/site/inc/head.inc", "/w/site/inc/sub.inc",
                   "/w/site/inc/foot.inc", "/w/site/b.htm"}));
  EXPECT_EQ(rules[1].target, "/w/out/a.htm");
  EXPECT_EQ(rules[1].prerequisites, Names({"/w/site/a.htm", "/w/site/inc/head.inc",
                                           "/w/site/inc/sub.inc", "/w/site/inc/foot.inc"}));
  EXPECT_EQ(rules[2].target, "/w/out/b.htm");
  EXPECT_EQ(rules[2].prerequisites, Names({"/w/site/b.htm"}));
}

TEST_F(DepfileRunTest, RulesOfAWindowsRun) {
  FakePlatform windows(kWindowsRules);
  ScopedPlatform guard(&windows);
  windows.AddDir("C:\\w\\site");
  windows.AddDir("C:\\w\\out");
  windows.AddFile("C:\\w\\site\\a.htm", Lines({D("inc\\x.inc"), D("INC\\X.INC")}));
  windows.AddFile("inc\\x.inc", "x\r\n");
  windows.AddFile("INC\\X.INC", "refused: the same name to Windows\r\n");
  Findings findings;
  RunPrediction run = PredictRun({"zoknit", "C:\\w\\site\\*.htm", "-oC:\\w\\out"}, findings, true);
  std::vector<DepfileRule> rules = DepfileRules(run, "C:\\w", kWindowsRules, "");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].target, "C:/w/out/a.htm");
  EXPECT_EQ(rules[0].prerequisites, Names({"C:/w/site/a.htm", "C:/w/inc/x.inc"}));
  DepfileBuilder builder("C:\\w", kWindowsRules);
  for (const PagePrediction& page : run.pages) AddPredictedPage(page, builder);
  EXPECT_EQ(DepfileText(builder),
            "C:/w/out/a.htm: \\\n  C:/w/site/a.htm \\\n  C:/w/inc/x.inc\n"
            "\nC:/w/site/a.htm:\n\nC:/w/inc/x.inc:\n");
}

class DepfileWriteTest : public RunFixture {
 protected:
  DepfileWriteTest() {
    fake.AddDir("b");
    fake.AddFile("b/site.d", "old\n");
  }
};

// The file beside has a short name of its own in the depfile's folder, so that a name as long
// as the folder can hold can be written too.
TEST_F(DepfileWriteTest, WritesBesideAndRenames) {
  std::string text(200000, 'x');  // more than one write
  std::uint32_t code = 0;
  ASSERT_TRUE(WriteDepfile("b/site.d", text, &code));
  EXPECT_EQ(fake.File("b/site.d"), text);
  EXPECT_EQ(fake.FileNames(), Names({"b/site.d"}));
  EXPECT_EQ(fake.Log().front(), "CreateNew b/zoknit-4242-0.tmp");
  EXPECT_EQ(fake.Log().back(), "Rename b/zoknit-4242-0.tmp b/site.d");
  EXPECT_EQ(fake.OpenHandles(), 0);
  struct Case {
    HostRules rules;
    const char* name;
    const char* beside;
  } cases[] = {
      {kPosixRules, "site.d", "zoknit-4242-0.tmp"},
      {kPosixRules, "/w/b/c.d", "/w/b/zoknit-4242-0.tmp"},
      {kWindowsRules, "b\\site.d", "b\\zoknit-4242-0.tmp"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + std::string(240, 'n');
    SCOPED_TRACE(name);
    FakePlatform local(c.rules);
    ScopedPlatform guard(&local);
    local.AddDir("b");
    local.AddDir("/w/b");
    ASSERT_TRUE(WriteDepfile(name, "new\n", &code));
    EXPECT_EQ(local.File(name), "new\n");
    EXPECT_EQ(local.Log().front(), std::string("CreateNew ") + c.beside);
  }
}

// A name beside that is taken (a file, a FIFO, a link left there) is never opened: the next
// one is made instead.
TEST_F(DepfileWriteTest, ATakenNameBesideIsNeverOpened) {
  fake.AddFile("b/zoknit-4242-0.tmp", "someone else's\n");
  fake.kinds["b/zoknit-4242-0.tmp"] = FileKind::kFifo;
  fake.AddFile("b/zoknit-4242-1.tmp", "someone else's\n");
  std::uint32_t code = 0;
  ASSERT_TRUE(WriteDepfile("b/site.d", "new\n", &code));
  EXPECT_EQ(fake.File("b/site.d"), "new\n");
  EXPECT_EQ(fake.File("b/zoknit-4242-0.tmp"), "someone else's\n");
  EXPECT_EQ(fake.File("b/zoknit-4242-1.tmp"), "someone else's\n");
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 0);
  EXPECT_EQ(fake.Log().back(), "Rename b/zoknit-4242-2.tmp b/site.d");
}

// On Windows a rename refused for a moment (another run renames its own file into place) is
// tried again; one refused for good fails.
TEST_F(DepfileWriteTest, ARefusedRenameOnWindowsIsTriedAgain) {
  std::uint32_t code = 0;
  {
    FakePlatform windows(kWindowsRules);
    ScopedPlatform guard(&windows);
    windows.AddDir("b");
    windows.FailOn(FakePlatform::kRename, 1, kAccessDenied);
    ASSERT_TRUE(WriteDepfile("b\\site.d", "new\n", &code));
    EXPECT_EQ(windows.File("b\\site.d"), "new\n");
  }
  {
    FakePlatform windows(kWindowsRules);
    ScopedPlatform guard(&windows);
    windows.AddDir("b");
    windows.FailOn(FakePlatform::kRename, 1, kSharingViolation, /*persistent=*/true);
    EXPECT_FALSE(WriteDepfile("b\\site.d", "new\n", &code));
    EXPECT_EQ(code, static_cast<std::uint32_t>(kSharingViolation));
    EXPECT_EQ(windows.FileNames(), Names({}));
    EXPECT_EQ(windows.OpenHandles(), 0);
    EXPECT_EQ(windows.Calls(FakePlatform::kRename), 1000);
  }
  // A folder of the depfile's name is no file to replace: nothing is made beside it.
  fake.AddDir("b/d");
  EXPECT_FALSE(WriteDepfile("b/d", "new\n", &code));
  EXPECT_EQ(code, static_cast<std::uint32_t>(kAccessDenied));
  EXPECT_EQ(fake.Calls(FakePlatform::kCreateNew), 0);
}

// A depfile that is a device or a FIFO (/dev/null, a link to /dev/stdout) is written into,
// never replaced by a file.
TEST_F(DepfileWriteTest, ADeviceOrAFifoIsWrittenIntoAsItIs) {
  for (FileKind kind : {FileKind::kOther, FileKind::kFifo}) {
    SCOPED_TRACE(static_cast<int>(kind));
    FakePlatform local;
    ScopedPlatform guard(&local);
    local.AddDir("dev");
    local.AddFile("dev/null", "");
    local.kinds["dev/null"] = kind;
    std::uint32_t code = 0;
    ASSERT_TRUE(WriteDepfile("dev/null", "new\n", &code));
    EXPECT_EQ(local.Log(), Names({"OpenWrite dev/null", "Close dev/null"}));
    EXPECT_EQ(local.File("dev/null"), "new\n");
    EXPECT_EQ(local.OpenHandles(), 0);
    local.FailOn(FakePlatform::kWrite, 2, kDiskFull);  // /dev/full
    EXPECT_FALSE(WriteDepfile("dev/null", "new\n", &code));
    EXPECT_EQ(code, static_cast<std::uint32_t>(kDiskFull));
    EXPECT_EQ(local.FileNames(), Names({"dev/null"}));
    EXPECT_EQ(local.OpenHandles(), 0);
  }
}

// A failure anywhere leaves the old depfile as it was and nothing beside it.
TEST_F(DepfileWriteTest, AFailureLeavesTheOldFile) {
  for (FakePlatform::Op op : {FakePlatform::kCreateNew, FakePlatform::kWrite, FakePlatform::kClose,
                              FakePlatform::kRename}) {
    SCOPED_TRACE(op);
    FakePlatform local;
    ScopedPlatform guard(&local);
    local.AddDir("b");
    local.AddFile("b/site.d", "old\n");
    local.FailOn(op, 1, kDiskFull);
    std::uint32_t code = 0;
    EXPECT_FALSE(WriteDepfile("b/site.d", "new\n", &code));
    EXPECT_EQ(code, static_cast<std::uint32_t>(kDiskFull));
    EXPECT_EQ(local.File("b/site.d"), "old\n");
    EXPECT_EQ(local.FileNames(), Names({"b/site.d"}));
    EXPECT_EQ(local.OpenHandles(), 0);
  }
}

// After a failed write, rename or close the file beside is removed; when that removal fails
// too, the file stays, and the failure reported is still the one that stopped the write.
TEST_F(DepfileWriteTest, AFailedCleanUpLeavesTheFileBesideAndReportsTheCause) {
  for (FakePlatform::Op op : {FakePlatform::kWrite, FakePlatform::kClose, FakePlatform::kRename}) {
    for (bool remove_fails : {false, true}) {
      SCOPED_TRACE(std::to_string(op) + (remove_fails ? ", the removal fails" : ""));
      FakePlatform local;
      ScopedPlatform guard(&local);
      local.AddDir("b");
      local.AddFile("b/site.d", "old\n");
      local.FailOn(op, 1, kDiskFull);
      if (remove_fails) local.FailOn(FakePlatform::kRemoveFile, 1, kAccessDenied);
      std::uint32_t code = 0;
      EXPECT_FALSE(WriteDepfile("b/site.d", "new\n", &code));
      EXPECT_EQ(code, static_cast<std::uint32_t>(kDiskFull));
      const std::vector<std::string>& log = local.Log();
      EXPECT_EQ(std::count(log.begin(), log.end(), "RemoveFile b/zoknit-4242-0.tmp"), 1);
      EXPECT_EQ(local.File("b/site.d"), "old\n");
      EXPECT_EQ(local.FileNames(), remove_fails ? Names({"b/site.d", "b/zoknit-4242-0.tmp"})
                                                : Names({"b/site.d"}));
      EXPECT_EQ(local.OpenHandles(), 0);
    }
  }
}

// The checker writes the depfile, and nothing else, only when it finds no error; an older one
// stays otherwise.
TEST_F(DepfileRunTest, WrittenOnlyWithoutAnError) {
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site.d", "old\n");
  fake.AddFile("site/a.htm", Lines({D("site/a.inc")}));
  fake.args = {"zoknit-check",     "site/*.htm",       "-oout", "-q",
               "--depfile=site.d", "--depfile-target=site.stamp"};
  EXPECT_EQ(RunCheck(), 2);  // the include is missing
  EXPECT_EQ(fake.File("site.d"), "old\n");
  fake.AddFile("site/a.inc", "x\r\n");
  EXPECT_EQ(RunCheck(), 0);
  EXPECT_NE(fake.File("site.d").find("site.stamp: \\\n"), std::string::npos);
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 0);
  EXPECT_EQ(fake.Calls(FakePlatform::kCreateNew), 1);
  EXPECT_EQ(fake.Calls(FakePlatform::kMkDir), 0);
  EXPECT_EQ(fake.FileNames(), Names({"site.d", "site/a.htm", "site/a.inc"}));
}

// A depfile or a graph that names a file of the run (a page, an include, an output page; by
// its name or as the same file under another) would destroy it: status 2, nothing written.
TEST_F(DepfileRunTest, AFileOfTheRunIsNeverWritten) {
  struct Case {
    const char* name;
    const char* reaches;  // the file that the name reaches, when another
  } cases[] = {
      {"site/a.htm", nullptr},     {"./site/../site/a.htm", nullptr},
      {"site/a.inc", nullptr},     {"out/a.htm", nullptr},
      {"/w/lnk.d", "/w/site/a.inc"},  {"/w/hard.d", "/w/out/a.htm"},
  };
  for (const char* option : {"--depfile=", "--graph="}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(option) + c.name);
      FakePlatform local;
      ScopedPlatform guard(&local);
      // Whole names, so that the fake finds the files by the option's names too.
      local.current_directory = "/w";
      local.AddDir("/w");
      local.AddDir("/w/site");
      local.AddDir("/w/out");
      local.AddFile("/w/site/a.htm", Lines({D("/w/site/a.inc")}));
      local.AddFile("/w/site/a.inc", "x\r\n");
      local.AddFile("/w/out/a.htm", "old page\r\n");
      if (c.reaches != nullptr) {
        local.AddFile(c.name, "old\n");
        local.Link(c.name, c.reaches);
      }
      std::map<std::string, std::string> before;
      for (const std::string& name : local.FileNames()) before[name] = local.File(name);
      local.args = {"zoknit-check", "/w/site/*.htm", "-o/w/out", "-q",
                    option + std::string(c.name)};
      EXPECT_EQ(RunCheck(), 2);
      std::map<std::string, std::string> after;
      for (const std::string& name : local.FileNames()) after[name] = local.File(name);
      EXPECT_EQ(after, before);
      EXPECT_EQ(local.Calls(FakePlatform::kCreateNew) + local.Calls(FakePlatform::kOpenWrite), 0);
    }
    // Windows names a file in any case of its letters.
    for (const char* name : {"SITE\\A.HTM", "site/A.inc", "C:\\W\\OUT\\a.htm"}) {
      SCOPED_TRACE(std::string(option) + name);
      FakePlatform windows(kWindowsRules);
      ScopedPlatform guard(&windows);
      windows.current_directory = "C:\\w";
      windows.AddDir("site");
      windows.AddDir("out");
      windows.AddFile("site\\a.htm", Lines({D("site\\a.inc")}));
      windows.AddFile("site\\a.inc", "x\r\n");
      windows.args = {"zoknit-check", "site\\*.htm", "-oout", "-q", option + std::string(name)};
      EXPECT_EQ(RunCheck(), 2);
      EXPECT_EQ(windows.FileNames(), Names({"site\\a.htm", "site\\a.inc"}));
      EXPECT_EQ(windows.Calls(FakePlatform::kCreateNew), 0);
    }
  }
}

// A silenced error stops the depfile all the same, as a name it can't carry does with its
// finding silenced: the run fails there, or make and ninja would misread the depfile. That is
// status 2, which no --fail-on changes, and nothing written.
TEST_F(DepfileRunTest, SilencedErrorWritesNothing) {
  const std::string missing = D("site/x.inc") + "\r\n";
  struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> options;
  } cases[] = {
      {"a;b.htm", "x\r\n", {"--ignore=depfile-name"}},
      {"a.htm", "<!-- zoknit-check ignore-file depfile-name -->\r\n" + D("site/a;b.inc"), {}},
      {"a.htm", missing, {"--ignore=include-not-found", "--fail-on=never"}},
      {"a.htm", "<!-- zoknit-check ignore include-not-found -->\r\n" + missing, {}},
      {"a.htm", "<!-- zoknit-check ignore-file include-not-found -->\r\n" + missing, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    FakePlatform local;
    ScopedPlatform guard(&local);
    local.current_directory = "/w";
    local.AddDir("site");
    local.AddDir("out");
    local.AddFile("site.d", "old\n");
    local.AddFile(std::string("site/") + c.name, c.page);
    local.AddFile("site/a;b.inc", "x\r\n");
    local.args = {"zoknit-check", "site/*.htm", "-oout", "-q", "--depfile=site.d"};
    local.args.insert(local.args.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(RunCheck(), 2) << local.Stdout();
    EXPECT_EQ(local.Stdout(), "");
    EXPECT_EQ(local.File("site.d"), "old\n");
    EXPECT_EQ(local.Calls(FakePlatform::kCreateNew) + local.Calls(FakePlatform::kOpenWrite), 0);
  }
  // A silenced warning leaves the depfile be.
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", D("site/x.inc") + D("site/x.inc") + "\r\n");
  fake.AddFile("site/x.inc", "x\r\n");
  fake.args = {"zoknit-check", "site/*.htm", "-oout", "-q", "--depfile=site.d",
               "--ignore=second-directive"};
  EXPECT_EQ(RunCheck(), 0);
  EXPECT_TRUE(fake.HasFile("site.d"));
}

// Without the current folder no whole name can be made: status 2, nothing written.
TEST_F(DepfileRunTest, NoCurrentFolderWritesNothing) {
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site/a.htm", "x\r\n");
  fake.current_directory.clear();
  fake.args = {"zoknit-check", "site/*.htm", "-oout", "-q", "--depfile=site.d"};
  EXPECT_EQ(RunCheck(), 2);
  EXPECT_FALSE(fake.HasFile("site.d"));
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 0);
}

TEST_F(DepfileRunTest, WrongOptions) {
  fake.AddFile("site.d", "old\n");
  for (const char* option : {"--depfile=", "--depfile-target=x", "--depfile-target="}) {
    SCOPED_TRACE(option);
    fake.args = {"zoknit-check", "./*.htm", option};
    EXPECT_EQ(RunCheck(), 2);
  }
  EXPECT_EQ(fake.Calls(FakePlatform::kFindFirst), 0);
  EXPECT_EQ(fake.File("site.d"), "old\n");
}

// zoknit's own depfile, asked for by ZOKNIT_DEPFILE. The site: pages in a subfolder, nested
// includes, a repeated include, two spellings of one file, a name with a blank and a "#".
void AddRunSite(FakePlatform& fake) {
  const char* s = fake.Rules().windows ? "\\" : "/";
  auto name = [&](std::string path) {
    for (char& c : path) c = c == '/' ? s[0] : c;
    return path;
  };
  fake.AddDir(name("site"));
  fake.AddDir(name("site/inc"));
  fake.AddDir(name("out"));
  fake.AddDir(name("b"));
  fake.AddFile(name("site/a.htm"), Lines({D(name("site/inc/head.inc")), "text",
                                          D(name("site/inc/a b#.inc")), D(name("./site/inc/head.inc")),
                                          D(name("site/inc/head.inc"))}));
  fake.AddFile(name("site/b.htm"), "no directive\r\n");
  fake.AddFile(name("site/inc/head.inc"), D(name("site/inc/sub.inc")));
  fake.AddFile(name("./site/inc/head.inc"), "the same file by another name\r\n");
  fake.AddFile(name("site/inc/sub.inc"), "x\r\n");
  fake.AddFile(name("site/inc/a b#.inc"), D(name("site/inc/sub.inc")));
}

struct Ran {
  int status;
  std::string stdout_bytes;
  std::vector<std::string> log;
  std::string page_a;
};

// zoknit over the site, with `environment`.
Ran RunZoknit(const HostRules& rules, const std::map<std::string, std::string>& environment,
              const std::function<void(FakePlatform&)>& change = {},
              std::string* depfile = nullptr) {
  FakePlatform fake(rules);
  AddRunSite(fake);
  fake.environment = environment;
  if (change) change(fake);
  fake.args = {"zoknit", "site/*.htm", "-oout"};
  fake.command_line = "zoknit site\\*.htm -oout";
  ScopedPlatform guard(&fake);
  ResetRun();
  Ran ran{RunProgram(), fake.Stdout(), fake.Log(), ""};
  ResetRun();
  const std::string out_a = rules.windows ? "out\\a.htm" : "out/a.htm";
  if (fake.HasFile(out_a)) ran.page_a = fake.File(out_a);
  const std::string name = rules.windows ? "b\\site.d" : "b/site.d";
  if (depfile != nullptr) *depfile = fake.HasFile(name) ? fake.File(name) : "(none)";
  return ran;
}

// The checker's depfile for the same run.
std::string CheckersDepfile(const HostRules& rules) {
  FakePlatform fake(rules);
  AddRunSite(fake);
  fake.args = {"zoknit-check", "site/*.htm", "-oout", "-q", "--depfile=b/site.d"};
  fake.command_line = "zoknit-check site\\*.htm -oout -q --depfile=b\\site.d";
  ScopedPlatform guard(&fake);
  ResetRun();
  EXPECT_LT(RunCheck(), 2) << fake.Stdout();
  ResetRun();
  const std::string name = rules.windows ? "b\\site.d" : "b/site.d";
  return fake.HasFile(name) ? fake.File(name) : "(none)";
}

// The depfile equals the checker's byte for byte, and the run is the run without it: the same
// console bytes, status and pages. Unset or empty, the variable changes no call at all.
TEST(RunDepfileTest, EqualsTheCheckersAndLeavesTheRunAsItIs) {
  for (const HostRules* rules : {&kPosixRules, &kWindowsRules}) {
    SCOPED_TRACE(rules->windows ? "Windows" : "POSIX");
    Ran plain = RunZoknit(*rules, {});
    ASSERT_EQ(plain.status, 0) << plain.stdout_bytes;
    std::string depfile;
    Ran asked = RunZoknit(*rules, {{"ZOKNIT_DEPFILE", rules->windows ? "b\\site.d" : "b/site.d"}},
                          {}, &depfile);
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.stdout_bytes, plain.stdout_bytes);
    EXPECT_EQ(asked.page_a, plain.page_a);
    EXPECT_EQ(depfile, CheckersDepfile(*rules));
    EXPECT_NE(depfile.find("/site/inc/a\\ b\\#.inc\n"), std::string::npos) << depfile;
    Ran empty = RunZoknit(*rules, {{"ZOKNIT_DEPFILE", ""}});
    EXPECT_EQ(empty.log, plain.log);
    EXPECT_EQ(empty.stdout_bytes, plain.stdout_bytes);
  }
  std::string depfile;
  RunZoknit(kPosixRules, {{"ZOKNIT_DEPFILE", "b/site.d"}}, {}, &depfile);
  EXPECT_EQ(depfile,
            "/site/out/a.htm: \\\n  /site/site/a.htm \\\n  /site/site/inc/head.inc \\\n"
            "  /site/site/inc/sub.inc \\\n  /site/site/inc/a\\ b\\#.inc\n"
            "/site/out/b.htm: \\\n  /site/site/b.htm\n"
            "\n/site/site/a.htm:\n\n/site/site/inc/head.inc:\n\n/site/site/inc/sub.inc:\n"
            "\n/site/site/inc/a\\ b\\#.inc:\n\n/site/site/b.htm:\n");
}

// No depfile when the run fails (an older one stays), nor when it would name a file that no
// depfile carries, nor when it can't be written: then one line on standard error, and the
// console and the status as without it.
TEST(RunDepfileTest, WrittenOnlyWholeAndNeverSilentlyLeftOut) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> change;
    int status;
    const char* error;  // on standard error, or empty
    const char* depfile = "b/site.d";
  } cases[] = {
      {"the run fails", [](FakePlatform& f) { f.AddFile("site/c.htm", D("site/inc/gone.inc")); },
       1, ""},
      {"a name no depfile carries", [](FakePlatform& f) { f.AddFile("site/c;d.htm", "x\r\n"); },
       0, "zoknit: can't write the depfile b/site.d (it can't name '/site/out/c;d.htm': make or "
          "ninja reads ';' otherwise there)\n"},
      {"a control byte shown escaped", [](FakePlatform& f) { f.AddFile("site/c\nd.htm", "x\r\n"); },
       0, "zoknit: can't write the depfile b/site.d (it can't name '/site/out/c\\x0Ad.htm': make "
          "or ninja reads '\\x0A' otherwise there)\n"},
      {"a blank at a name's end",
       [](FakePlatform& f) {
         f.AddFile("site/c.htm", D("site/inc/x "));
         f.AddFile("site/inc/x ", "x\r\n");
       },
       0, "zoknit: can't write the depfile b/site.d (it can't name '/site/site/inc/x ': make or "
          "ninja reads a blank at the end otherwise there)\n"},
      {"a page of the run", [](FakePlatform&) {}, 0,
       "zoknit: can't write the depfile ./site/b.htm (it is '/site/site/b.htm', a file of the "
       "run)\n", "./site/b.htm"},
      {"an output page", [](FakePlatform&) {}, 0,
       "zoknit: can't write the depfile out//a.htm (it is '/site/out/a.htm', a file of the "
       "run)\n", "out//a.htm"},
      {"the disk is full", [](FakePlatform& f) { f.FailOn(FakePlatform::kRename, 1, kDiskFull); },
       0, "zoknit: can't write the depfile b/site.d (I/O error 112)\n"},
      {"no current folder", [](FakePlatform& f) { f.current_directory.clear(); }, 0,
       "zoknit: can't write the depfile b/site.d (the current folder can't be had: File not "
       "found)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto old = [&](FakePlatform& f) {
      f.AddFile("b/site.d", "old\n");
      c.change(f);
    };
    Ran plain = RunZoknit(kPosixRules, {}, old);
    std::string depfile;
    testing::internal::CaptureStderr();
    Ran asked = RunZoknit(kPosixRules, {{"ZOKNIT_DEPFILE", c.depfile}}, old, &depfile);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    EXPECT_EQ(asked.status, c.status);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(asked.stdout_bytes, plain.stdout_bytes);
    EXPECT_EQ(depfile, "old\n");
    EXPECT_EQ(asked.page_a, plain.page_a);
    EXPECT_EQ(std::count_if(asked.log.begin(), asked.log.end(),
                            [](const std::string& call) {
                              return call.rfind("CreateNew", 0) == 0 && EndsWith(call, ".tmp");
                            }),
              std::string(c.what) == "the disk is full" ? 1 : 0);
  }
}

// A depfile that is a device or a FIFO (/dev/stdout, a pipe to a build tool) is written into
// as it is, never replaced by a file renamed into its place.
TEST(RunDepfileTest, ADeviceIsWrittenIntoAsItIs) {
  for (FileKind kind : {FileKind::kOther, FileKind::kFifo}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::string depfile;
    Ran ran = RunZoknit(kPosixRules, {{"ZOKNIT_DEPFILE", "b/site.d"}},
                        [&](FakePlatform& f) {
                          f.AddFile("b/site.d", "");
                          f.kinds["b/site.d"] = kind;
                        },
                        &depfile);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(depfile, CheckersDepfile(kPosixRules));
    EXPECT_EQ(std::count(ran.log.begin(), ran.log.end(), "OpenWrite b/site.d"), 1);
    EXPECT_EQ(std::count_if(ran.log.begin(), ran.log.end(),
                            [](const std::string& call) {
                              return call.rfind("CreateNew", 0) == 0 ||
                                     call.rfind("Rename", 0) == 0;
                            }),
              0);
  }
}

}  // namespace
}  // namespace zoknit
