// Real faults of the host's file system, each shown through a whole run: the console line of a
// failed open where there is one, the report, status 1, handles released. The run uses the
// real platform; only standard output, the arguments and the program's path are stood in for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "alloc_hook.h"
#include "captured_host.h"
#include "fake_platform.h"
#include "temp_dir.h"
#include "test_util.h"
#include "textio.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zoknit {
namespace {

namespace fs = std::filesystem;

std::string Report(const std::string& message) {
  return "Exception EInOutError in module zoknit at 00401000.\n" + message + ".\r\n";
}

#ifndef _WIN32
bool IsRoot() { return geteuid() == 0; }
#endif

// A site folder with one root file, and an output folder.
class RealFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("site");
    dir_.MakeDir("out");
  }
  std::vector<std::string> Args() const {
    return {"zoknit", dir_.Path("site") + sep_ + "a.htm", "-o" + dir_.Path("out")};
  }
  // A run whose include of `name` fails to open with `message`.
  void ExpectIncludeFails(const std::string& name, const std::string& message) {
    dir_.Write("site/a.htm", "before\r\n" + D(name) + "\r\nafter\r\n");
    HostRun run = Play(Args());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.console.find("\r\n**ERROR** " + message + " " + name + "\r\n"),
              std::string::npos)
        << run.console;
    EXPECT_TRUE(EndsWith(run.console, Report(message))) << run.console;
    EXPECT_FALSE(fs::exists(dir_.Path("out") + sep_ + "a.htm"));
  }

  TempDir dir_;
  const char sep_ = NativePlatform().Rules().separator;
};

TEST_F(RealFaultTest, ReadOnlyOutputFile) {
  dir_.Write("site/a.htm", "new\r\n");
  std::string out = dir_.Write("out/a.htm", "old\r\n");
  // Removing the write bits sets the read-only attribute on Windows.
  fs::permissions(out, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  if (std::FILE* probe = std::fopen(out.c_str(), "ab")) {
    std::fclose(probe);
    fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
    GTEST_SKIP() << "this user may write a read-only file (root on POSIX, and Wine run by root, "
                    "which keeps the attribute as permission bits); run as a user to see code 5";
  }
  HostRun run = Play(Args());
  fs::permissions(out, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(EndsWith(run.console, Report("File access denied"))) << run.console;
  EXPECT_EQ(dir_.Read("out/a.htm"), "old\r\n");
}

TEST_F(RealFaultTest, OutputNameIsADirectory) {
  dir_.Write("site/a.htm", "new\r\n");
  dir_.MakeDir("out/a.htm");
  HostRun run = Play(Args());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(EndsWith(run.console, Report("File access denied"))) << run.console;
  EXPECT_TRUE(fs::is_directory(dir_.Path("out/a.htm")));
}

TEST_F(RealFaultTest, InputHeldOpenForWriting) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX does not refuse an open for reading of a file open for writing";
#else
  std::string inc = dir_.Write("site/held.inc", "x\r\n");
  // Another handle with write access: the program's open shares reading only.
  std::ofstream holder(inc, std::ios::app);
  ASSERT_TRUE(holder.is_open());
  ExpectIncludeFails(inc, "I/O error 32");
#endif
}

TEST_F(RealFaultTest, CharactersTheSystemRefusesInAName) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX names may hold * and |";
#else
  for (const char* bad : {"a*b.inc", "a|b.inc"}) {
    SCOPED_TRACE(bad);
    ExpectIncludeFails(dir_.Path("site") + "\\" + bad, "I/O error 123");
  }
#endif
}

TEST_F(RealFaultTest, IncludeNamesADirectory) {
  dir_.MakeDir("site/sub");
  ExpectIncludeFails(dir_.Path("site") + sep_ + "sub", "File access denied");
}

// The host's platform, which turns an include into a directory when the first output file is
// opened: between two root files of one run.
class IncludeBecomesDirectory : public CapturedHost {
 public:
  IncludeBecomesDirectory(std::vector<std::string> args, std::string include)
      : CapturedHost(std::move(args)), include_(std::move(include)) {}
  Handle OpenWrite(const std::string& name) override {
    if (!done_) {
      done_ = true;
      fs::remove(include_);
      fs::create_directory(include_);
    }
    return CapturedHost::OpenWrite(name);
  }

 private:
  std::string include_;
  bool done_ = false;
};

// An include that the run has read as a file and that is a directory by the next root file
// fails at its open, with its **ERROR** line, as a directory always does.
TEST_F(RealFaultTest, IncludeReplacedByADirectoryDuringTheRun) {
  const std::string inc = dir_.Path("site") + sep_ + "x.inc";
  dir_.Write("site/x.inc", "x\r\n");
  dir_.Write("site/a.htm", D(inc) + "\r\n");
  dir_.Write("site/b.htm", D(inc) + "\r\n");
  IncludeBecomesDirectory host(
      {"zoknit", dir_.Path("site") + sep_ + "*.htm", "-o" + dir_.Path("out")}, inc);
  int status;
  {
    ScopedPlatform guard(&host);
    status = RunProgram();
  }
  EXPECT_EQ(status, 1);
  EXPECT_NE(host.Console().find("\r\n**ERROR** File access denied " + inc + "\r\n"),
            std::string::npos)
      << host.Console();
  EXPECT_TRUE(EndsWith(host.Console(), Report("File access denied"))) << host.Console();
  EXPECT_EQ(dir_.Read("out/a.htm"), "\r\nx\r\n\r\n");
  EXPECT_FALSE(fs::exists(dir_.Path("out") + sep_ + "b.htm"));
}

