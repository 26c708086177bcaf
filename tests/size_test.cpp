// Large inputs through whole runs on real files: a file of 1,000,000 short lines and a single
// line of 200 MB come out byte for byte, with one platform call per 128-byte block and memory
// asked for in proportion to the input. Growth of a line or list by a fixed step would ask for
// memory quadratic in its size, which the byte count shows without timing anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "alloc_hook.h"
#include "captured_host.h"
#include "temp_dir.h"
#include "textio.h"

namespace zoknit {
namespace {

namespace fs = std::filesystem;

class SizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDir("site");
    dir_.MakeDir("out");
  }
  std::string In() const { return dir_.Path("site") + "/big.htm"; }
  std::string Out() const { return dir_.Path("out") + "/big.htm"; }

  // Runs the program over the root file, counting what it asks for.
  HostRun Expand() {
    alloc::Arm();
    HostRun run = Play({"zoknit", In(), "-o" + dir_.Path("out")});
    alloc::Disarm();
    return run;
  }

  // The output holds the input's bytes when every input line ends in CR LF.
  void ExpectSameBytes(std::uintmax_t size) {
    ASSERT_EQ(fs::file_size(Out()), size);
    std::ifstream a(In(), std::ios::binary), b(Out(), std::ios::binary);
    std::string x(1 << 20, '\0'), y(1 << 20, '\0');
    while (a.read(&x[0], x.size()), b.read(&y[0], y.size()), a.gcount() > 0) {
      ASSERT_EQ(a.gcount(), b.gcount());
      ASSERT_EQ(x.compare(0, a.gcount(), y, 0, b.gcount()), 0);
    }
  }

  void ExpectLinearCost(const HostRun& run, std::uintmax_t size) {
    const long blocks = static_cast<long>((size + kBufferSize - 1) / kBufferSize);
    EXPECT_EQ(run.status, 0) << run.console;
    // One read per block and one that finds the end; one write per block.
    EXPECT_EQ(run.reads, blocks + 1);
    EXPECT_EQ(run.writes, blocks);
    EXPECT_LE(alloc::Bytes(), 4 * size);
    std::printf("%ju bytes: %ld allocations, %zu bytes asked for\n", size, alloc::Count(),
                alloc::Bytes());
  }

  TempDir dir_;
};

TEST_F(SizeTest, AMillionShortLines) {
  {
    std::ofstream f(In(), std::ios::binary);
    char line[16];
    for (int i = 0; i < 1000000; ++i) {
      int n = std::snprintf(line, sizeof line, "<p>%06d</p>\r\n", i);
      f.write(line, n);
    }
  }
  const std::uintmax_t size = fs::file_size(In());
  HostRun run = Expand();
  ExpectLinearCost(run, size);
  ExpectSameBytes(size);
}

TEST_F(SizeTest, OneLineOf200MB) {
#if !defined(ZOKNIT_SIZE_FULL)
  GTEST_SKIP() << "200 MB in one line runs in the native Release build only";
#endif
  const std::size_t length = 200u << 20;
  {
    std::ofstream f(In(), std::ios::binary);
    std::string chunk(1 << 20, 'x');
    for (std::size_t i = 0; i < length / chunk.size(); ++i) f.write(chunk.data(), chunk.size());
    f.write("\r\n", 2);
  }
  const std::uintmax_t size = fs::file_size(In());
  HostRun run = Expand();
  ExpectLinearCost(run, size);
  ExpectSameBytes(size);
}

}  // namespace
}  // namespace zoknit
