// The walk of a site: which files are pages, which are published as they are, which stay home,
// and which are skipped with a note; over the fake and over real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "failure_code.h"
#include "fake_platform.h"
#include "platform/platform.h"
#include "site/description.h"
#include "site/walk.h"
#include "temp_dir.h"

namespace zoknit {
namespace {

using Strings = std::vector<std::string>;

TEST(SitePatternTest, Matches) {
  struct Case {
    const char* pattern;
    const char* path;
    bool folder;
    bool matches;
  } cases[] = {
      {"*.html", "index.html", false, true},
      {"*.html", "news/a.HTML", false, true},  // in every folder, ASCII case ignored
      {"*.html", "a.html.bak", false, false},
      {"?.htm", "news/ab.htm", false, false},
      {"*.*", "README", false, true},  // as zoknit's search has it
      {"drafts/", "drafts", true, true},
      {"drafts/", "a/b/drafts", true, true},
      {"drafts/", "drafts", false, false},  // a final "/" names folders only
      {"drafts", "a/drafts", false, true},
      {"/notes.txt", "notes.txt", false, true},
      {"/notes.txt", "sub/notes.txt", false, false},
      {"news/*.html", "news/b.html", false, true},
      {"news/*.html", "a/news/b.html", false, false},     // a "/" inside counts from the root
      {"news/*.html", "news/2024/b.html", false, false},  // "*" stays within a name
      {"news/**/*.html", "news/b.html", false, true},
      {"news/**/*.html", "news/2024/06/b.html", false, true},
      {"news/**", "news/2024/06/b.html", false, true},
      {"**/old/", "a/b/old", true, true},
      {"**/old/", "old", true, true},
      {"**/old/", "a/old", false, false},
      {"a/**/b/**/c", "a/x/b/y/z/c", false, true},
      {"a/**/b/**/c", "a/x/c", false, false},
  };
  for (const Case& c : cases) {
    // Names the pattern and path in a failure, since the rows share one expectation.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(SitePatternMatches(c.pattern, c.path, c.folder), c.matches);
  }
}

// An empty fault means that the pattern is accepted. The same bytes can be good on one host and
// bad on another: "a\b" passes under the POSIX rules and fails under the Windows ones, so each row
// says which rules it is read by.
TEST(SitePatternTest, Faults) {
  struct Case {
    const char* pattern;
    bool windows;
    const char* fault;
  } cases[] = {
      {"*.html", false, ""},
      {"/news/", false, ""},
      {"a\\b", false, ""},  // an ordinary byte on POSIX
      {"", false, "it is empty"},
      {"/", false, "it names no file or folder"},
      {"a//b", false, "it holds an empty name (\"//\")"},
      {"../x", false, "it holds \"..\" as a name"},
      {"a/./b", false, "it holds \".\" as a name"},
      {"a\\b", true,
       "it holds \"\\\" or \":\"; patterns separate folders by \"/\" and count from the "
       "site's folder"},
      {"c:x", true,
       "it holds \"\\\" or \":\"; patterns separate folders by \"/\" and count from the "
       "site's folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(SitePatternFault(c.pattern, c.windows ? kWindowsRules : kPosixRules), c.fault);
  }
  // The length is given because a string built from the bare literal would end at the NUL and ask
  // about the pattern "a", which has no fault to find.
  EXPECT_EQ(SitePatternFault(std::string("a\0b", 3), kPosixRules), "it holds a NUL byte");
  // Shift-JIS: the trail byte of 0x95 0x5C is no backslash.
  HostRules shift_jis = kWindowsRules;
  // 0x95 lies between 0x81 and 0x9F, so the check has to pass over the byte after it. Read alone,
  // that 0x5C would bring the same fault as "a\b" in the table. The change is made on a copy,
  // which leaves kWindowsRules as it is for the other tests.
  shift_jis.is_lead_byte = [](unsigned char c) { return (c >= 0x81 && c <= 0x9F) || c >= 0xE0; };
  EXPECT_EQ(SitePatternFault("news/\x95\x5C.html", shift_jis), "");
}

// A small site on the fake platform. Its description is filled in by hand rather than read from
// the file, so a test can change patterns, places or the root just before it calls WalkSite.
class WalkTest : public ::testing::Test {
 protected:
  WalkTest() {
    // "/out" and "/shared" lie beside the site and not in it, so the walk comes to them by links
    // alone.
    for (const char* dir : {"/site", "/out", "/shared"}) fake_.AddDir(dir);
    site_.file = "/site/zoknit.toml";
    site_.root = "/site/";
    site_.pages = {"*.htm", "*.html", "*.shtml"};
    site_.output = "/out/";
    site_.state = "/site/.zoknit/";
    // The description is a real entry of the root, though an empty one. The tests that compare
    // whole lists show that it is neither published nor noted.
    fake_.AddFile(site_.file, "");
  }

  // Adds a file and the folders on its way.
  void Add(const std::string& rel, const std::string& bytes = "x") {
    std::string path = "/site";
    std::size_t start = 0;
    // Makes the parent folders from the top down. For "news/2024/a.shtml" the slashes at 4 and 9
    // give "/site/news" and then "/site/news/2024"; no slash follows, so the last part is left to
    // be added as the file.
    for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos;
         start = slash + 1) {
      path += "/" + rel.substr(start, slash - start);
      fake_.AddDir(path);
    }
    fake_.AddFile("/site/" + rel, bytes);
  }

  FakePlatform fake_;
  // Must stay below fake_: members are built in this order and destroyed in reverse, so the guard
  // never outlives the platform it points to.
  ScopedPlatform guard_{&fake_};
  SiteDescription site_;
};

// Every name is added to one site and walked once. A name marked kHome has no list of its own: the
// lists are compared whole, so it fails the test by turning up in one of them.
TEST_F(WalkTest, WhatIsPublished) {
  enum Kind { kPage, kOther, kHome };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {
      {"index.html", kPage},
      {"news/index.HTML", kPage},
      {"news/2024/a.shtml", kPage},
      {"b.htm", kPage},
      {"inc/header.inc", kOther},  // which files pages include is the build's to decide
      {"style.css", kOther},
      {".htaccess", kOther},
      {"news/.htaccess", kOther},
      {".well-known/security.txt", kOther},
      {".well-known/.hidden", kHome},
      {".env", kHome},
      {".git/config", kHome},
      {".git/a.html", kHome},
      {".zoknit/state", kHome},
      {"a.html.swp", kHome},
      {"news/.index.html.swp", kHome},
      {"index.html~", kHome},
      {".#index.html", kHome},
      {"4913", kHome},
      {"news/4913.html", kPage},
      {"sub/zoknit.toml", kOther},  // only the site's own description stays home
      {"drafts/a.html", kHome},     // exclude "drafts/"
      {"news/drafts/b.css", kHome},
      {"notes.txt", kHome},  // exclude "/notes.txt"
      {"sub/notes.txt", kOther},
      {"img/a.bak", kHome},  // exclude "*.bak"
      {"it's $#: caf\xC3\xA9 page.html", kPage},
  };
  for (const Case& c : cases) Add(c.name);
  // Three reaches of a pattern: "drafts/" takes a folder of that name at any depth, "/notes.txt" a
  // name in the root alone, and "*.bak" a file name in any folder.
  site_.exclude = {"drafts/", "/notes.txt", "*.bak"};
  SiteFiles files = WalkSite(site_);
  Strings pages, others;
  for (const Case& c : cases) {
    if (c.kind == kPage) pages.push_back(c.name);
    if (c.kind == kOther) others.push_back(c.name);
  }
  // Only the expected names are sorted here. The walk's own lists are compared as they come, so
  // WalkSite has to return them in this byte order.
  std::sort(pages.begin(), pages.end());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(files.pages, pages);
  EXPECT_EQ(files.others, others);
  // "img" is listed although its one file is excluded, because the pattern took the file and not
  // the folder. Folders that stay home themselves, such as ".git" and "news/drafts", are missing.
  EXPECT_EQ(files.folders, (Strings{".well-known", "img", "inc", "news", "news/2024", "sub"}));
  EXPECT_TRUE(files.notes.empty());
  EXPECT_TRUE(files.unmatched.empty());  // the exclude patterns without places are not asked
}

TEST_F(WalkTest, EntriesSkippedWithANote) {
  Add("index.html");
  Add("news/a.html");
  fake_.AddFile("/site/pipe", "");
  // AddFile makes an ordinary file; the entry in kinds then changes what the fake reports it to
  // be.
  fake_.kinds["/site/pipe"] = FileKind::kFifo;
  fake_.AddFile("/site/news/tty", "");
  fake_.kinds["/site/news/tty"] = FileKind::kOther;
  fake_.SymLink("/site/gone.html", "nothing.html");   // dangling
  fake_.SymLink("/site/secret.html", "/etc/passwd");  // out of the root
  // The target exists, so the link is refused for leading out of the site and not for leading
  // nowhere.
  fake_.AddFile("/etc/passwd", "root");
  fake_.AddDir("/etc");
  fake_.SymLink("/site/up", "..");                  // out of the root
  // Met twice, as "news/loop" and, through the link "latest", as "latest/loop". The second name
  // does not show that the link returns to its own folder, yet both must be noted as loops.
  fake_.SymLink("/site/news/loop", "/site/news");   // a loop
  fake_.SymLink("/site/alias.html", "index.html");  // a page through a link
  fake_.SymLink("/site/latest", "news");            // a folder through a link
  fake_.SymLink("/site/public", "/out");            // the output: the build's
  // This name fits "*.html", so it would appear as "public/index.html" if the walk entered the
  // output through the link. The link itself gets neither a folder entry nor a note.
  fake_.AddFile("/out/index.html", "");
  fake_.SymLink("/site/common", "../shared");  // allowed by include-from
  fake_.AddFile("/shared/footer.inc", "");
  // Lets "common" be followed although it leaves the root; "secret.html" and "up" lead to places
  // not named here and are still refused.
  site_.include_from = {"/shared/"};
  SiteFiles files = WalkSite(site_);
  // A page reached by two names is listed under both: "latest/a.html" and "news/a.html" are one
  // file.
  EXPECT_EQ(files.pages, (Strings{"alias.html", "index.html", "latest/a.html", "news/a.html"}));
  EXPECT_EQ(files.others, (Strings{"common/footer.inc"}));
  EXPECT_EQ(files.folders, (Strings{"common", "latest", "news"}));
  EXPECT_EQ(files.notes,
            (Strings{"gone.html: not published: a link that leads nowhere",
                     "latest/loop: not published: a link to a folder that holds it (a loop)",
                     "latest/tty: not published: a device or a socket",
                     "news/loop: not published: a link to a folder that holds it (a loop)",
                     "news/tty: not published: a device or a socket",
                     "pipe: not published: a FIFO (a named pipe)",
                     "secret.html: not published: a link that leads out of the site, to "
                     "'/etc/passwd'",
                     "up: not published: a link that leads out of the site, to '/'"}));
}

TEST_F(WalkTest, PatternsThatNameNothing) {
  Add("index.html");
  Add("drafts/a.html");
  site_.pages = {"*.html", "*.php"};
  site_.pages_at = {{1, 10}, {1, 20}};
  Add(".env");
  site_.exclude = {"drafts/", "/old/", "*.tmp", ".env"};
  site_.exclude_at = {{2, 12}, {2, 23}, {2, 32}, {2, 41}};  // .env stays home anyway: used
  SiteFiles files = WalkSite(site_);
  EXPECT_EQ(files.pages, (Strings{"index.html"}));
  // The unmatched patterns come with those of 'pages' first, then those of 'exclude', each in the
  // order written. "drafts/" counts as used because it took a folder.
  ASSERT_EQ(files.unmatched.size(), 3u);
  EXPECT_EQ(DescriptionErrorText(files.unmatched[0]),
            "/site/zoknit.toml:1:20: error: pattern '*.php' of 'pages' names no file of the site");
  EXPECT_EQ(DescriptionErrorText(files.unmatched[1]),
            "/site/zoknit.toml:2:23: error: pattern '/old/' of 'exclude' names no file or "
            "folder of the site");
  // The third is "*.tmp", known here by its place.
  EXPECT_EQ(files.unmatched[2].line, 2u);
  EXPECT_EQ(files.unmatched[2].column, 32u);
}

TEST_F(WalkTest, AFolderThatCantBeRead) {
  Add("index.html");
  Add("news/a.html");
  // The first listing is that of the root and the second that of "news", so the root's own files
  // are still found.
  fake_.FailOn(FakePlatform::kListFolder, 2, kAccessDenied);
  SiteFiles files = WalkSite(site_);
  EXPECT_EQ(files.pages, (Strings{"index.html"}));
  // The folder stays in the list although nothing in it could be read.
  EXPECT_EQ(files.folders, (Strings{"news"}));
  EXPECT_EQ(files.notes,
            (Strings{"news: not published: the folder can't be read (File access denied)"}));
  // No such folder was added to the fake. The note then names the root itself, as ".".
  site_.root = "/nowhere/";
  files = WalkSite(site_);
  EXPECT_TRUE(files.pages.empty());
  EXPECT_EQ(files.notes, (Strings{".: not published: the site's folder can't be reached"}));
}

// Windows names: case ignored for the site's own names, and names the system would open as
// another file's skipped with a note.
TEST(WalkWindowsTest, TheHostsNames) {
  FakePlatform fake(kWindowsRules);
  ScopedPlatform guard(&fake);
  for (const char* dir : {"C:\\site", "C:\\site\\news", "C:\\out"}) fake.AddDir(dir);
  // "ZOKNIT.TOML" differs in case from the description's name given below, and must still be known
  // as the site's own file and stay home.
  for (const char* file : {"ZOKNIT.TOML", ".HTACCESS", "news\\Index.HTM", "x.css", "a.htm.",
                           "com1.htm", "p?ge.htm", "news\\b.shtml"}) {
    fake.AddFile(std::string("C:\\site\\") + file, "x");
  }
  SiteDescription site;
  site.file = "C:\\site\\zoknit.toml";
  site.root = "C:\\site\\";
  site.pages = {"*.htm", "*.html", "*.shtml"};
  site.output = "C:\\out\\";
  site.state = "C:\\site\\.zoknit\\";
  SiteFiles files = WalkSite(site);
  // Results are written with "/" and keep the case found on disk, although the files were added
  // with "\".
  EXPECT_EQ(files.pages, (Strings{"news/Index.HTM", "news/b.shtml"}));
  EXPECT_EQ(files.others, (Strings{".HTACCESS", "x.css"}));
  EXPECT_EQ(files.folders, (Strings{"news"}));
  // Windows drops a final dot, so "a.htm." would open "a.htm", and it takes "com1" for a device
  // even with an extension.
  EXPECT_EQ(files.notes,
            (Strings{"a.htm.: not published: the system would open it under another name",
                     "com1.htm: not published: the system would open it under another name",
                     "p?ge.htm: not published: the system would open it under another name"}));
  // Although the results use "/", a folder's name must be turned back to the host's "\" before it
  // is listed. Searching backwards from position 0 matches a prefix only, which picks out the
  // listing calls.
  for (const std::string& line : fake.Log()) {
    if (line.rfind("ListFolder ", 0) == 0) {
      EXPECT_EQ(line.find('/'), std::string::npos) << line;
    }
  }
}

// The real platform's listing tells the kinds apart as the fake does.
TEST(WalkRealTest, RealFolders) {
  TempDir temp;
  temp.MakeDir("site/news");
  temp.MakeDir("site/.git");
  temp.MakeDir("out");
  // The output is given relative to the site's folder. No page patterns are set, so the .html and
  // .shtml files below are pages by default.
  temp.Write("site/zoknit.toml", "output = \"../out\"\n");
  temp.Write("site/index.html", "<p>\n");
  temp.Write("site/news/a.shtml", "<p>\n");
  temp.Write("site/style.css", "p {}\n");
  temp.Write("site/.git/HEAD", "x\n");
  // Stays empty on Windows, where the links and the pipe are not made.
  Strings notes;
#if !defined(_WIN32)
  namespace fs = std::filesystem;
  fs::create_symlink("index.html", temp.Path("site/alias.html"));
  fs::create_symlink("missing.css", temp.Path("site/gone.css"));
  // A link to the output, which must leave no trace in the pages, folders or notes.
  fs::create_symlink(temp.Path("out"), temp.Path("site/public"));
  temp.Write("secret", "x\n");
  fs::create_symlink("../secret", temp.Path("site/secret.txt"));
  fs::create_directory_symlink("news", temp.Path("site/latest"));
  ASSERT_EQ(mkfifo(temp.Path("site/pipe").c_str(), 0600), 0);
  std::string real_secret;
  // The note gives the target as resolved. The temporary folder may itself lie behind a link, so
  // the expected text uses the resolved path too.
  ASSERT_TRUE(NativePlatform().RealPath(temp.Path("secret"), &real_secret));
  notes = {
      "gone.css: not published: a link that leads nowhere",
      "pipe: not published: a FIFO (a named pipe)",
      "secret.txt: not published: a link that leads out of the site, to '" + real_secret + "'"};
#endif
  SiteDescription site;
  DescriptionError error;
  ASSERT_TRUE(ReadDescription(temp.Path("site/zoknit.toml"), &site, &error))
      << DescriptionErrorText(error);
  SiteFiles files = WalkSite(site);
#if defined(_WIN32)
  EXPECT_EQ(files.pages, (Strings{"index.html", "news/a.shtml"}));
  EXPECT_EQ(files.folders, (Strings{"news"}));
#else
  EXPECT_EQ(files.pages, (Strings{"alias.html", "index.html", "latest/a.shtml", "news/a.shtml"}));
  EXPECT_EQ(files.folders, (Strings{"latest", "news"}));
#endif
  EXPECT_EQ(files.others, (Strings{"style.css"}));
  EXPECT_EQ(files.notes, notes);
}

#if !defined(_WIN32)
// A socket and a device are one kind: neither is published.
TEST(WalkRealTest, ListFolderKinds) {
  // Calls the native listing directly, without a walk. A link is reported with the kind of what it
  // leads to and a separate link mark: "to-dir" has the same 2 as "dir", and a dangling link has
  // 0.
  TempDir temp;
  temp.MakeDir("f");
  temp.Write("f/file", "");
  temp.MakeDir("f/dir");
  std::filesystem::create_symlink("/dev/null", temp.Path("f/null"));
  std::filesystem::create_symlink("dir", temp.Path("f/to-dir"));
  std::filesystem::create_symlink("nothing", temp.Path("f/dangling"));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string socket_name = temp.Path("f/sock");
  // sun_path is a short fixed array, and a long temporary path may not fit. The strict "<" leaves
  // room for the final NUL, which copy does not write but the zeroed address already holds.
  bool bound = socket_name.size() < sizeof address.sun_path;
  if (bound) {
    socket_name.copy(address.sun_path, socket_name.size());
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Closing the descriptor does not remove the name that bind made, so the socket is still there
  // to be listed.
  close(fd);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(NativePlatform().ListFolder(temp.Path("f"), &entries));
  // A folder's entries come in no promised order, so they are sorted by name before they are
  // compared.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  Strings seen;
  for (const FolderEntry& e : entries) {
    seen.push_back(e.name + " " + std::to_string(static_cast<int>(e.kind)) +
                   (e.is_link ? " link" : ""));
  }
  Strings expected = {"dangling 0 link", "dir 2", "file 1", "null 4 link"};
  // Added only if the socket could be made, and between "null" and "to-dir" to keep the sorted
  // order.
  if (bound) expected.push_back("sock 4");
  expected.push_back("to-dir 2 link");
  EXPECT_EQ(seen, expected);
  // Listing a file fails just as listing a missing name does; neither passes for an empty folder.
  EXPECT_FALSE(NativePlatform().ListFolder(temp.Path("f/file"), &entries));
  EXPECT_FALSE(NativePlatform().ListFolder(temp.Path("none"), &entries));
}
#endif

}  // namespace
}  // namespace zoknit
