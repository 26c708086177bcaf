// What a build decides: the reasons a page runs again, the copies, the racy window, and the
// includes found by a scan of the pages' directives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "site/build.h"

namespace zoknit {
namespace {

// The identity varies in its last number alone, so two stamps with different inodes stand for
// different files even when size and times agree. A default FileStamp, by contrast, plays the
// missing file in these tests.
FileStamp Stamp(std::uint64_t size, std::int64_t mtime, std::int64_t ctime, std::uint64_t inode) {
  FileStamp stamp;
  stamp.kind = FileKind::kFile;
  stamp.size = size;
  stamp.mtime_ns = mtime;
  stamp.ctime_ns = ctime;
  stamp.id = FileIdentity{1, 0, inode};
  return stamp;
}

// One recorded page is compared with a small imitation of the disk. Each row changes one thing,
// the disk, the flags or the settings, and names the reason expected, so a failure points at a
// single rule.
TEST(BuildTest, WhyAPageRunsAgain) {
  SiteState old;
  std::uint32_t page = old.Intern("./a.html");
  std::uint32_t head = old.Intern("inc/head.inc");
  // Its stamp stays at the default, as for a name that was looked for and not found.
  std::uint32_t gone = old.Intern("inc/gone.inc");
  old.files[page].stamp = Stamp(10, 1000, 1000, 1);
  old.files[head].stamp = Stamp(20, 2000, 2000, 2);
  const FileStamp out = Stamp(30, 5000, 5000, 3);
  // The first list holds the inputs that were found, the second the names that were missing, and
  // out is the stamp the output had after the build.
  const StatePage record{page, 0, {page, head}, {gone}, out};

  struct Case {
    const char* what;
    std::map<std::string, FileStamp> changed;  // stamps now that differ from the record's
    std::uint8_t flags;
    bool settings_same;
    Why why;
    const char* name;
  } cases[] = {
      {"nothing changed", {}, 0, true, Why::kUpToDate, ""},
      {"the page edited",
       {{"./a.html", Stamp(11, 1001, 1001, 1)}},
       0,
       true,
       Why::kChanged,
       "./a.html"},
      // Restored with an older date: compared, not ordered.
      {"an include older",
       {{"inc/head.inc", Stamp(20, 1500, 2000, 2)}},
       0,
       true,
       Why::kChanged,
       "inc/head.inc"},
      {"same size and mtime, new ctime",
       {{"inc/head.inc", Stamp(20, 2000, 2001, 2)}},
       0,
       true,
       Why::kChanged,
       "inc/head.inc"},
      {"replaced by another file",
       {{"inc/head.inc", Stamp(20, 2000, 2000, 9)}},
       0,
       true,
       Why::kChanged,
       "inc/head.inc"},
      {"an include removed",
       {{"inc/head.inc", FileStamp()}},
       0,
       true,
       Why::kChanged,
       "inc/head.inc"},
      {"a missing include appears",
       {{"inc/gone.inc", Stamp(1, 1, 1, 7)}},
       0,
       true,
       Why::kAppeared,
       "inc/gone.inc"},
      {"the output edited",
       {{"OUT/a.html", Stamp(31, 6000, 6000, 3)}},
       0,
       true,
       Why::kOutputChanged,
       ""},
      {"the output removed", {{"OUT/a.html", FileStamp()}}, 0, true, Why::kOutputGone, ""},
      {"failed last time", {}, kPageFailed, true, Why::kFailed, ""},
      {"racy last time", {}, kPageRacy, true, Why::kRacy, ""},
      {"other settings", {}, 0, false, Why::kSettings, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The starting point is a disk that matches the record exactly. inc/gone.inc is left out on
    // purpose, so a lookup of it reports a missing file until a row adds it.
    std::map<std::string, FileStamp> now = {{"./a.html", old.files[page].stamp},
                                            {"inc/head.inc", old.files[head].stamp},
                                            {"OUT/a.html", out}};
    for (const auto& change : c.changed) now[change.first] = change.second;
    // The flags go into a copy, so those of one row cannot leak into the next.
    StatePage flagged = record;
    flagged.flags = c.flags;
    auto now_of = [&](const std::string& name) {
      auto found = now.find(name);
      return found == now.end() ? FileStamp() : found->second;
    };
    // The output's stamp is passed directly, while inputs are asked for by id; the callback turns
    // the id back into a name to look it up in now.
    Reason reason = WhyBuild(old, &flagged, c.settings_same, now_of("OUT/a.html"),
                             [&](std::uint32_t id) { return now_of(old.files[id].name); });
    EXPECT_EQ(reason.why, c.why);
    // The name is filled when a particular input is to blame and stays empty for reasons about the
    // output, the flags or the settings.
    EXPECT_EQ(reason.name, c.name);
  }
  // A null record means the page was never built, which gives kNew even with unchanged settings.
  EXPECT_EQ(
      WhyBuild(old, nullptr, true, FileStamp(), [](std::uint32_t) { return FileStamp(); }).why,
      Why::kNew);
}

// The arguments are the record, the source stamp recorded earlier, the source stamp now and the
// copy's stamp now. The asset is left alone when both pairs agree, and any difference, older or
// newer, copies it again.
TEST(BuildTest, AssetsCopiedOnlyWhenTheirStampChanged) {
  const FileStamp source = Stamp(100, 10, 10, 1);
  const FileStamp copy = Stamp(100, 20, 20, 2);
  const StateAsset record{0, copy};
  EXPECT_FALSE(CopyAgain(&record, source, source, copy));
  // Matching stamps do not help without a record of the earlier copy.
  EXPECT_TRUE(CopyAgain(nullptr, source, source, copy));
  EXPECT_TRUE(CopyAgain(&record, source, Stamp(100, 9, 10, 1), copy));   // an older date
  EXPECT_TRUE(CopyAgain(&record, source, source, FileStamp()));          // the copy removed
  EXPECT_TRUE(CopyAgain(&record, source, source, Stamp(5, 30, 30, 2)));  // the copy edited
  EXPECT_TRUE(CopyAgain(&record, FileStamp(), source, copy));  // racy: no stamp was recorded
}

TEST(BuildTest, RacyWindow) {
  // The later of the two times counts against the limit of 1000: 999 lies before it, while a time
  // equal to it is already racy, because a further write within the same tick would leave the
  // stamp unchanged.
  EXPECT_FALSE(RacyStamp(Stamp(1, 999, 999, 1), 1000));
  EXPECT_TRUE(RacyStamp(Stamp(1, 1000, 999, 1), 1000));
  EXPECT_TRUE(RacyStamp(Stamp(1, 5, 1003, 1), 1000));  // an old date set during the build
}

// Checks the order of the scan as well as its result, with a cycle, a file that includes itself, a
// missing name and two spellings that need normalizing.
TEST(BuildTest, IncludesAtEveryDepth) {
  std::map<std::string, std::vector<std::string>> directives = {
      {"index.html", {"inc/head.inc", "./inc/nav.html"}},
      {"news/index.html", {"inc/head.inc", "news/../css/site.css"}},
      {"inc/head.inc", {"inc/meta.inc"}},
      {"inc/meta.inc", {"inc/head.inc", "inc/gone.inc"}},  // a cycle and a missing name
      {"self.html", {"self.html"}},
  };
  const std::vector<std::string> pages = {"index.html", "news/index.html", "self.html"};
  std::vector<std::string> scanned;  // in order, a page with its place
  // Pages arrive with their index in pages, and files reached through a directive arrive with
  // kNotAPage, so the log shows which way a name came in.
  auto scan = [&](const std::string& name, std::size_t page) {
    scanned.push_back(page == kNotAPage ? name : name + "@" + std::to_string(page));
    auto found = directives.find(name);
    // A name without an entry has no directives, which is why inc/gone.inc is scanned and still
    // ends its branch quietly.
    return found == directives.end() ? std::vector<std::string>() : found->second;
  };
  // What was found last is scanned first: index.html lists head.inc and then nav.html, so nav.html
  // comes before head.inc. Names reach scan as they were written, but repeats are recognized, so
  // news/index.html does not scan head.inc a second time and the cycle ends.
  std::unordered_set<std::string> included = IncludedNames(pages, kPosixRules, scan);
  // Each file once, each page in its turn with what it reaches first.
  EXPECT_EQ(scanned, (std::vector<std::string>{"index.html@0", "./inc/nav.html", "inc/head.inc",
                                               "inc/meta.inc", "inc/gone.inc", "news/index.html@1",
                                               "news/../css/site.css", "self.html@2"}));
  // The result holds normalized names, so "news/../css/site.css" becomes "css/site.css". A missing
  // include is kept, while self.html is absent although it names itself.
  EXPECT_EQ(included,
            (std::unordered_set<std::string>{"inc/head.inc", "inc/nav.html", "css/site.css",
                                             "inc/meta.inc", "inc/gone.inc"}));
  // The Windows key folds case and uses backslashes, so different spellings of one file meet in
  // one key; the POSIX key drops the leading "./" and keeps the case.
  EXPECT_EQ(SiteKey("./Inc/Head.inc", kWindowsRules), "INC\\HEAD.INC");
  EXPECT_EQ(SiteKey("./Inc/Head.inc", kPosixRules), "Inc/Head.inc");
}

TEST(BuildTest, BrowserFetchedAndShards) {
  for (const char* name : {"css/site.css", "a/b.JS", "img/logo.png", "fonts/x.woff2"}) {
    EXPECT_TRUE(BrowserFetched(name)) << name;
  }
  // The dot in "css.d/readme" is part of the folder, so it must not count as a stylesheet
  // extension.
  for (const char* name : {"inc/head.inc", "nav.html", "css.d/readme", "noext"}) {
    EXPECT_FALSE(BrowserFetched(name)) << name;
  }
  // Shards are fixed by the name alone, and every shard gets some of many names.
  std::vector<int> counts(4);
  for (int i = 0; i < 400; ++i) {
    std::string name = "page-" + std::to_string(i) + ".html";
    std::uint32_t shard = ShardOf(name, 4);
    // Must stop the test on failure, since shard is used as an index into counts just below.
    ASSERT_LT(shard, 4u);
    EXPECT_EQ(shard, ShardOf(name, 4));
    ++counts[shard];
  }
  // An even spread would give 400 / 4 = 100 names to a shard; the bound of 50 tolerates an uneven
  // hash but catches one that starves a shard.
  for (int count : counts) EXPECT_GT(count, 50);
}

}  // namespace
}  // namespace zoknit
