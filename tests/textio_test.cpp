#include "textio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "temp_dir.h"
#include "test_util.h"

namespace zoknit {
namespace {

using Lines_ = std::vector<std::string>;

// Reads every line the way the expander does: AtEnd before each ReadLine. With `shrink` the
// buffer then holds only what it has read ahead, as a file does while its include is read.
Lines_ ReadAll(const std::string& name, bool shrink = false) {
  TTextFile file;
  file.Bind(name);
  file.OpenRead();
  Lines_ lines;
  std::string line;
  while (!file.AtEnd()) {
    file.ReadLine(&line);
    lines.push_back(line);
    if (shrink) file.Shrink();
  }
  file.CloseText();
  return lines;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

struct LineCase {
  const char* what;
  std::string bytes;
  Lines_ lines;
};

std::vector<LineCase> LineCases() {
  const std::string nul_and_high = std::string("a\0b", 3) + "\x80\xff\xfe";
  return {
      {"CR LF ends lines, no empty last line", "a\r\nb\r\n", {"a", "b"}},
      {"no final line end", "a\r\nb", {"a", "b"}},
      {"empty file", "", {}},
      {"only CR LF", "\r\n", {""}},
      {"CR alone ends a line", "a\rb\r\n", {"a", "b"}},
      {"CR CR LF", "a\r\r\n", {"a", ""}},
      {"lone LF stays in the line", "a\nb\n", {"a\nb\n"}},
      {"LF then CR LF", "a\n\r\nb", {"a\n", "b"}},
      {"26 ends the data", "ab\x1a" "cd\r\n", {"ab"}},
      {"26 first", "\x1a" "abc", {}},
      {"CR then 26", "a\r\x1a", {"a"}},
      {"1000-byte line", Repeat('x', 1000) + "\r\n" + "y", {Repeat('x', 1000), "y"}},
      {"CR LF across the block boundary", Repeat('x', 127) + "\r\n" + "z\r\n",
       {Repeat('x', 127), "z"}},
      {"CR last in a block, other byte next", Repeat('x', 127) + "\r" + "z",
       {Repeat('x', 127), "z"}},
      {"line exactly one block", Repeat('x', 128) + "\r\n", {Repeat('x', 128)}},
      {"NUL and bytes 128-255", nul_and_high + "\r\n", {nul_and_high}},
      // Across the fast mode's 64 KB blocks.
      {"CR LF across a 64 KB block", Repeat('x', 65535) + "\r\n" + "z", {Repeat('x', 65535), "z"}},
      {"line longer than 64 KB, CR alone", Repeat('y', 70000) + "\r" + "w\r\n",
       {Repeat('y', 70000), "w"}},
      {"26 right after 64 KB", Repeat('q', 65536) + "\x1a" + "never\r\n", {Repeat('q', 65536)}},
  };
}

class LineModelTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// In both I/O modes: the standard blocks and the fast mode's.
TEST_F(LineModelTest, RealFiles) {
  for (bool fast : {false, true}) {
    ScopedFastIo mode(fast);
    for (const LineCase& c : LineCases()) {
      SCOPED_TRACE(std::string(c.what) + (fast ? ", fast" : ""));
      std::string name = dir_.Write("in.txt", c.bytes);
      EXPECT_EQ(ReadAll(name), c.lines);
    }
  }
}

// The size the system reports only sizes the buffer: the lines are the file's whatever it says
// (a file that grew or shrank since, a /proc file that says 0), and no read asks for more than
// the larger of the standard block and what the size says is left.
TEST(LineModelFakeTest, FastIoWhateverTheSizeSays) {
  ScopedFastIo fast;
  struct SizeCase {
    const char* what;
    std::function<std::uint64_t(std::uint64_t)> size;
  } sizes[] = {
      {"true size", [](std::uint64_t n) { return n; }},
      {"says 0", [](std::uint64_t) { return 0; }},
      {"says half", [](std::uint64_t n) { return n / 2; }},
      {"says one more", [](std::uint64_t n) { return n + 1; }},
      {"says 1 MB more", [](std::uint64_t n) { return n + (1u << 20); }},
  };
  for (const SizeCase& sc : sizes) {
    for (int read_size : {0, 7}) {
      for (bool shrink : {false, true}) {
        for (const LineCase& c : LineCases()) {
          SCOPED_TRACE(std::string(c.what) + ", " + sc.what + ", read size " +
                       std::to_string(read_size) + (shrink ? ", shrinking" : ""));
          FakePlatform fake;
          if (read_size != 0) fake.read_size = [=](int) { return read_size; };
          fake.reported_size = [&](const std::string&, std::uint64_t n) { return sc.size(n); };
          ScopedPlatform guard(&fake);
          fake.AddFile("in.txt", c.bytes);
          EXPECT_EQ(ReadAll("in.txt", shrink), c.lines);
          EXPECT_EQ(fake.OpenHandles(), 0);
          const std::uint64_t said = sc.size(c.bytes.size());
          const std::uint64_t most = std::max<std::uint64_t>(kBufferSize, std::min<std::uint64_t>(said, kFastBlockSize));
          for (std::uint32_t asked : fake.FileReads()) EXPECT_LE(asked, most);
        }
      }
    }
  }
}

TEST(LineModelFakeTest, FakeFilesInBlocksAndSmallReads) {
  for (int read_size : {128, 1, 7}) {
    for (const LineCase& c : LineCases()) {
      SCOPED_TRACE(std::string(c.what) + " read size " + std::to_string(read_size));
      FakePlatform fake;
      if (read_size != 128) fake.read_size = [=](int) { return read_size; };
      ScopedPlatform guard(&fake);
      fake.AddFile("in.txt", c.bytes);
      EXPECT_EQ(ReadAll("in.txt"), c.lines);
      EXPECT_EQ(fake.OpenHandles(), 0);
    }
  }
}

TEST(LineModelFakeTest, OneReadPerBlockAndNoneAfterTheEnd) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  fake.AddFile("in.txt", Repeat('x', 300) + "\r\n");
  TTextFile file;
  file.Bind("in.txt");
  file.OpenRead();
  std::string line;
  file.ReadLine(&line);
  EXPECT_EQ(line.size(), 300u);
  EXPECT_TRUE(file.AtEnd());
  EXPECT_TRUE(file.AtEnd());
  // 128 + 128 + 46 bytes, then one read that finds the end; the end marker answers after it.
  EXPECT_EQ(fake.Calls(FakePlatform::kRead), 4);
  file.CloseText();
}

TEST(WriteLineTest, BytesOfEveryLineFollowedByCRLF) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  fake.AddDir("out");
  TTextFile file;
  file.Bind("out/f");
  file.OpenWrite();
  const std::string nul_and_high = std::string("\0\x80\xff", 3);
  file.WriteLine("");
  file.WriteLine("a\nb\n");
  file.WriteLine(nul_and_high);
  file.WriteLine(Repeat('y', 300));
  file.CloseText();
  EXPECT_EQ(fake.File("out/f"), "\r\na\nb\n\r\n" + nul_and_high + "\r\n" + Repeat('y', 300) + "\r\n");
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST(WriteLineTest, OpenWriteEmptiesAnExistingFileAtOnce) {
  TempDir dir;
  std::string name = dir.Write("out.txt", "old content");
  TTextFile file;
  file.Bind(name);
  file.OpenWrite();
  EXPECT_EQ(dir.Read("out.txt"), "");
  file.CloseText();
}

TEST(WriteLineTest, PartialWritesLoseNoByte) {
  FakePlatform fake;
  fake.write_limit = 5;
  ScopedPlatform guard(&fake);
  fake.AddDir("out");
  TTextFile file;
  file.Bind("out/f");
  file.OpenWrite();
  file.WriteLine(Repeat('z', 400));
  file.CloseText();
  EXPECT_EQ(fake.File("out/f"), Repeat('z', 400) + "\r\n");
}

TEST(WriteLineTest, FailedWriteRaisesItsCodeAndLosesTheBlock) {
  FakePlatform fake;
  ScopedPlatform guard(&fake);
  fake.AddDir("out");
  fake.FailOn(FakePlatform::kWrite, 2, 112);
  TTextFile file;
  file.Bind("out/f");
  file.OpenWrite();
  file.WriteLine(Repeat('a', 126));  // 128 bytes with CR LF: block 1 written
  try {
    file.WriteLine(Repeat('b', 200));  // block 2 fails; the rest of the text is dropped
    FAIL() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Code(), 112);
    EXPECT_EQ(error.Message(), "I/O error 112");
  }
  EXPECT_EQ(InOutResult, 0);
  // The line's CR LF is a write step of its own and still reaches the buffer.
  file.WriteLine("c");
  file.CloseText();
  EXPECT_EQ(fake.File("out/f"), Repeat('a', 126) + "\r\n" + "\r\nc\r\n");
}

// What one way of writing a file left: the bytes, the sizes of the writes, the failure raised
// by the writing and the one the close left pending.
struct Written {
  std::string bytes;
  std::vector<std::uint32_t> writes;
  std::int32_t raised = 0;
  std::int32_t at_close = 0;
  bool operator==(const Written& o) const {
    return bytes == o.bytes && writes == o.writes && raised == o.raised && at_close == o.at_close;
  }
};

// Writes `lines` to standard output, or to the disk file `name`, whole or one WriteLine each,
// with the nth write failing.
Written WriteWay(const Lines_& lines, bool whole, FileType type, std::uint32_t limit, int nth,
                 const std::string& name = "") {
  FakePlatform fake;
  fake.stdout_type = type;
  fake.write_limit = limit;
  fake.AddDir("out");
  if (nth > 0) fake.FailOn(name.empty() ? FakePlatform::kStdoutWrite : FakePlatform::kWrite, nth, 112);
  ScopedPlatform guard(&fake);
  Written w;
  TTextFile file;
  file.Bind(name);
  file.OpenWrite();
  try {
    if (whole) {
      std::string text;
      for (const std::string& line : lines) text += line + "\r\n";
      file.WriteText(text);
    } else {
      for (const std::string& line : lines) file.WriteLine(line);
    }
  } catch (const EInOutError& error) {
    w.raised = error.Code();
  }
  file.CloseTextUnchecked();
  w.at_close = InOutResult;
  InOutResult = 0;
  w.bytes = name.empty() ? fake.Stdout() : fake.File(name);
  w.writes = name.empty() ? fake.StdoutWrites() : fake.FileWrites();
  return w;
}

// WriteText is WriteLine for each line, to the byte: the same writes, and after a failure
// in any write the same bytes and codes, on a disk file, with partial writes, on a character
// device, which gets every line at its end, and in the fast mode's 64 KB blocks.
TEST(WriteTextTest, SameAsOneWriteLineEachAfterEveryFailure) {
  // Blocks end on an LF after a CR (byte 127), a CR (255), a bare LF in the text (383) and
  // inside the text (511, 639, ...).
  const Lines_ small = {"", Repeat('a', 124), Repeat('b', 127), Repeat('c', 126) + "\n",
                        Repeat('d', 128), "", Repeat('e', 300), "\n", "g"};
  // The same edges for 64 KB blocks: bytes 65535, 131071, 196607 and 262143, ...
  const Lines_ large = {"", Repeat('a', 65532), Repeat('b', 65535), Repeat('c', 65534) + "\n",
                        Repeat('d', 70000), "", Repeat('e', 100000), "\n", "g"};
  struct Way {
    const char* what;
    bool fast;
    const Lines_& lines;
    const char* name;  ///< "" for standard output
    FileType type;
    std::uint32_t limit;
    std::size_t min_writes;
  } ways[] = {
      {"disk", false, small, "", FileType::kDisk, UINT32_MAX, 7},
      {"partial writes", false, small, "", FileType::kDisk, 50, 7},
      {"character device", false, small, "", FileType::kChar, UINT32_MAX, 7},
      {"fast, disk file", true, large, "out/f", FileType::kPipe, UINT32_MAX, 6},
      {"fast, disk file, partial writes", true, large, "out/f", FileType::kPipe, 50000, 6},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    ScopedFastIo fast(way.fast);
    const Written normal = WriteWay(way.lines, false, way.type, way.limit, 0, way.name);
    ASSERT_GE(normal.writes.size(), way.min_writes);
    if (way.fast) {
      EXPECT_EQ(normal.writes[0], kFastBlockSize);
    }
    for (int nth = 0; nth <= static_cast<int>(normal.writes.size()); ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth) + " fails");
      Written line_by_line = WriteWay(way.lines, false, way.type, way.limit, nth, way.name);
      EXPECT_TRUE(WriteWay(way.lines, true, way.type, way.limit, nth, way.name) == line_by_line)
          << "bytes " << line_by_line.bytes.size() << " raised " << line_by_line.raised;
    }
  }
}

