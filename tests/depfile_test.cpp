// The depfile of zoknit-check: whole names, escaping, the rules of a run predicted on the fake
// platform for both hosts, the names no depfile carries, and the write beside and rename.
#include "check/depfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool target : {false, true}) {
      Findings findings;
      DepfileRule rule{"/d/x.htm", {"/s/x.htm", "/s/y.inc"}, "./x.htm"};
      (target ? rule.target : rule.prerequisites.back()) = c.name;
      EXPECT_EQ(CheckDepfileNames({rule}, findings), c.carried);
      EXPECT_EQ(findings.Status(), c.carried ? 0 : 2);
      if (!c.carried) {
        ASSERT_EQ(findings.All().size(), 1u);
        EXPECT_EQ(findings.All()[0].id, FindingId::kDepfileName);
        EXPECT_EQ(findings.All()[0].file, "./x.htm");
      }
    }
  }
}

class DepfileRunTest : public RunFixture {
 protected:
  std::vector<DepfileRule> RulesOf(std::vector<std::string> args, const std::string& current,
                                   const std::string& stamp = "") {
    Findings findings;
    args.insert(args.begin(), "zoknit");
    RunPrediction run = PredictRun(args, findings, /*keep_expansions=*/true);
    EXPECT_LT(findings.Status(), 2);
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

TEST_F(DepfileWriteTest, WritesBesideAndRenames) {
  std::string text(200000, 'x');  // more than one write
  std::uint32_t code = 0;
  ASSERT_TRUE(WriteDepfile("b/site.d", text, &code));
  EXPECT_EQ(fake.File("b/site.d"), text);
  EXPECT_FALSE(fake.HasFile("b/site.d.tmp"));
  EXPECT_EQ(fake.Log().front(), "OpenWrite b/site.d.tmp");
  EXPECT_EQ(fake.Log().back(), "Rename b/site.d.tmp b/site.d");
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// A failure anywhere leaves the old depfile as it was and nothing beside it.
TEST_F(DepfileWriteTest, AFailureLeavesTheOldFile) {
  for (FakePlatform::Op op : {FakePlatform::kOpenWrite, FakePlatform::kWrite, FakePlatform::kClose,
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
    EXPECT_FALSE(local.HasFile("b/site.d.tmp"));
    EXPECT_EQ(local.OpenHandles(), 0);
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
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 1);
  EXPECT_EQ(fake.Calls(FakePlatform::kMkDir), 0);
  EXPECT_EQ(fake.FileNames(), Names({"site.d", "site/a.htm", "site/a.inc"}));
}

// A name the depfile can't carry stops its write even when its finding is silenced.
TEST_F(DepfileRunTest, SilencedNameWritesNothing) {
  fake.AddDir("site");
  fake.AddDir("out");
  fake.AddFile("site.d", "old\n");
  fake.AddFile("site/a;b.htm", "x\r\n");
  fake.args = {"zoknit-check", "site/*.htm", "-oout", "-q", "--depfile=site.d",
               "--ignore=depfile-name"};
  EXPECT_EQ(RunCheck(), 0) << fake.Stdout();
  EXPECT_EQ(fake.File("site.d"), "old\n");
  EXPECT_EQ(fake.Calls(FakePlatform::kOpenWrite), 0);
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
                              return call.rfind("OpenWrite", 0) == 0 && EndsWith(call, ".tmp");
                            }),
              std::string(c.what) == "the disk is full" ? 1 : 0);
  }
}

}  // namespace
}  // namespace zoknit
