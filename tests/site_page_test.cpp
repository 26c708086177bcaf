// zoknit-site's page run: the CR LF copy read in memory, one page on zoknit's own core, the
// site's root as a boundary, the output written beside and renamed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "failure_code.h"
#include "fake_platform.h"
#include "platform/forwarding_platform.h"
#include "site/line_ends.h"
#include "site/page_run.h"
#include "site_test_util.h"
#include "temp_dir.h"
#include "test_util.h"

namespace zoknit {
namespace {

// Everything a file gives through `sys` in Reads of `ask` bytes, each count checked.
std::string ReadAll(Platform& sys, const std::string& name, std::uint32_t ask) {
  Handle handle = sys.OpenRead(name);
  EXPECT_NE(handle, kInvalidHandle) << name;
  std::string bytes;
  std::vector<char> buffer(ask);
  for (;;) {
    std::uint32_t count = 0;
    EXPECT_TRUE(sys.Read(handle, buffer.data(), ask, &count));
    EXPECT_LE(count, ask);
    if (count == 0) break;
    bytes.append(buffer.data(), count);
  }
  EXPECT_TRUE(sys.Close(handle));
  return bytes;
}

struct CopyCase {
  std::string bytes;
  std::string copy;
};

const CopyCase kCopyCases[] = {
    {"", ""},
    {"a", "a"},
    {"a\nb\n", "a\r\nb\r\n"},
    {"\n\n", "\r\n\r\n"},
    {"a\r\nb", "a\r\nb"},
    {"a\rb\n", "a\rb\r\n"},
    {"\r\r\n\n\r", "\r\r\n\r\n\r"},
    {"x\x1a\ny\n", "x\x1a\r\ny\r\n"},  // byte 26 is left to the core's line model
    {std::string(127, 'a') + "\r\n" + std::string(126, 'b') + "\n",
     std::string(127, 'a') + "\r\n" + std::string(126, 'b') + "\r\n"},
};

// Block edges: the file handed over 1, 2, 3 or 64 bytes a Read, and read in asks of 1, 2, 3
// or 128 bytes, so that a CR ends one block and its LF begins the next, and an LF's copy
// does not fit what is asked.
TEST(LineEndsTest, CopyAtEveryBlockEdge) {
  for (const CopyCase& c : kCopyCases) {
    ASSERT_EQ(CrLfCopy(c.bytes), c.copy);
    for (std::uint32_t delivered : {1u, 2u, 3u, 64u}) {
      for (std::uint32_t ask : {1u, 2u, 3u, 128u}) {
        SCOPED_TRACE(::testing::Message()
                     << c.bytes.size() << " bytes, files give " << delivered << ", asked " << ask);
        FakePlatform fake;
        fake.read_size = [delivered](int) { return delivered; };
        fake.AddFile("f.inc", c.bytes);
        LineEndsPlatform copies(fake);
        EXPECT_EQ(ReadAll(copies, "f.inc", ask), c.copy);
        EXPECT_EQ(fake.OpenHandles(), 0);
      }
    }
  }
}

TEST(LineEndsTest, CopyOfRealFiles) {
  TempDir dir;
  LineEndsPlatform copies(NativePlatform());
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(c.bytes.size());
    std::string name = dir.Write("f.inc", c.bytes);
    EXPECT_EQ(ReadAll(copies, name, 128), c.copy);
    EXPECT_EQ(ReadAll(copies, name, 1), c.copy);
  }
}

// A handle it did not open (standard input) is read as it is.
TEST(LineEndsTest, OtherHandlesAsTheyAre) {
  FakePlatform fake;
  fake.stdin_bytes = "a\nb";
  LineEndsPlatform copies(fake);
  char buffer[8];
  std::uint32_t count = 0;
  ASSERT_TRUE(copies.Read(copies.StdHandle(StdStream::kInput), buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "a\nb");
}

// The host's stamps: the kind, size and identity of a name, links followed; a file rewritten
// with the same size and its old modification time put back still differs, by its change time.
TEST(StampTest, HostStamps) {
  TempDir dir;
  Platform& sys = NativePlatform();
  std::string name = dir.Write("a.inc", "12345");
  // A date of whole seconds, which every way of setting it keeps (touch -d 2001).
  const auto y2001 =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
  const auto mtime = std::chrono::floor<std::chrono::seconds>(y2001);
  std::filesystem::last_write_time(name, mtime);
  dir.MakeDir("sub");
  FileStamp stamp;
  ASSERT_TRUE(sys.StampOf(name, &stamp));
  EXPECT_EQ(stamp.kind, FileKind::kFile);
  EXPECT_EQ(stamp.size, 5u);
  EXPECT_NE(stamp.mtime_ns, 0);
  FileIdentity id;
  ASSERT_TRUE(sys.NameIdentity(name, &id));
  EXPECT_EQ(stamp.id, id);
  FileStamp again;
  ASSERT_TRUE(sys.StampOf(name, &again));
  EXPECT_EQ(again, stamp);

  FileStamp folder;
  ASSERT_TRUE(sys.StampOf(dir.Path("sub"), &folder));
  EXPECT_EQ(folder.kind, FileKind::kDirectory);
  FileStamp none;
  EXPECT_FALSE(sys.StampOf(dir.Path("gone.inc"), &none));
  EXPECT_EQ(none, FileStamp());

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dir.Write("a.inc", "54321");
  std::filesystem::last_write_time(name, mtime);
  FileStamp changed;
  ASSERT_TRUE(sys.StampOf(name, &changed));
  EXPECT_EQ(changed.size, stamp.size);
  EXPECT_EQ(changed.mtime_ns, stamp.mtime_ns);
  EXPECT_NE(changed, stamp);
}

// A folder's stamps at a time are the ones StampOf gives each entry, links followed, so a build
// may take either; and each is told apart from the others.
TEST(StampTest, FolderAtATime) {
  TempDir dir;
  Platform& sys = NativePlatform();
  dir.MakeDir("f/sub");
  dir.Write("f/a.htm", "a");
  dir.Write("f/b c.inc", "bb");
  dir.Write("f/sub/deep.inc", "deep");
  const bool links = !sys.Rules().windows;  // links need rights on Windows
  if (links) {
    std::filesystem::create_symlink(dir.Path("f/a.htm"), dir.Path("f/link.htm"));
    std::filesystem::create_symlink(dir.Path("f/gone.inc"), dir.Path("f/dangling.inc"));
  }
  std::vector<NamedStamp> entries;
  ASSERT_TRUE(sys.StampFolder(dir.Path("f"), &entries));
  std::map<std::string, FileStamp> listed;
  for (const NamedStamp& entry : entries) listed[entry.name] = entry.stamp;
  Strings names;
  for (const auto& entry : listed) names.push_back(entry.first);
  Strings expected = {"a.htm", "b c.inc", "sub"};
  if (links) expected = {"a.htm", "b c.inc", "dangling.inc", "link.htm", "sub"};
  EXPECT_EQ(names, expected);
  for (const auto& entry : listed) {
    SCOPED_TRACE(entry.first);
    FileStamp one;
    sys.StampOf(dir.Path("f/" + entry.first), &one);
    EXPECT_EQ(entry.second, one);
  }
  EXPECT_EQ(listed["b c.inc"].size, 2u);
  EXPECT_EQ(listed["sub"].kind, FileKind::kDirectory);
  EXPECT_FALSE(listed["a.htm"].id == listed["b c.inc"].id);
  if (links) {
    EXPECT_EQ(listed["link.htm"], listed["a.htm"]);
    EXPECT_EQ(listed["dangling.inc"].kind, FileKind::kNone);
  }
  EXPECT_FALSE(sys.StampFolder(dir.Path("none"), &entries));
}

// The stamps are asked on many threads at once: each thread's failures leave their own code,
// never another thread's.
TEST(StampTest, FailuresOnThreadsKeepTheirOwnCode) {
  TempDir dir;
  Platform& sys = NativePlatform();
  dir.Write("file", "x");
  const std::string missing = dir.Path("gone");      // nothing of that name
  const std::string beyond = dir.Path("file/deeper");  // a file taken for a folder
  FileStamp stamp;
  ASSERT_FALSE(sys.StampOf(missing, &stamp));
  const std::uint32_t missing_code = sys.LastError();
  ASSERT_FALSE(sys.StampOf(beyond, &stamp));
  const std::uint32_t beyond_code = sys.LastError();
  ASSERT_NE(missing_code, beyond_code);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([&, t] {
      const bool odd = t % 2 == 1;
      FileStamp mine;
      for (int i = 0; i < 20000; ++i) {
        sys.StampOf(odd ? beyond : missing, &mine);
        if (sys.LastError() != (odd ? beyond_code : missing_code)) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(wrong.size(), 0));
}

// The names in a real folder, sorted.
Strings FolderNames(Platform& sys, const std::string& folder) {
  std::vector<FolderEntry> entries;
  EXPECT_TRUE(sys.ListFolder(folder, &entries)) << folder;
  Strings names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A page that the server is sending (open as OpenShared opens it) is replaced by its build all
// the same: the download goes on with the old bytes, the name has the new ones, and nothing is
// left beside once the download ends.
TEST(ServedPageTest, ABuildReplacesAPageThatIsBeingSent) {
  TempDir dir;
  Platform& sys = NativePlatform();
  ScopedPlatform guard(&sys);
  const std::string separator(1, sys.Rules().separator);
  dir.MakeDir("site");
  dir.MakeDir("out");
  PageJob job;
  job.page = dir.Write("site" + separator + "a.htm", "new\r\n");
  job.out_file = dir.Write("out" + separator + "a.htm", "old page");
  SharedFile file;
  const Handle sent = sys.OpenShared(job.out_file, &file);
  ASSERT_NE(sent, kInvalidHandle);
  SiteBoundary boundary;
  boundary.allowed = {dir.Path("site") + separator};
  PageOutcome outcome = RunPage(job, boundary);
  EXPECT_FALSE(outcome.failed) << "code " << outcome.code;
  EXPECT_TRUE(outcome.written);
  EXPECT_EQ(dir.Read("out/a.htm"), "new\r\n");
  char buffer[16];
  std::uint32_t count = 0;
  EXPECT_TRUE(sys.ReadShared(sent, 0, buffer, sizeof buffer, &count));
  EXPECT_EQ(std::string(buffer, count), "old page");
  sys.CloseShared(sent);
  EXPECT_EQ(FolderNames(sys, dir.Path("out")), Strings{"a.htm"});
}

// When the new file can't be renamed in (Windows: a reader holds it without sharing its
// deletion), the old one stays in its place, whatever was done to make room for the new one.
TEST(ServedPageTest, ANewFileThatCantBeRenamedInLeavesTheOldOne) {
  TempDir dir;
  Platform& sys = NativePlatform();
  const std::string out = dir.Write("a.htm", "old page");
  const std::string beside = dir.Write("new.tmp", "new");
  SharedFile file;
  const Handle sent = sys.OpenShared(out, &file);
  ASSERT_NE(sent, kInvalidHandle);
  const Handle reader = sys.OpenRead(beside);
  ASSERT_NE(reader, kInvalidHandle);
  const bool renamed = sys.Rename(beside, out);
  const std::uint32_t code = sys.LastError();
  EXPECT_TRUE(sys.Close(reader));
  sys.CloseShared(sent);
  if (sys.Rules().windows) {
    EXPECT_FALSE(renamed);
    EXPECT_EQ(code, kSharingViolation);
    EXPECT_EQ(dir.Read("a.htm"), "old page");
    EXPECT_EQ(FolderNames(sys, dir.Path("")), (Strings{"a.htm", "new.tmp"}));
  } else {
    EXPECT_TRUE(renamed);  // POSIX renames whatever is open
    EXPECT_EQ(dir.Read("a.htm"), "new");
  }
}

// A small site on the fake, LF only: a page in a subfolder, includes from the root at depth 2.
class PageRunTest : public ::testing::Test {
 protected:
  PageRunTest() : guard_(&fake) {
    fake.AddDir("/site");
    fake.AddDir(".");
    fake.AddDir("./news");
    fake.AddDir("inc");
    fake.AddDir("/out");
    fake.AddFile("./news/index.html", "<html>\n" + D("inc/head.inc") + "tail\n<p>x</p>\n");
    fake.AddFile("inc/head.inc", "<head>\n" + D("inc/meta.inc") + "\n</head>\n");
    fake.AddFile("inc/meta.inc", "<meta>\r\n");
    boundary.allowed = {"/site/"};
  }

  PageOutcome Run(const std::string& page, const std::string& out, LineEnds ends = LineEnds::kAny) {
    PageJob job;
    job.page = page;
    job.out_file = out;
    job.line_ends = ends;
    return RunPage(job, boundary);
  }

  static Strings Names(const std::vector<OpenedFile>& files) {
    Strings names;
    for (const OpenedFile& file : files) names.push_back(file.name);
    return names;
  }

  FakePlatform fake;
  SiteBoundary boundary;

 private:
  ScopedPlatform guard_;
};

// The page's bytes and console are zoknit's own run over the CR LF copy: the same fake site
// with every file replaced by its copy, run as `zoknit ./news/index.html -o/cmp/news`.
TEST_F(PageRunTest, SameAsZoknitOverTheCopy) {
  PageOutcome outcome = Run("./news/index.html", "/out/news/index.html");
  ASSERT_FALSE(outcome.failed);
  EXPECT_TRUE(outcome.written);
  EXPECT_FALSE(outcome.error_line);
  EXPECT_FALSE(outcome.directive_left);
  EXPECT_EQ(Names(outcome.opened), (Strings{"./news/index.html", "inc/head.inc", "inc/meta.inc"}));
  EXPECT_TRUE(outcome.missing.empty());
  EXPECT_TRUE(outcome.outside.empty());
  FileStamp stamp;
  fake.StampOf("/out/news/index.html", &stamp);
  EXPECT_EQ(outcome.output, stamp);
  for (const OpenedFile& file : outcome.opened) {
    fake.StampOf(file.name, &stamp);
    EXPECT_EQ(file.stamp, stamp) << file.name;
  }

  FakePlatform copy;
  for (const std::string& name : fake.FileNames()) copy.AddFile(name, CrLfCopy(fake.File(name)));
  for (const char* dir : {".", "./news", "inc", "/cmp", "/cmp/news"}) copy.AddDir(dir);
  RunResult zoknit = RunOn(copy, {"./news/index.html", "-o/cmp/news"});
  ASSERT_EQ(zoknit.status, 0);
  EXPECT_EQ(fake.File("/out/news/index.html"), copy.File("/cmp/news/index.html"));
  EXPECT_EQ(CrLf(outcome.console), CrLf(zoknit.console));
  EXPECT_EQ(fake.OpenHandles(), 0);
}

// line-ends = "crlf": the files as they are, a lone LF inside the line.
TEST_F(PageRunTest, CrlfReadsTheFilesAsTheyAre) {
  fake.AddFile("./a.htm", "a\nb\r\n");
  PageOutcome outcome = Run("./a.htm", "/out/a.htm", LineEnds::kCrlf);
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(fake.File("/out/a.htm"), "a\nb\r\n");
}

// Written beside under a short name of its own, created exclusively, then renamed into place;
// the output's folders are made as needed.
TEST_F(PageRunTest, WrittenBesideAndRenamed) {
  fake.AddFile("/out/news/.zoknit-4242-1.tmp", "someone else's");
  PageOutcome outcome = Run("./news/index.html", "/out/news/deep/index.html");
  ASSERT_TRUE(outcome.written);
  Strings writes;
  for (const std::string& line : fake.Log()) {
    if (line.rfind("CreateNew", 0) == 0 || line.rfind("Rename", 0) == 0 ||
        line.rfind("MkDir", 0) == 0) {
      writes.push_back(line);
    }
  }
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0].rfind("CreateNew /out/news/deep/.zoknit-4242-", 0), 0u) << writes[0];
  EXPECT_EQ(writes[1], "MkDir /out/news/");
  EXPECT_EQ(writes[2], "MkDir /out/news/deep/");
  EXPECT_EQ(writes[3].rfind("CreateNew /out/news/deep/.zoknit-4242-", 0), 0u) << writes[3];
  EXPECT_EQ(writes[4], "Rename " + writes[3].substr(10) + " /out/news/deep/index.html");
  EXPECT_TRUE(IsBesideName(writes[3].substr(writes[3].rfind('/') + 1)));
  for (const char* name : {".zoknit-1-.tmp", ".zoknit-x-1.tmp", "zoknit-1-2.tmp",
                           ".zoknit-1-2.tmpx", ".zoknit-12.tmp", ".zoknit--.tmp"}) {
    EXPECT_FALSE(IsBesideName(name)) << name;  // a file of the site's own
  }
  EXPECT_EQ(fake.File("/out/news/.zoknit-4242-1.tmp"), "someone else's");
  EXPECT_EQ(fake.FileNames(), (Strings{"./news/index.html", "/out/news/.zoknit-4242-1.tmp",
                                       "/out/news/deep/index.html", "inc/head.inc",
                                       "inc/meta.inc"}));  // nothing left beside
}

// A write or rename beside that fails keeps the old output and fails the page with its code;
// the file beside is removed, or, where the removal fails too, left for the next build.
TEST_F(PageRunTest, AFailedWriteBesideKeepsTheOldOutput) {
  fake.AddDir("/out/news");
  fake.AddFile("/out/news/index.html", "old");
  const Strings before = fake.FileNames();
  for (FakePlatform::Op op : {FakePlatform::kWrite, FakePlatform::kRename}) {
    for (bool remove_fails : {false, true}) {
      SCOPED_TRACE(std::to_string(op) + (remove_fails ? ", the removal fails" : ""));
      fake.FailOn(op, fake.Calls(op) + 1, kDiskFull);
      const int removals = fake.Calls(FakePlatform::kRemoveFile);
      if (remove_fails) fake.FailOn(FakePlatform::kRemoveFile, removals + 1, kAccessDenied);
      PageOutcome outcome = Run("./news/index.html", "/out/news/index.html");
      EXPECT_TRUE(outcome.failed);
      EXPECT_EQ(outcome.code, kDiskFull);
      EXPECT_EQ(fake.Calls(FakePlatform::kRemoveFile), removals + 1);
      EXPECT_EQ(fake.File("/out/news/index.html"), "old");
      Strings left;
      for (const std::string& name : fake.FileNames()) {
        if (IsBesideName(name.substr(name.rfind('/') + 1))) left.push_back(name);
      }
      EXPECT_EQ(left.size(), remove_fails ? 1u : 0u);
      for (const std::string& name : left) fake.RemoveFile(name);
      EXPECT_EQ(fake.FileNames(), before);
      EXPECT_EQ(fake.OpenHandles(), 0);
    }
  }
}

// The gate's three kinds: a failed run keeps the old output, a repeated include is an error
// line with status 0, a second directive on a line stays as text.
TEST_F(PageRunTest, FailuresAndErrorLines) {
  fake.AddDir("/out/news");
  fake.AddFile("/out/news/index.html", "old");
  fake.AddFile("inc/meta.inc", D("inc/gone.inc") + "\n");
  PageOutcome failed = Run("./news/index.html", "/out/news/index.html");
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.code, kFileNotFound);
  EXPECT_FALSE(failed.written);
  EXPECT_EQ(failed.missing, Strings{"inc/gone.inc"});
  EXPECT_EQ(fake.File("/out/news/index.html"), "old");
  ASSERT_GE(failed.console.size(), 2u);
  EXPECT_EQ(failed.console[failed.console.size() - 2], "**ERROR** File not found inc/gone.inc");
  EXPECT_EQ(fake.OpenHandles(), 0);

  fake.AddFile("inc/meta.inc", D("inc/head.inc") + "\n");
  PageOutcome repeated = Run("./news/index.html", "/out/news/index.html");
  EXPECT_FALSE(repeated.failed);
  EXPECT_TRUE(repeated.error_line);
  EXPECT_TRUE(repeated.written);

  fake.AddFile("inc/meta.inc", "<meta>\n");
  fake.AddFile("./two.htm", D("inc/meta.inc") + D("inc/meta.inc") + "\n");
  PageOutcome left = Run("./two.htm", "/out/two.htm");
  EXPECT_FALSE(left.failed);
  EXPECT_FALSE(left.error_line);
  EXPECT_TRUE(left.directive_left);
}

// A page's files are read in blocks of their size: two reads a file, its bytes and the end,
// where 128-byte blocks would take one a block.
TEST_F(PageRunTest, FilesReadInBlocksOfTheirSize) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "<p>line " + std::to_string(i) + " of the page</p>\n";
  fake.AddFile("./big.htm", text + D("inc/meta.inc"));
  PageOutcome outcome = Run("./big.htm", "/out/big.htm");
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(Names(outcome.opened), (Strings{"./big.htm", "inc/meta.inc"}));
  EXPECT_EQ(fake.FileReads().size(), 4u);
  EXPECT_EQ(fake.File("/out/big.htm"), CrLfCopy(text) + "\r\n<meta>\r\n\r\n");
}

// Counts the status calls that name one file, through whichever call asks.
class StatusCount : public ForwardingPlatform {
 public:
  StatusCount(Platform& target, std::string name) : ForwardingPlatform(target), name_(name) {}
  int count = 0;
  bool StampOf(const std::string& name, FileStamp* stamp) override {
    count += name == name_;
    return target_.StampOf(name, stamp);
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    count += a == name_ || b == name_;
    return target_.SameFile(a, b);
  }
  bool NameIdentity(const std::string& name, FileIdentity* id) override {
    count += name == name_;
    return target_.NameIdentity(name, id);
  }
  FileKind GetFileKind(const std::string& name) override {
    count += name == name_;
    return target_.GetFileKind(name);
  }