class ConsoleTest : public RunFixture {};

TEST_F(ConsoleTest, PipeGetsBlocksOf128AndTheRestAtClose) {
  fake.stdout_type = FileType::kPipe;
  TTextFile console;  // a text file on the empty name writes to standard output
  console.Bind("");
  console.OpenWrite();
  for (int i = 0; i < 30; ++i) console.WriteLine("0123456789");
  EXPECT_EQ(fake.StdoutWrites(), std::vector<std::uint32_t>({128, 128}));
  console.CloseText();
  EXPECT_EQ(fake.StdoutWrites(), std::vector<std::uint32_t>({128, 128, 104}));
  EXPECT_EQ(fake.Stdout().size(), 360u);
}

TEST_F(ConsoleTest, CharacterDeviceGetsEveryLineAtItsEnd) {
  fake.stdout_type = FileType::kChar;
  TTextFile console;
  console.Bind("");
  console.OpenWrite();
  console.WriteLine("abc");
  console.WriteLine(Repeat('x', 200));
  EXPECT_EQ(fake.StdoutWrites(), std::vector<std::uint32_t>({5, 128, 74}));
  console.CloseText();
  EXPECT_EQ(fake.StdoutWrites().size(), 3u);
}

TEST_F(ConsoleTest, UnknownTypeFailsEveryLineWith103) {
  fake.stdout_type = FileType::kUnknown;
  for (int i = 0; i < 2; ++i) {
    try {
      ConsoleOut.WriteLine("x");
      FAIL() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Code(), 103);
    }
  }
  EXPECT_FALSE(ConsoleOut.IsOpen());
}

