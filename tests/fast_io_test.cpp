// The fast mode: which files get the large blocks, their sizes, what a failed write leaves,
// the switch in the environment, and whole runs that give the same bytes in both modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "settings.h"
#include "test_util.h"
#include "textio.h"

namespace zoknit {
namespace {

using Sizes = std::vector<std::uint32_t>;

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

class FastIoTest : public RunFixture {
 protected:
  ScopedFastIo fast_;

  // Reads the file to its end the expander's way; returns the sizes the reads asked for.
  static Sizes ReadSizes(FakePlatform& platform, const std::string& name) {
    TTextFile file;
    file.Bind(name);
    file.OpenRead();
    std::string line;
    while (!file.AtEnd()) file.ReadLine(&line);
    file.CloseText();
    return platform.FileReads();
  }
  Sizes ReadSizes(const std::string& name) { return ReadSizes(fake, name); }

  void WriteFile(const std::string& name, const std::string& text) {
    TTextFile file;
    file.Bind(name);
    file.OpenWrite();
    file.WriteText(text);
    file.CloseText();
  }
};

// One read for a file up to 64 KB, into a buffer of its size; the read that finds the end
// needs no more than the standard block.
TEST_F(FastIoTest, ReadsSizedByTheFile) {
  struct Case {
    std::size_t size;
    Sizes reads;
  } cases[] = {
      {0, {128}},
      {100, {128, 128}},
      {129, {129, 128}},
      {300, {300, 128}},
      {65536, {65536, 128}},
      {200000, {65536, 65536, 65536, 65536, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    FakePlatform local;
    ScopedPlatform guard(&local);
    local.AddFile("in.txt", Repeat('x', c.size));
    EXPECT_EQ(ReadSizes(local, "in.txt"), c.reads);
  }
}

TEST_F(FastIoTest, FileThatIsNoRegularFileKeepsTheStandardBlocks) {
  fake.AddFile("fifo", Repeat('x', 300));
  fake.not_regular.insert("fifo");
  EXPECT_EQ(ReadSizes("fifo"), Sizes({128, 128, 128, 128}));
  fake.AddDir("out");
  fake.not_regular.insert("out/f");
  WriteFile("out/f", Repeat('y', 298) + "\r\n");
  EXPECT_EQ(fake.FileWrites(), Sizes({128, 128, 44}));
}

TEST_F(FastIoTest, OutputFileInBlocksOf64KB) {
  fake.AddDir("out");
  const std::string text = Repeat('y', 199998) + "\r\n";
  WriteFile("out/f", text);
  EXPECT_EQ(fake.FileWrites(), Sizes({65536, 65536, 65536, 3392}));
  EXPECT_EQ(fake.File("out/f"), text);
}

// Standard output keeps 128-byte blocks even when it is a disk file.
TEST_F(FastIoTest, ConsoleKeepsTheStandardBlocks) {
  fake.stdout_type = FileType::kDisk;
  for (int i = 0; i < 30; ++i) ConsoleOut.WriteLine("0123456789");
  ConsoleOut.CloseText();
  EXPECT_EQ(fake.StdoutWrites(), Sizes({128, 128, 104}));
}

// What a failed write leaves differs from the standard mode by the size of the blocks: the
// output file holds the whole 64 KB blocks written before the failure.
TEST_F(FastIoTest, FailedWriteLeavesTheBlocksBeforeIt) {
  fake.AddDir("out");
  fake.FailOn(FakePlatform::kWrite, 2, 112);
  const std::string text = Repeat('a', 150000) + "\r\n";
  TTextFile file;
  file.Bind("out/f");
  file.OpenWrite();
  EXPECT_THROW(file.WriteText(text), EInOutError);
  file.CloseText();
  // The rest of the line's text is dropped; its CR LF still goes out with the close.
  EXPECT_EQ(fake.File("out/f"), Repeat('a', 65536) + "\r\n");
}

class FastSwitchTest : public RunFixture {};

// Only "1" turns the fast mode on; -d then says so in one more line after OutPath=.
TEST_F(FastSwitchTest, OnlyOneTurnsItOn) {
  const struct {
    const char* value;  // nullptr: not set
    bool on;
  } cases[] = {{"1", true},      {nullptr, false}, {"", false},   {"0", false}, {"01", false},
               {"1 ", false},    {" 1", false},    {"true", false}, {"yes", false}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "not set" : c.value);
    FakePlatform local;
    local.AddDir("site");
    local.AddDir("out");
    local.AddFile("site/a.htm", Repeat('x', 300) + "\r\n");
    if (c.value != nullptr) local.environment["ZOKNIT_FAST"] = c.value;
    RunResult r = RunOn(local, {"site/a.htm", "-oout/", "-d"});
    EXPECT_EQ(r.status, 0);
    Strings expected = {"InPath=site/", "OutPath=out/"};
    if (c.on) expected.push_back("ZOKNIT_FAST=1: disk files in blocks of up to 64 KB");
    expected.push_back(">>> site/a.htm...");
    EXPECT_EQ(r.console, expected);
    EXPECT_EQ(local.FileReads().front(), c.on ? 302u : 128u);
  }
}

// A site with includes of every size around the blocks, read in random short pieces and
// written in partial writes: every output byte, console line and status the same in both
// modes, also when the run fails at a missing include.
TEST_F(FastSwitchTest, WholeRunsTheSameInBothModes) {
  const std::string big = Repeat('b', 70000) + "\r\n" + Repeat('c', 65535) + "\r";
  for (bool missing : {false, true}) {
    RunResult results[2];
    std::string outputs[2][3];
    for (int mode = 0; mode < 2; ++mode) {
      SCOPED_TRACE(std::string(mode ? "fast" : "standard") + (missing ? ", missing include" : ""));
      FakePlatform local;
      local.AddDir("site");
      local.AddDir("inc");
      local.AddDir("out");
      local.AddFile("inc/small.inc", "small\r\n");
      local.AddFile("inc/big.inc", big + "\n<!--#include file=\"inc/small.inc\"-->tail\r\n");
      local.AddFile("inc/mid.inc", Repeat('m', 5000) + "\r\n<!--#include file=\"inc/big.inc\"-->\r\n" +
                                       Repeat('n', 200));
      local.AddFile("site/a.htm", "<a><!--#include file=\"inc/mid.inc\"-->\x1a" "after the end");
      local.AddFile("site/b.htm", "<!--#include file=\"inc/big.inc\" -->\r\n" +
                                      std::string(missing ? "<!--#include file=\"inc/none\"-->\r\n"
                                                          : "") +
                                      Repeat('z', 64000) + "\r\n");
      local.AddFile("site/c.htm", "<!--#include file=\"site/c.htm\"-->c\r\n");
      if (mode == 1) local.environment["ZOKNIT_FAST"] = "1";
      std::uint32_t state = 7;
      local.read_size = [&state](int) {
        state = state * 1664525u + 1013904223u;
        return 1 + (state >> 8) % 70000;
      };
      local.write_limit = 40000;
      results[mode] = RunOn(local, {"site/*.htm", "-oout/", "-v"});
      const char* names[] = {"out/a.htm", "out/b.htm", "out/c.htm"};
      for (int i = 0; i < 3; ++i) {
        if (local.HasFile(names[i])) outputs[mode][i] = local.File(names[i]);
      }
      EXPECT_EQ(local.OpenHandles(), 0);
      ResetRun();
    }
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].stdout_bytes, results[0].stdout_bytes);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outputs[1][i], outputs[0][i]) << i;
    EXPECT_EQ(results[0].status, missing ? 1 : 0);
    EXPECT_FALSE(outputs[0][0].empty());
  }
}

}  // namespace
}  // namespace zoknit