 private:
  std::string name_;
};

// The same-file guard: an output that is the page or one of its includes (a hard link) is not
// written, as zoknit refuses it. The output is asked about once before its write and once after.
TEST_F(PageRunTest, OutputThatIsAnInput) {
  struct Case {
    const char* input;  // the file the output is a link to; none for a new output
    const char* named;  // the name zoknit's message gives
  } cases[] = {{nullptr, nullptr},
               {"./news/index.html", "./news/index.html"},
               {"inc/meta.inc", "inc/meta.inc"}};
  const std::string out = "/out/news/index.html";
  fake.AddDir("/out/news");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input ? c.input : "new");
    fake.RemoveFile(out);
    if (c.input != nullptr) {
      fake.AddFile(out, "");
      fake.Link(out, c.input);
    }
    const std::string before = c.input ? fake.File(c.input) : std::string();
    StatusCount counting(fake, out);
    ScopedPlatform use(&counting);
    PageOutcome outcome = Run("./news/index.html", out);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.written, c.input == nullptr);
    if (c.input != nullptr) {
      EXPECT_TRUE(outcome.error_line);
      ASSERT_GE(outcome.console.size(), 2u);
      EXPECT_EQ(outcome.console[outcome.console.size() - 2],
                std::string("*** ERROR ***: Output file same as input file: ") + c.named);
      EXPECT_EQ(fake.File(c.input), before);
    }
    EXPECT_EQ(counting.count, outcome.written ? 2 : 1);
  }
}

