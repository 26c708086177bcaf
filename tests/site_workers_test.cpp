// zoknit-site's page run on real files against the real zoknit program of this build, and the
// workers: the same outcomes in worker processes as in this one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_rules.h"
#include "platform/platform.h"
#include "site/page_run.h"
#include "site/workers.h"
#include "site_test_util.h"
#include "temp_dir.h"
#include "test_util.h"

namespace zoknit {
namespace {

namespace fs = std::filesystem;

// The current folder for the guard's lifetime: a page runs from the site's root.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

bool Windows() { return NativePlatform().Rules().windows; }

// The cross builds run this binary under qemu-user, which can't run the programs it starts
// (the workers, zoknit): those tests are left to the hosts that can.
#if defined(ZOKNIT_NO_CHILD_PROCESSES)
#define SKIP_WITHOUT_CHILD_PROCESSES() GTEST_SKIP() << "no child processes under the emulator"
#else
#define SKIP_WITHOUT_CHILD_PROCESSES() static_cast<void>(0)
#endif

// "news/index.html" in the host's spelling from the root: ./news/index.html, .\news\index.html
std::string FromRoot(const std::string& name) {
  std::string spelled = "./" + name;
  if (Windows()) std::replace(spelled.begin(), spelled.end(), '/', '\\');
  return spelled;
}

// The program's standard output and exit status, started with `args` (args[0] its name).
struct Ran {
  int status = -1;
  std::string out;
};

Ran Start(const std::string& program, const std::vector<std::string>& args) {
  Platform& sys = NativePlatform();
  Ran ran;
  ChildProcess child;
  EXPECT_TRUE(sys.StartProcess(program, args, &child)) << program << ": " << sys.LastError();
  if (child.output == kInvalidHandle) return ran;
  sys.Close(child.input);
  char buffer[4096];
  std::uint32_t count = 0;
  while (sys.Read(child.output, buffer, sizeof buffer, &count) && count > 0) {
    ran.out.append(buffer, count);
  }
  sys.Close(child.output);
  EXPECT_TRUE(sys.WaitProcess(child, &ran.status));
  return ran;
}

// The zoknit program of this build, beside the tests' folder.
std::string ZoknitProgram() {
  char path[4096];
  std::size_t length = NativePlatform().ProgramPath(path, sizeof path);
  std::string folder = DirectoryPart(std::string_view(path, length), NativePlatform().Rules());
  return folder + ".." + NativePlatform().Rules().separator + (Windows() ? "zoknit.exe" : "zoknit");
}

// A site as its author saved it, LF only but for a few CRs: nested folders, two index.html,
// three extensions, an include with a page's extension, a line without its end, and names
// with a blank, "'", "$" and "#" (on POSIX also ":" and non-ASCII bytes).
std::map<std::string, std::string> LfSite() {
  std::map<std::string, std::string> files = {
      {"index.html",
       "<html>\n" + D("inc/head.inc") + "\n<body>\n" + D("inc/nav.htm") + " after\n</body>\n"},
      {"news/index.html", D("inc/head.inc") + "\nnews\n" + D("news/inc/item.inc") + "\n"},
      {"news/2027/jan.shtml", "jan\n" + D("news/inc/item.inc") + "x\n" + D("inc/nav.htm")},
      {"about us/team's $page#1.htm", "team\n" + D("about us/inc b.inc") + "\n"},
      {"inc/head.inc", "<head>\n" + D("inc/meta.inc") + "\n</head>\n"},
      {"inc/meta.inc", "<meta charset=utf-8>\r\n"},
      {"inc/nav.htm", "<nav>\n\n</nav>"},
      {"news/inc/item.inc", "item\r\nmore\rstill\n\n"},
      {"about us/inc b.inc", "b\n"},
  };
  if (!Windows()) files["a:b \xc3\xa9.html"] = "\xc3\xa9\n" + D("inc/nav.htm") + "\n";
  return files;
}

std::vector<std::string> Pages(const std::map<std::string, std::string>& site) {
  std::vector<std::string> pages;
  for (const auto& file : site) {
    const std::string& name = file.first;
    if (name.find("inc/") == std::string::npos && name.find("inc b") == std::string::npos) {
      pages.push_back(name);
    }
  }
  return pages;
}

std::string Folder(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

void WriteSite(const TempDir& dir, const std::string& root,
               const std::map<std::string, std::string>& site, bool copy) {
  for (const auto& file : site) {
    dir.MakeDir(root + "/" + Folder(file.first));
    dir.Write(root + "/" + file.first, copy ? CrLfCopy(file.second) : file.second);
  }
}

// RunPage of each page equals `zoknit ./FOLDER/PAGE -oOUT/FOLDER` run in the root of the
// site's CR LF copy (line-ends "any"), or of the site as it is ("crlf"): the bytes and the
// console lines after the banner.
TEST(RealZoknitTest, PagesAsZoknitRunsThem) {
  SKIP_WITHOUT_CHILD_PROCESSES();
  TempDir dir;
  const std::map<std::string, std::string> site = LfSite();
  WriteSite(dir, "lf", site, /*copy=*/false);
  WriteSite(dir, "copy", site, /*copy=*/true);
  const char sep = NativePlatform().Rules().separator;
  for (LineEnds ends : {LineEnds::kAny, LineEnds::kCrlf}) {
    const std::string ours = ends == LineEnds::kAny ? "ours-any" : "ours-crlf";
    const std::string theirs = ends == LineEnds::kAny ? "copy" : "lf";
    for (const std::string& page : Pages(site)) {
      SCOPED_TRACE(page + (ends == LineEnds::kAny ? " any" : " crlf"));
      PageJob job;
      job.page = FromRoot(page);
      job.out_file = dir.Path(ours + "/" + page);
      job.line_ends = ends;
      PageOutcome outcome;
      {
        ScopedCurrentFolder root(dir.Path("lf"));
        outcome = RunPage(job, SiteBoundary{{dir.Path("lf") + sep}});
      }
      ASSERT_FALSE(outcome.failed) << CrLf(outcome.console);
      ASSERT_TRUE(outcome.written);

      dir.MakeDir("zoknit-" + ours + "/" + Folder(page));
      Ran zoknit;
      {
        ScopedCurrentFolder root(dir.Path(theirs));
        zoknit = Start(ZoknitProgram(), {"zoknit", FromRoot(page),
                                         "-o" + dir.Path("zoknit-" + ours + "/" + Folder(page))});
      }
      ASSERT_EQ(zoknit.status, 0) << zoknit.out;
      EXPECT_EQ(dir.Read(ours + "/" + page), dir.Read("zoknit-" + ours + "/" + page));
      Strings console = SplitCrLf(zoknit.out);
      ASSERT_GE(console.size(), static_cast<std::size_t>(kBannerLines));
      EXPECT_EQ(Strings(console.begin() + kBannerLines, console.end()), outcome.console);
    }
  }
}

// The boundary on the host's own files: a link inside the root that leads out, to a file or
// through a folder, is refused at the file opened; a folder named in include_from is allowed,
// through a link too. POSIX only: links there are any user's.
TEST(RealBoundaryTest, LinksThatLeadOut) {
  if (Windows()) GTEST_SKIP() << "symbolic links need rights on Windows";
  TempDir dir;
  dir.MakeDir("site/inc");
  dir.MakeDir("shared");
  dir.Write("secret.inc", "secret\n");
  dir.Write("shared/x.inc", "shared\n");
  dir.Write("site/inc/a.inc", "a\n");
  fs::create_symlink(dir.Path("secret.inc"), dir.Path("site/inc/link.inc"));
  fs::create_directory_symlink(dir.Path("shared"), dir.Path("site/linked"));
  fs::create_symlink("a.inc", dir.Path("site/inc/inside.inc"));
  ScopedCurrentFolder root(dir.Path("site"));
  struct Case {
    std::string include;
    bool with_shared;
    bool allowed;
  };
  const Case cases[] = {
      {"inc/a.inc", false, true},      {"inc/inside.inc", false, true},
      {"inc/link.inc", false, false},  {"linked/x.inc", false, false},
      {"../secret.inc", false, false}, {dir.Path("secret.inc"), false, false},
      {"../shared/x.inc", true, true}, {"linked/x.inc", true, true},
      {"inc/link.inc", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.include + (c.with_shared ? " with shared" : ""));
    dir.Write("site/p.htm", D(c.include) + "\n");
    SiteBoundary boundary{{dir.Path("site") + "/"}};
    if (c.with_shared) boundary.allowed.push_back(dir.Path("shared") + "/");
    fs::remove(dir.Path("out/p.htm"));
    PageOutcome outcome = RunPage(PageJob{"./p.htm", dir.Path("out/p.htm")}, boundary);
    EXPECT_EQ(outcome.failed, !c.allowed) << CrLf(outcome.console);
    EXPECT_EQ(outcome.outside, c.allowed ? Strings() : Strings{c.include});
    EXPECT_EQ(fs::exists(dir.Path("out/p.htm")), c.allowed);
  }
}

// A link where the output goes is replaced by the page, never written through; nothing is
// left beside it.
TEST(RealOutputTest, LinkAtTheOutputIsReplaced) {
  if (Windows()) GTEST_SKIP() << "symbolic links need rights on Windows";
  TempDir dir;
  dir.MakeDir("site");
  dir.MakeDir("out");
  dir.Write("site/p.htm", "page\n");
  dir.Write("kept.txt", "kept");
  fs::create_symlink(dir.Path("kept.txt"), dir.Path("out/p.htm"));
  ScopedCurrentFolder root(dir.Path("site"));
  PageOutcome outcome =
      RunPage(PageJob{"./p.htm", dir.Path("out/p.htm")}, SiteBoundary{{dir.Path("site") + "/"}});
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(dir.Read("kept.txt"), "kept");
  EXPECT_FALSE(fs::is_symlink(dir.Path("out/p.htm")));
  EXPECT_EQ(dir.Read("out/p.htm"), "page\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path("out")), fs::directory_iterator()), 1);
  FileStamp stamp;
  ASSERT_TRUE(NativePlatform().StampOf(dir.Path("out/p.htm"), &stamp));
  EXPECT_EQ(outcome.output, stamp);
}

// A program killed at any moment of its writes leaves the old page or the new one, never a
// part of one: here the pages A and B are written by turns into one output until the kill.
// What else it leaves is files beside, named as such; the next run writes the page whole.
TEST(RealOutputTest, KilledWhileWritingLeavesAWholePage) {
  SKIP_WITHOUT_CHILD_PROCESSES();
  TempDir dir;
  dir.MakeDir("site");
  dir.MakeDir("out");
  std::string a, b;
  for (int i = 0; i < 100000; ++i) {
    a += "<p>page a, line " + std::to_string(i) + "</p>\n";
    b += "<p>page b</p>\n";
  }
  dir.Write("site/a.htm", a);
  dir.Write("site/b.htm", b);
  const std::string out = dir.Path("out/page.htm");
  ScopedCurrentFolder root(dir.Path("site"));
  Platform& sys = NativePlatform();
  WorkerCommand self = OwnWorkerCommand();
  // Killed at a dozen moments of its cycle of reading and writing.
  for (int kill = 0; kill < 12; ++kill) {
    SCOPED_TRACE(kill);
    ChildProcess child;
    ASSERT_TRUE(sys.StartProcess(
        self.program, {self.program, "--pages-for-ever", FromRoot("a.htm"), FromRoot("b.htm"), out},
        &child));
    char byte = 0;
    std::uint32_t count = 0;
    ASSERT_TRUE(sys.Read(child.output, &byte, 1, &count) && count == 1);  // A is written once
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + 3 * kill));
    sys.KillProcess(child);
    sys.Close(child.input);
    sys.Close(child.output);
    int status = 0;
    ASSERT_TRUE(sys.WaitProcess(child, &status));
    const std::string written = dir.Read("out/page.htm");
    EXPECT_TRUE(written == CrLfCopy(a) || written == CrLfCopy(b)) << written.size() << " bytes";
  }
  for (const auto& entry : fs::directory_iterator(dir.Path("out"))) {
    std::string name = entry.path().filename().string();
    if (name != "page.htm") {
      EXPECT_TRUE(IsBesideName(name)) << name;
    }
  }
  PageOutcome again = RunPage(PageJob{FromRoot("a.htm"), out}, SiteBoundary{{dir.Path("site")}});
  ASSERT_TRUE(again.written);
  EXPECT_EQ(dir.Read("out/page.htm"), CrLfCopy(a));
}

// The outcomes of worker processes are those of this process, but for the stamps of the
// outputs (written again), in the jobs' order, each one told once.
TEST(WorkersTest, SameOutcomesAsInThisProcess) {
  SKIP_WITHOUT_CHILD_PROCESSES();
  TempDir dir;
  std::map<std::string, std::string> site = LfSite();
  for (int i = 0; i < 150; ++i) {
    std::string include = i % 7 == 0 ? "inc/gone.inc" : "inc/head.inc";  // some pages fail
    site["many/p" + std::to_string(i) + ".html"] = "p\n" + D(include) + "\n";
  }
  WriteSite(dir, "site", site, false);
  std::vector<PageJob> jobs;
  for (const std::string& page : Pages(site)) {
    PageJob job;
    job.page = FromRoot(page);
    job.out_file = dir.Path("out/" + page);
    jobs.push_back(job);
  }
  ScopedCurrentFolder root(dir.Path("site"));
  SiteBoundary boundary{{dir.Path("site") + NativePlatform().Rules().separator}};
  std::vector<PageOutcome> here = RunPages(jobs, boundary, 1, nullptr);
  std::map<std::string, std::string> written;
  for (const PageJob& job : jobs) written[job.page] = dir.Read("out/" + job.page.substr(2));
  std::vector<int> told(jobs.size());
  std::vector<PageOutcome> there = RunPages(
      jobs, boundary, 3, [&told](std::size_t i) { ++told[i]; }, OwnWorkerCommand());
  ASSERT_EQ(there.size(), jobs.size());
  EXPECT_EQ(told, std::vector<int>(jobs.size(), 1));
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(jobs[i].page);
    EXPECT_EQ(there[i].failed, here[i].failed) << CrLf(there[i].console);
    EXPECT_EQ(there[i].failed, jobs[i].page.find("many") != std::string::npos &&
                                   here[i].missing == Strings{"inc/gone.inc"});
    EXPECT_EQ(there[i].code, here[i].code);
    EXPECT_EQ(there[i].written, here[i].written);
    EXPECT_EQ(there[i].error_line, here[i].error_line);
    EXPECT_EQ(there[i].directive_left, here[i].directive_left);
    EXPECT_EQ(there[i].console, here[i].console);
    EXPECT_EQ(there[i].missing, here[i].missing);
    EXPECT_EQ(there[i].outside, here[i].outside);
    ASSERT_EQ(there[i].opened.size(), here[i].opened.size());
    for (std::size_t j = 0; j < here[i].opened.size(); ++j) {
      EXPECT_EQ(there[i].opened[j].name, here[i].opened[j].name);
      EXPECT_EQ(there[i].opened[j].stamp, here[i].opened[j].stamp);
    }
    EXPECT_EQ(there[i].output.kind, here[i].output.kind);
    EXPECT_EQ(dir.Read("out/" + jobs[i].page.substr(2)), written[jobs[i].page]);
  }
}

// 80 pages of one line in the folder "site" of `dir`, and their jobs into "out".
std::vector<PageJob> OneLinePages(const TempDir& dir, std::map<std::string, std::string>* site) {
  for (int i = 0; i < 80; ++i) (*site)["p" + std::to_string(i) + ".htm"] = "p\n";
  WriteSite(dir, "site", *site, false);
  std::vector<PageJob> jobs;
  for (const auto& file : *site)
    jobs.push_back(PageJob{FromRoot(file.first), dir.Path("out/" + file.first)});
  return jobs;
}

// Workers a pool started ahead, on a thread of its own, run the pages as the workers started
// at the run would (Linux would end them with a thread that had gone); one more than the run
// takes ends with the pool.
TEST(WorkersTest, WorkersStartedAhead) {
  SKIP_WITHOUT_CHILD_PROCESSES();
  TempDir dir;
  std::map<std::string, std::string> site;
  std::vector<PageJob> jobs = OneLinePages(dir, &site);
  ScopedCurrentFolder root(dir.Path("site"));
  std::vector<int> written(jobs.size(), 0);
  {
    WorkerPool pool;
    pool.Start(3, OwnWorkerCommand());
    // Long enough for the workers to be running, ready to end with their starter.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RunPagesTo(
        jobs, SiteBoundary{{dir.Path("site")}}, 2,
        [&](std::size_t i, PageOutcome&& outcome) {
          written[i] += outcome.written && !outcome.failed;
        },
        &pool);
  }
  EXPECT_EQ(written, std::vector<int>(jobs.size(), 1));
  for (const auto& file : site) EXPECT_EQ(dir.Read("out/" + file.first), "p\r\n");
}

