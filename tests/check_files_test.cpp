// zoknit-check's file identity through the fake platform: the output folder's reach before the
// run makes it, the same-file keys, the file cache that reads each file of a run once, and the
// pattern offered where one matches includes too.
#include <gtest/gtest.h>

#include <string>

#include "check/file_cache.h"
#include "check/file_keys.h"
#include "check/output_folder.h"
#include "check/pattern.h"
#include "failure_code.h"
#include "test_util.h"

namespace zoknit {
namespace {

TEST(CheckOutputFolderTest, NamesThatReachAFolderTheRunMakes) {
  struct Case {
    const char* name;
    bool is_folder, holds;
  } cases[] = {
      {"out", true, false},          {"./out", true, false},      {"out/.", true, false},
      {"out/../out", true, false},   {"out/", true, false},       {"out/a.htm", false, true},
      {"./out//a.htm", false, true}, {"out/.", true, false},      {"out/..", false, false},
      {"out/x/a.htm", false, false}, {"site/a.htm", false, false}, {"site", false, false},
      {"outer", false, false},       {"", false, false},
  };
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  fake.AddDir("site");
  OutputFolder folder("out/", true);
  EXPECT_TRUE(folder.Made());
  EXPECT_EQ(folder.Path(), "out/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folder.IsFolder(c.name), c.is_folder);
    EXPECT_EQ(folder.Holds(c.name), c.holds);
  }
}

// A folder that is there is reached where the system finds it; in a nested one the run makes,
// nothing lies but the pages.
TEST(CheckOutputFolderTest, AFolderThatIsThereOrNested) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  fake.AddDir("site");
  fake.AddDir("site/out");
  OutputFolder there("site/out/", false);
  EXPECT_FALSE(there.Made());
  EXPECT_TRUE(there.IsFolder("site/out"));
  EXPECT_TRUE(there.IsFolder("./site/./out"));
  EXPECT_TRUE(there.Holds("site/out/a.htm"));
  EXPECT_FALSE(there.IsFolder("site"));
  EXPECT_FALSE(there.Holds("site/a.htm"));