struct OpenCase {
  const char* what;
  std::string name;  // relative to the temp folder
  bool write;
  std::int32_t code;
};

TEST(OpenFailureTest, CodesOnTheHostsFileSystem) {
  TempDir dir;
  dir.Write("file.txt", "x");
  dir.MakeDir("sub");
  const OpenCase cases[] = {
      {"missing file", "missing.txt", false, 2},
      {"missing directory on the way", "nodir/x.txt", false, 3},
      {"missing directory on the way, writing", "nodir/x.txt", true, 3},
      {"directory opened for reading", "sub", false, 5},
      {"directory opened for writing", "sub", true, 5},
      {"NUL in the name", std::string("file.txt\0x", 10), false, 123},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTextFile file;
    file.Bind(dir.Path(c.name));
    try {
      c.write ? file.OpenWrite() : file.OpenRead();
      FAIL() << "no error";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Code(), c.code);
    }
    EXPECT_FALSE(file.IsOpen());
  }
}

// A directory is refused at its open, every time it is opened for reading, also when the name
// was opened as a file before and has been replaced by a directory since.
TEST(OpenFailureTest, DirectoryEveryTimeAndFileBecomeDirectory) {
  TempDir dir;
  dir.MakeDir("sub");
  for (int i = 0; i < 2; ++i) {
    TTextFile file;
    file.Bind(dir.Path("sub"));
    EXPECT_THROW(file.OpenRead(), EInOutError);
    EXPECT_FALSE(file.IsOpen());
  }
  std::string name = dir.Write("was-a-file", "x\r\n");
  EXPECT_EQ(ReadAll(name), Lines_({"x"}));
  std::remove(name.c_str());
  dir.MakeDir("was-a-file");
  TTextFile file;
  file.Bind(name);
  try {
    file.OpenRead();
    FAIL() << "the open of a directory succeeded";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Code(), kAccessDenied);
  }
  EXPECT_FALSE(file.IsOpen());
  if (file.IsOpen()) file.CloseText();
}