// A worker that ends without an answer: its pages fail with a message, the others are run by
// the workers left or fail the same way; nothing waits for ever.
TEST(WorkersTest, WorkerThatDies) {
  SKIP_WITHOUT_CHILD_PROCESSES();
  TempDir dir;
  std::map<std::string, std::string> site;
  std::vector<PageJob> jobs = OneLinePages(dir, &site);
  ScopedCurrentFolder root(dir.Path("site"));
  WorkerCommand dies = OwnWorkerCommand();
  dies.args[1] = "--worker-that-dies";
  std::size_t told = 0;
  std::vector<PageOutcome> outcomes = RunPages(
      jobs, SiteBoundary{{dir.Path("site")}}, 2, [&told](std::size_t) { ++told; }, dies);
  ASSERT_EQ(outcomes.size(), jobs.size());
  EXPECT_EQ(told, jobs.size());
  for (const PageOutcome& outcome : outcomes) {
    EXPECT_TRUE(outcome.failed);
    EXPECT_FALSE(outcome.written);
    ASSERT_EQ(outcome.console.size(), 1u);
    EXPECT_EQ(outcome.console[0].rfind("zoknit-site: ", 0), 0u) << outcome.console[0];
  }
}

// A worker whose input ends (its parent has gone: killed, Ctrl-C) ends too, at once between
// batches: no worker is left behind.
TEST(WorkersTest, WorkerEndsWithItsInput) {
  SKIP_WITHOUT_CHILD_PROCESSES();
  Platform& sys = NativePlatform();
  WorkerCommand command = OwnWorkerCommand();
  ChildProcess child;
  ASSERT_TRUE(sys.StartProcess(command.program, command.args, &child));
  sys.Close(child.input);
  char byte;
  std::uint32_t count = 1;
  EXPECT_FALSE(sys.Read(child.output, &byte, 1, &count) && count > 0);
  sys.Close(child.output);
  int status = -1;
  ASSERT_TRUE(sys.WaitProcess(child, &status));
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace zoknit