// Each run starts from zoknit's fresh state and leaves it so: a second page sees nothing of
// the first's Visited, settings or console.
TEST_F(PageRunTest, RunsDoNotSeeEachOther) {
  PageJob job;
  job.page = "./news/index.html";
  job.out_file = "/out/news/index.html";
  job.verbose = true;
  PageOutcome verbose = RunPage(job, boundary);
  PageOutcome plain = Run("./news/index.html", "/out/news/index.html");
  EXPECT_GT(verbose.console.size(), plain.console.size());
  EXPECT_EQ(plain.console, Strings{">>> ./news/index.html..."});
  EXPECT_FALSE(Verbose);
  EXPECT_TRUE(RootHtmlFile.empty());
}

// The site's root as a boundary: a name that leaves the allowed folders is refused before it
// is opened; a name inside them whose file lies outside (a link out) is opened, then refused.
struct BoundaryCase {
  std::string include;
  bool allowed;
  bool opened;  // the name reached the host's open
};

void PlayBoundary(FakePlatform& fake, const SiteBoundary& boundary,
                  const std::vector<BoundaryCase>& cases) {
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.include);
    PageJob job;
    job.page = fake.Rules().windows ? ".\\p.htm" : "./p.htm";
    fake.AddFile(job.page, "a\n" + D(c.include) + "b\n");
    job.out_file = fake.Rules().windows ? "C:\\out\\p.htm" : "/out/p.htm";
    fake.RemoveFile(job.out_file);
    std::size_t log_start = fake.Log().size();
    PageOutcome outcome = RunPage(job, boundary);
    EXPECT_EQ(outcome.failed, !c.allowed) << CrLf(outcome.console);
    EXPECT_EQ(outcome.written, c.allowed);
    EXPECT_EQ(fake.HasFile(job.out_file), c.allowed);
    EXPECT_EQ(outcome.outside, c.allowed ? Strings() : Strings{c.include});
    bool opened = false;
    for (std::size_t i = log_start; i < fake.Log().size(); ++i) {
      opened = opened || fake.Log()[i] == "OpenRead " + c.include;
    }
    EXPECT_EQ(opened, c.opened);
    if (!c.allowed) {
      ASSERT_GE(outcome.console.size(), 2u);
      EXPECT_EQ(outcome.console[outcome.console.size() - 2],
                "**ERROR** File access denied " + c.include);
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
}