// The sharing rules between opens, the same on both hosts: a file may be open for reading many
// times at once; a file open for reading can't be opened for writing, nor one open for writing
// opened again. A refused open fails with 32 and leaves the file as it was.
TEST(SharingTest, ReadersShareAndWritersAreAlone) {
  TempDir dir;
  const std::string name = dir.Write("page.htm", "one\r\ntwo\r\n");
  auto expect_refused = [](TTextFile& file, bool write) {
    try {
      write ? file.OpenWrite() : file.OpenRead();
      FAIL() << "the open was not refused";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Code(), kSharingViolation);
      EXPECT_STREQ(std::string(error.Message()).c_str(), "I/O error 32");
    }
    EXPECT_FALSE(file.IsOpen());
  };
  {
    TTextFile first, second, writer;
    first.Bind(name);
    second.Bind(name);
    writer.Bind(name);
    first.OpenRead();
    second.OpenRead();  // a page that includes itself
    std::string line;
    second.ReadLine(&line);
    EXPECT_EQ(line, "one");
    {
      SCOPED_TRACE("writing a file open for reading");
      expect_refused(writer, true);
    }
    first.ReadLine(&line);
    EXPECT_EQ(line, "one");
    first.ReadLine(&line);
    EXPECT_EQ(line, "two");
    first.CloseText();
    second.CloseText();
  }
  EXPECT_EQ(dir.Read("page.htm"), "one\r\ntwo\r\n");
  {
    TTextFile writer, second_writer, reader;
    writer.Bind(name);
    second_writer.Bind(name);
    reader.Bind(name);
    writer.OpenWrite();
    writer.WriteLine("new");
    {
      SCOPED_TRACE("writing a file open for writing");
      expect_refused(second_writer, true);
    }
    {
      SCOPED_TRACE("reading a file open for writing");
      expect_refused(reader, false);
    }
    writer.WriteLine("end");
    writer.CloseText();
  }
  EXPECT_EQ(dir.Read("page.htm"), "new\r\nend\r\n");
  // Every lock went with its close: the file opens for writing again.
  TTextFile again;
  again.Bind(name);
  again.OpenWrite();
  again.CloseText();
  EXPECT_EQ(dir.Read("page.htm"), "");
}

TEST(MessageTest, TableAndOtherCodes) {
  char buffer[32];
  const std::pair<std::int32_t, const char*> cases[] = {
      {2, "File not found"},       {3, "Invalid filename"},    {4, "Too many open files"},
      {5, "File access denied"},   {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {32, "I/O error 32"},     {112, "I/O error 112"},
      {-5, "I/O error -5"},
  };
  for (const auto& c : cases) EXPECT_EQ(InOutMessage(c.first, buffer), c.second);
}

}  // namespace
}  // namespace zoknit