TEST_F(RealFaultTest, UnreadableInput) {
#ifdef _WIN32
  GTEST_SKIP() << "covered on Windows by the file held open for writing";
#else
  if (!IsRoot()) {
    std::string inc = dir_.Write("site/secret.inc", "x\r\n");
    chmod(inc.c_str(), 0);
    ExpectIncludeFails(inc, "File access denied");
    return;
  }
  // Root reads every file its mode bits forbid, but not a write-only kernel attribute.
  const char* candidates[] = {"/sys/bus/pci/rescan", "/sys/bus/platform/drivers_probe",
                              "/sys/bus/cpu/uevent", "/sys/bus/pci/uevent"};
  for (const char* name : candidates) {
    int fd = open(name, O_RDONLY);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    if (errno != EACCES) continue;
    ExpectIncludeFails(name, "File access denied");
    return;
  }
  GTEST_SKIP() << "running as root and no write-only file under /sys refuses reading";
#endif
}

TEST_F(RealFaultTest, SymbolicLinkLoop) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
  std::string loop = dir_.Path("site/loop.inc");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  ExpectIncludeFails(loop, "I/O error 1921");
#endif
}

TEST_F(RealFaultTest, NameLongerThanTheSystemTakes) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows a long name gives the system's own code";
#else
  ExpectIncludeFails(dir_.Path("site/" + std::string(300, 'n') + ".inc"), "I/O error 206");
#endif
}

// Partial writes, on the fake: every block goes on until the whole block is written.
TEST(PartialWriteTest, WholeRunLosesNoByte) {
  auto run = [](std::uint32_t limit) {
    FakePlatform fake;
    fake.AddDir("site");
    fake.AddDir("inc");
    fake.AddFile("inc/x.inc", std::string(300, 'x') + "\r\n");
    fake.AddFile("site/a.htm", "<p>" + std::string(200, 'a') + "</p>\r\n" +
                                   D("inc/x.inc") + "\r\n" + std::string(129, 'z'));
    fake.write_limit = limit;
    EXPECT_EQ(RunOn(fake, {"site/a.htm", "-oout", "-v"}).status, 0);
    EXPECT_EQ(fake.OpenHandles(), 0);
    return std::make_pair(fake.Stdout(), fake.File("out/a.htm"));
  };
  const auto whole = run(UINT32_MAX);
  EXPECT_EQ(whole.second.size(), 3 + 200 + 4 + 2 + 0 + 2 + 300 + 2 + 0 + 2 + 129 + 2u);
  for (std::uint32_t limit : {1u, 3u, 7u, 127u}) {
    SCOPED_TRACE(limit);
    EXPECT_EQ(run(limit), whole);
  }
}

// Windows takes a successful write as done, whatever count it reports: no byte sent again, and
// no failure for a count of 0 or one larger than asked.
TEST(WindowsWriteRuleTest, SuccessIsDoneWhateverTheCount) {
  struct Outcome {
    int status;
    std::string stdout_bytes, file;
    int writes, stdout_writes;
    bool operator==(const Outcome& o) const {
      return std::tie(status, stdout_bytes, file, writes, stdout_writes) ==
             std::tie(o.status, o.stdout_bytes, o.file, o.writes, o.stdout_writes);
    }
  };
  auto run = [](std::function<std::uint32_t(std::uint32_t)> count) {
    FakePlatform fake(kWindowsRules);
    fake.AddDir("site");
    fake.AddFile("site\\x.inc", std::string(300, 'x') + "\r\n");
    fake.AddFile("site\\a.htm", "<p>" + std::string(200, 'a') + "</p>\r\n" + D("site\\x.inc") +
                                    "\r\n" + std::string(129, 'z'));
    fake.write_count = std::move(count);
    fake.command_line = "zoknit site\\a.htm -oout -v";
    ScopedPlatform guard(&fake);
    int status = RunProgram();
    EXPECT_EQ(fake.OpenHandles(), 0);
    return Outcome{status, fake.Stdout(), fake.HasFile("out\\a.htm") ? fake.File("out\\a.htm") : "",
                   fake.Calls(FakePlatform::kWrite), fake.Calls(FakePlatform::kStdoutWrite)};
  };
  const Outcome whole = run(nullptr);
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.writes, 3);
  const std::pair<const char*, std::function<std::uint32_t(std::uint32_t)>> counts[] = {
      {"none", [](std::uint32_t) { return 0u; }},
      {"half", [](std::uint32_t size) { return size / 2; }},
      {"one short", [](std::uint32_t size) { return size - 1; }},
      {"one more", [](std::uint32_t size) { return size + 1; }},
      {"twice", [](std::uint32_t size) { return 2 * size; }},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.first);
    EXPECT_TRUE(run(c.second) == whole);
  }
}

#if defined(__linux__)
int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A search that runs out of memory while it reads the directory releases the directory.
TEST(SearchOutOfMemoryTest, ReleasesTheDirectory) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.Write("f" + std::to_string(i) + ".htm", "");
  const std::string pattern = dir.Path("*.htm");
  Platform& host = NativePlatform();
  const int before = OpenDescriptors();
  int failures = 0;
  for (long nth = 1;; ++nth) {
    std::string name;
    Handle search = kInvalidHandle;
    alloc::Arm(nth);
    try {
      search = host.FindFirst(pattern, &name);
    } catch (const std::bad_alloc&) {
    }
    alloc::Disarm();
    if (search != kInvalidHandle) host.FindClose(search);
    if (!alloc::Failed()) break;
    ++failures;
    ASSERT_EQ(OpenDescriptors(), before) << "allocation " << nth;
  }
  EXPECT_GT(failures, 0);
}
#endif

}  // namespace
}  // namespace zoknit