TEST(BoundaryTest, PosixNames) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  for (const char* dir : {"/site", ".", "inc", "/out", "/shared", "/elsewhere"}) fake.AddDir(dir);
  for (const char* file : {"inc/a.inc", "inc/link.inc", "/etc/passwd", "../secret.inc",
                           "inc/../../secret.inc", "inc/../inc/a.inc", "../shared/x.inc",
                           "/shared/x.inc", "/sitex/a.inc", "/site/inc/a.inc"}) {
    fake.AddFile(file, "x\n");
  }
  fake.resolved["inc/link.inc"] = "/elsewhere/x.inc";
  SiteBoundary boundary{{"/site/"}};
  PlayBoundary(fake, boundary,
               {
                   {"inc/a.inc", true, true},
                   {"inc/../inc/a.inc", true, true},
                   {"/site/inc/a.inc", true, true},
                   {"/etc/passwd", false, false},
                   {"../secret.inc", false, false},
                   {"inc/../../secret.inc", false, false},
                   {"/sitex/a.inc", false, false},
                   {"../shared/x.inc", false, false},
                   {"inc/link.inc", false, true},
               });
  boundary.allowed.push_back("/shared/");
  PlayBoundary(fake, boundary,
               {
                   {"../shared/x.inc", true, true},
                   {"/shared/x.inc", true, true},
                   {"../secret.inc", false, false},
               });
}

