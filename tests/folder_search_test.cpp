// The POSIX search's look into a folder: the lookups of a name's spellings find exactly what a
// read of the whole folder finds, on real folders with case variants, links and "." and "..".
#include "platform/folder_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "host_rules.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace zoknit {
namespace {

using Names = std::vector<std::string>;

// The names in search order, as FindFirst hands them on.
Names Sorted(Names names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return SearchOrderLess(a, b); });
  return names;
}

Names Found(const std::string& folder, const std::string& wanted, FolderLook how,
            FolderLook* used) {
  Names names;
  int error = 0;
  EXPECT_TRUE(FolderMatches(folder, wanted, how, &names, &error, used)) << error;
  return Sorted(names);
}

// Every name of a table in a folder holding case variants, a dangling link, a link to a
// folder, a subfolder and names without letters: the lookups give the read's names, in the
// same order; two spellings of one file (hard links) are read instead.
TEST(FolderSearchTest, LookupsFindWhatTheReadFinds) {
  TempDir dir;
  dir.MakeDir("site");
  const std::string site = dir.Path("site");
  for (const char* name : {"page.htm", "PAGE.htm", "Page.HTM", "other.htm", "a.inc", "A.INC",
                           "123", "12.3", "x y.htm", "\xc3\xa9t\xc3\xa9.htm", "\xc3\x89T\xc3\x89.htm",
                           "sub.htm/"}) {
    std::string n = name;
    if (n.back() == '/') {
      dir.MakeDir("site/" + n.substr(0, n.size() - 1));
    } else {
      dir.Write("site/" + n, "x\r\n");
    }
  }
  ASSERT_EQ(symlink("gone.inc", (site + "/Dangling.inc").c_str()), 0);
  ASSERT_EQ(symlink(".", (site + "/here").c_str()), 0);
  ASSERT_EQ(link((site + "/other.htm").c_str(), (site + "/OTHER.htm").c_str()), 0);
  struct Case {
    const char* wanted;
    Names names;
    bool looked_up;  // false: read, as the lookups can't tell the files apart
  } cases[] = {
      {"page.htm", {"PAGE.htm", "Page.HTM", "page.htm"}, true},
      {"PAGE.HTM", {"PAGE.htm", "Page.HTM", "page.htm"}, true},
      {"a.inc", {"A.INC", "a.inc"}, true},
      {"dangling.INC", {"Dangling.inc"}, true},
      {"gone.inc", {}, true},
      {"HERE", {"here"}, true},
      {"sub.htm", {"sub.htm"}, true},
      {"123", {"123"}, true},
      {"12.3", {"12.3"}, true},
      {"x Y.htm", {"x y.htm"}, true},
      {"\xc3\xa9t\xc3\xa9.htm", {"\xc3\xa9t\xc3\xa9.htm"}, true},  // only ASCII letters fold
      {".", {"."}, true},
      {"..", {".."}, true},
      {"...", {}, true},
      {"page.ht", {}, true},
      {"nothing", {}, true},
      {"other.htm", {"OTHER.htm", "other.htm"}, false},
  };
  bool exact = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    FolderLook used = FolderLook::kAsItPays;
    Names read = Found(site, c.wanted, FolderLook::kRead, &used);
    EXPECT_EQ(used, FolderLook::kRead);
    EXPECT_EQ(read, Names(c.names));
    EXPECT_EQ(Found(site, c.wanted, FolderLook::kLookUp, &used), read);
    if (c.looked_up && used == FolderLook::kRead) exact = false;
    if (!c.looked_up) {
      EXPECT_EQ(used, FolderLook::kRead);
    }
    EXPECT_EQ(Found(site, c.wanted, FolderLook::kAsItPays, &used), read);
  }
  // The machine's own file system answers lookups exactly where it is known to (ext4, tmpfs,
  // XFS, btrfs, overlay); anywhere else every case above was read.
  if (!exact) std::printf("note: lookups are not used on this file system\n");
}

// Names with wildcards are always read; a missing folder fails in every way alike.
TEST(FolderSearchTest, WildcardsAndMissingFolders) {
  TempDir dir;
  dir.MakeDir("site");
  dir.Write("site/a.htm", "x");
  dir.Write("site/B.htm", "x");
  for (const char* wanted : {"*.htm", "?.HTM", "*.*", "*"}) {
    SCOPED_TRACE(wanted);
    FolderLook used = FolderLook::kAsItPays;
    Names all = Found(dir.Path("site"), wanted, FolderLook::kLookUp, &used);
    EXPECT_EQ(used, FolderLook::kRead);
    EXPECT_FALSE(all.empty());
  }
  for (FolderLook how : {FolderLook::kRead, FolderLook::kLookUp, FolderLook::kAsItPays}) {
    Names names;
    int error = 0;
    EXPECT_FALSE(FolderMatches(dir.Path("none"), "a.htm", how, &names, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(FolderMatches(dir.Path("site/a.htm"), "a.htm", how, &names, &error));
    EXPECT_EQ(error, ENOTDIR);
  }
}

// A folder that can't be read fails though its names could be looked up, and one that can be
// read but not searched is read. Root reads every folder: nothing to show then.
TEST(FolderSearchTest, PermissionsAsARead) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads and searches every folder";
  TempDir dir;
  dir.MakeDir("site");
  dir.Write("site/a.htm", "x");
  const std::string site = dir.Path("site");
  for (FolderLook how : {FolderLook::kLookUp, FolderLook::kAsItPays}) {
    ASSERT_EQ(chmod(site.c_str(), 0311), 0);  // search, no read
    Names names;
    int error = 0;
    EXPECT_FALSE(FolderMatches(site, "a.htm", how, &names, &error));
    EXPECT_EQ(error, EACCES);
    ASSERT_EQ(chmod(site.c_str(), 0500), 0);  // read, no search
    FolderLook used = FolderLook::kAsItPays;
    EXPECT_EQ(Found(site, "a.htm", how, &used), Names({"a.htm"}));
    EXPECT_EQ(used, FolderLook::kRead);
    ASSERT_EQ(chmod(site.c_str(), 0700), 0);
  }
}

// Lookups pay while their count, 2 to the power of the letters, stays small against the
// folder's size.
TEST(FolderSearchTest, WhenLookupsPay) {
  EXPECT_FALSE(LookupsPay(7, 4096));       // page0001.htm in a folder of a few entries
  EXPECT_TRUE(LookupsPay(5, 4096));
  EXPECT_TRUE(LookupsPay(7, 69632));       // among 2,000 pages (ext4)
  EXPECT_FALSE(LookupsPay(12, 69632));
  EXPECT_TRUE(LookupsPay(14, 3547136));    // among 100,000 pages
  EXPECT_FALSE(LookupsPay(20, 3547136));
  EXPECT_FALSE(LookupsPay(64, ~std::uint64_t{0}));
  EXPECT_TRUE(LookupsPay(0, 128));
  EXPECT_FALSE(LookupsPay(0, 0));
}

}  // namespace
}  // namespace zoknit