  OutputFolder nested("site/new/", true);
  EXPECT_TRUE(nested.IsFolder("site/new"));
  EXPECT_TRUE(nested.Holds("site/new/a.htm"));
  EXPECT_FALSE(nested.IsFolder("new"));
  EXPECT_FALSE(nested.Holds("site/out/a.htm"));
}

// Windows takes the whole path apart by name, without regard to case, either slash a separator.
TEST(CheckOutputFolderTest, WindowsComparesWholePaths) {
  FakePlatform fake(kWindowsRules);
  fake.current_directory = "C:\\site";
  ScopedPlatform guard(&fake);
  OutputFolder folder("out\\", true);
  for (const char* name : {"out", "OUT", ".\\out", "sub\\..\\out", "out/", "C:\\site\\Out"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(folder.IsFolder(name));
  }
  EXPECT_FALSE(folder.IsFolder("C:\\other\\out"));
  EXPECT_TRUE(folder.Holds("out\\a.htm"));
  EXPECT_TRUE(folder.Holds("OUT/A.HTM"));
  EXPECT_FALSE(folder.Holds("site\\a.htm"));
  EXPECT_EQ(OutputFolder::LeafAt("a/b\\c:d.htm"), 6u);
}

TEST(CheckOutputFolderTest, TheNamePartAsTheOpenFindsIt) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  EXPECT_EQ(OutputFolder::LeafAt("a/b\\c.htm"), 2u);  // a backslash is a name's byte on POSIX
  EXPECT_EQ(OutputFolder::LeafAt("a.htm"), 0u);
  EXPECT_EQ(OutputFolder::LeafAt("out/"), 4u);
}

// Names that spell one path, or that reach one identity, have one key; a missing file the key
// of its whole path.
TEST(CheckFileKeysTest, OneKeyForOneFile) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  fake.AddDir("inc");
  fake.AddFile("inc/a.inc", "A\r\n");
  fake.AddFile("inc/hard.inc", "A\r\n");
  fake.Link("inc/hard.inc", "inc/a.inc");
  fake.AddFile("inc/b.inc", "B\r\n");
  FileKeys keys("/site", kPosixRules);
  const std::string a = keys.Of("inc/a.inc");
  for (const char* same : {"./inc/a.inc", "inc//a.inc", "x/../inc/a.inc", "/site/inc/a.inc",
                           "inc/hard.inc"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(keys.Of(same), a);
  }
  EXPECT_NE(keys.Of("inc/b.inc"), a);
  EXPECT_EQ(keys.Of("inc/missing.inc"), keys.Of("./inc/missing.inc"));
  EXPECT_NE(keys.Of("inc/missing.inc"), keys.Of("inc/other.inc"));
}

// The cache reads a file once, however often a run opens it, and knows where the run's
// output folder stands in for what lies on disk.
class CheckFileCacheTest : public RunFixture {
 protected:
  CheckFileCacheTest() { fake.current_directory = "/site"; }
  int Opens(const std::string& name) const {
    int opens = 0;
    for (const std::string& line : fake.Log()) opens += line == "OpenRead " + name ? 1 : 0;
    return opens;
  }
};

TEST_F(CheckFileCacheTest, EachFileReadOnce) {
  fake.AddFile("a.inc", "A\r\n" + D("b.inc") + "\r\n");
  Findings findings;
  OutputFolder out("out/", true);
  FileCache cache(findings, out);
  FileCache::Entry& opened = cache.Get("a.inc", false);
  EXPECT_FALSE(opened.scan.read);
  FileCache::Entry& read = cache.Get("a.inc", true);
  EXPECT_EQ(&read, &opened);
  EXPECT_TRUE(read.scan.read);
  EXPECT_EQ(read.scan.lines, 2u);
  ASSERT_EQ(read.scan.directives.size(), 1u);
  EXPECT_EQ(&cache.Get("a.inc", true), &opened);
  EXPECT_EQ(Opens("a.inc"), 2);  // opened, then read through; never again
  EXPECT_EQ(cache.Find("a.inc"), &opened);
  EXPECT_EQ(cache.Find("b.inc"), nullptr);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// A page's directives go once it is walked, unless it is an include; a later include of it
// reads it again, its findings not added twice.
TEST_F(CheckFileCacheTest, AReleasedPageIsReadAgain) {
  fake.AddFile("a.htm", D("x.inc") + D("y.inc") + "\r\n");  // a finding at the first read
  fake.AddFile("b.htm", D("x.inc") + "\r\n");
  Findings findings;
  OutputFolder out("out/", true);
  FileCache cache(findings, out);
  FileCache::Entry& page = cache.Get("a.htm", true, true);
  const std::size_t found = findings.Finish().size();
  EXPECT_NE(found, 0u);
  cache.ReleaseNamed("a.htm");
  EXPECT_TRUE(page.released);
  EXPECT_TRUE(page.scan.directives.empty());
  FileCache::Entry& again = cache.Get("a.htm", true);
  EXPECT_EQ(&again, &page);
  EXPECT_FALSE(again.released);
  EXPECT_EQ(again.scan.directives.size(), 1u);
  EXPECT_EQ(findings.Finish().size(), found);
  EXPECT_EQ(Opens("a.htm"), 2);

  FileCache::Entry& included = cache.Get("b.htm", true, true);
  included.included = true;
  cache.Release(included);
  EXPECT_FALSE(included.released);
  EXPECT_EQ(included.scan.directives.size(), 1u);
}

// Before the run makes its output folder, the folder can't be read and nothing lies in it;
// a page written earlier is what a later open of its output file reads, under any spelling.
TEST_F(CheckFileCacheTest, TheOutputFolderAndThePagesWrittenIntoIt) {
  Findings findings;
  OutputFolder out("out/", true);
  FileCache cache(findings, out);
  EXPECT_EQ(cache.Get("out", true).scan.open_code, kAccessDenied);
  EXPECT_EQ(cache.Get("out/x/a.htm", true).scan.open_code, kPathNotFound);
  EXPECT_EQ(cache.Get("out/b.htm", true).scan.open_code, kFileNotFound);

  PagePrediction page;
  page.in_file = "a.htm";
  page.out_file = "out/a.htm";
  page.entries = 7;
  cache.Written(page, 2);
  for (const char* name : {"out/a.htm", "./out/a.htm", "out//a.htm"}) {
    SCOPED_TRACE(name);
    FileCache::Entry& written = cache.Get(name, true);
    EXPECT_EQ(written.written_by, &page.in_file);
    EXPECT_EQ(written.scan.lines, 7u);
    EXPECT_EQ(written.scan.openings, 2u);
    EXPECT_EQ(written.scan.open_code, 0);
  }
  EXPECT_EQ(Opens("out/a.htm"), 0);
}

// The pattern offered in place of one that matches includes too: from what the pages' names
// share, cut at dots, in the pattern's folder; none when every candidate takes an include.
TEST(CheckPatternTest, APatternWithoutTheIncludes) {
  struct Case {
    Strings pages, others;
    const char* expected;
  } cases[] = {
      {{"a.htm", "b.htm"}, {"x.inc"}, "site/*.htm"},
      {{"index.html"}, {"index.inc"}, "site/*.html"},
      {{"a.htm"}, {"b.htm"}, "site/a*"},
      {{"page1.htm", "page2.htm"}, {"nav.htm"}, "site/page*"},
      {{"a.htm", "b.htm"}, {"c.htm"}, ""},
  };
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  RunSettings settings;
  settings.pattern = "site/*";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages.front() + " without " + c.others.front());
    EXPECT_EQ(PatternWithout(settings, c.pages, c.others), c.expected);
  }
}

}  // namespace
}  // namespace zoknit