// One boundary resolved for many pages, as a worker keeps it: each include is judged as it
// would be alone, whatever the pages before it named.
TEST(BoundaryTest, OneBoundaryForManyPages) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  for (const char* dir : {"/site", ".", "inc", "/out"}) fake.AddDir(dir);
  for (const char* file : {"inc/a.inc", "inc/../inc/a.inc", "../secret.inc"})
    fake.AddFile(file, "x\n");
  const ResolvedBoundary folders = ResolveBoundary(SiteBoundary{{"/site/"}});
  for (int round = 0; round < 2; ++round) {
    for (const std::string include : {"inc/a.inc", "../secret.inc", "inc/../inc/a.inc"}) {
      SCOPED_TRACE(include);
      const bool allowed = include != "../secret.inc";
      fake.AddFile("./p.htm", D(include));
      const std::size_t log_start = fake.Log().size();
      PageOutcome outcome = RunPage(PageJob{"./p.htm", "/out/p.htm"}, folders);
      EXPECT_EQ(outcome.written, allowed);
      EXPECT_EQ(outcome.outside, allowed ? Strings() : Strings{include});
      const auto end = fake.Log().end();
      EXPECT_EQ(std::find(fake.Log().begin() + log_start, end, "OpenRead " + include) != end,
                allowed);  // a name outside is never opened
    }
  }
}

TEST(BoundaryTest, WindowsNames) {
  FakePlatform fake(kWindowsRules);
  ScopedPlatform guard(&fake);
  for (const char* dir : {"C:\\site", ".", "inc", "C:\\out", "C:\\shared"}) fake.AddDir(dir);
  for (const char* file : {"inc\\a.inc", "inc/a.inc", "C:\\x.inc", "D:x.inc", "\\x.inc",
                           "\\\\host\\share\\x.inc", "NUL", "com1.inc", "inc\\con.txt",
                           "C:\\shared\\x.inc", "..\\shared\\x.inc", "c:..\\x.inc"}) {
    fake.AddFile(file, "x\r\n");
  }
  SiteBoundary boundary{{"C:\\site\\", "C:\\shared\\"}};
  PlayBoundary(fake, boundary,
               {
                   {"inc\\a.inc", true, true},
                   {"inc/a.inc", true, true},
                   {"C:\\shared\\x.inc", true, true},
                   {"..\\shared\\x.inc", true, true},
                   {"C:\\x.inc", false, false},
                   {"D:x.inc", false, false},
                   {"\\x.inc", false, false},
                   {"\\\\host\\share\\x.inc", false, false},
                   {"c:..\\x.inc", false, false},
                   {"NUL", false, false},
                   {"com1.inc", false, false},
                   {"inc\\con.txt", false, false},
               });
}

#if !defined(_WIN32)
// The pages of one process share what was found inside the site; an include put back as a
// link that leads out is refused all the same, and a new file in its place is let in again.
TEST(BoundaryTest, AnIncludeTurnedIntoALinkOutIsRefused) {
  namespace fs = std::filesystem;
  TempDir dir;
  dir.MakeDir("site/inc");
  dir.MakeDir("out");
  dir.Write("secret.inc", "secret\n");
  dir.Write("site/inc/x.inc", "x\n");
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path("site"));
  const ResolvedBoundary folders = ResolveBoundary(SiteBoundary{{dir.Path("site") + "/"}});
  auto run = [&](const std::string& page) {
    dir.Write("site/" + page, "a\n" + D("inc/x.inc") + "b\n");
    return RunPage(PageJob{"./" + page, dir.Path("out/" + page)}, folders);
  };
  PageOutcome first = run("p.htm");
  fs::remove(dir.Path("site/inc/x.inc"));
  fs::create_symlink(dir.Path("secret.inc"), dir.Path("site/inc/x.inc"));
  PageOutcome linked = run("q.htm");
  fs::remove(dir.Path("site/inc/x.inc"));
  dir.Write("site/inc/x.inc", "y\n");
  PageOutcome again = run("r.htm");
  fs::current_path(before);
  EXPECT_TRUE(first.written && first.outside.empty()) << CrLf(first.console);
  EXPECT_FALSE(linked.written);
  EXPECT_EQ(linked.outside, Strings{"inc/x.inc"});
  EXPECT_TRUE(again.written && again.outside.empty()) << CrLf(again.console);
}
#endif

// A FIFO inside the site would hold the run until a program writes to it: refused, unopened.
TEST(BoundaryTest, FifoInsideTheSiteIsRefused) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  for (const char* dir : {"/site", ".", "/out"}) fake.AddDir(dir);
  fake.AddFile("pipe.inc", "");
  fake.kinds["pipe.inc"] = FileKind::kFifo;
  fake.AddFile("./p.htm", D("pipe.inc") + "\n");
  PageOutcome outcome = RunPage(PageJob{"./p.htm", "/out/p.htm"}, SiteBoundary{{"/site/"}});
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.outside.empty());
  for (const std::string& line : fake.Log()) EXPECT_NE(line, "OpenRead pipe.inc");
}

}  // namespace
}  // namespace zoknit
