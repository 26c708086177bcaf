// Fault sweep over a whole run: three matched files with nested includes, an output folder to
// create, a verbose trace on a pipe. For each kind of platform call, and for allocations, call
// 1, 2, 3, ... of the run fails until a run sees no fault. Every run ends in the normal bytes
// or the report of the injected error, with no handle open, the output files of earlier
// matches complete and the current one as the failure left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "fake_platform.h"
#include "main.h"
#include "test_util.h"
#include "textio.h"

namespace zoknit {
namespace {

const std::string kReportHead = "Exception EInOutError in module zoknit at 00401000.\n";
const std::vector<std::string> kOutputs = {"out/a.htm", "out/b.htm", "out/c.htm"};

// The fake, with allocations inside its own calls neither counted nor failed, except where
// the real platforms allocate too (the search and the command line).
class SweepPlatform : public FakePlatform {
 public:
#define ZOKNIT_PAUSED(ret, name, params, args) \
  ret name params override {                   \
    alloc::Pause pause;                        \
    return FakePlatform::name args;            \
  }
  ZOKNIT_PAUSED(Handle, OpenRead, (const std::string& n), (n))
  ZOKNIT_PAUSED(Handle, OpenWrite, (const std::string& n), (n))
  ZOKNIT_PAUSED(Handle, StdHandle, (StdStream w), (w))
  ZOKNIT_PAUSED(FileType, GetFileType, (Handle h), (h))
  ZOKNIT_PAUSED(bool, Read, (Handle h, char* b, std::uint32_t s, std::uint32_t* c), (h, b, s, c))
  ZOKNIT_PAUSED(bool, Write, (Handle h, const char* d, std::uint32_t s, std::uint32_t* c),
                (h, d, s, c))
  ZOKNIT_PAUSED(bool, Close, (Handle h), (h))
  ZOKNIT_PAUSED(bool, DirExists, (const std::string& n), (n))
  ZOKNIT_PAUSED(bool, MkDir, (const std::string& n), (n))
  ZOKNIT_PAUSED(bool, SameFile, (const std::string& a, const std::string& b), (a, b))
  ZOKNIT_PAUSED(bool, FindNext, (Handle h, std::string* n), (h, n))
  ZOKNIT_PAUSED(void, FindClose, (Handle h), (h))
  ZOKNIT_PAUSED(std::size_t, SystemErrorText, (std::uint32_t c, char* b, std::size_t n), (c, b, n))
  ZOKNIT_PAUSED(std::size_t, ProgramPath, (char* b, std::size_t n), (b, n))
#undef ZOKNIT_PAUSED
};

void Populate(FakePlatform& fake) {
  fake.AddDir("site");
  fake.AddDir("inc");
  fake.AddFile("inc/title.inc", "<title>Sweep</title>\r\n");
  fake.AddFile("inc/head.inc",
               "<head>\r\n<!--#include file=\"inc/title.inc\"-->\r\n</head>\r\n");
  fake.AddFile("inc/foot.inc", "<p>" + std::string(150, 'f') +
                                   "</p>\r\n<!--#include file=\"inc/head.inc\"-->\r\n");
  fake.AddFile("site/a.htm", "<html>\r\n<!--#include file=\"inc/head.inc\"-->\r\n<body>" +
                                 std::string(200, 'a') + "</body>\r\n</html>\r\n");
  fake.AddFile("site/b.htm",
               "<!--#include file=\"inc/head.inc\"-->\r\n<p>" + std::string(100, 'b') + "</p>\r\n"
               "<!--#include file=\"inc/foot.inc\"-->\r\n");
  fake.AddFile("site/c.htm", "plain " + std::string(300, 'c') +
                                 "\r\nx<!--#include file=\"inc/title.inc\" -->y\r\n");
  fake.args = {"zoknit", "site/*.htm", "-oout", "-v"};
}

struct Outcome {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> outputs;
  std::vector<FakePlatform::Hit> hits;
  int handles = 0;
  int calls = 0;
};

// One run, in the fast mode when `fast`; `arm` starts the fault (a FailOn or the allocation
// counter) just before it.
template <typename Arm>
Outcome Play(FakePlatform::Op op, bool fast, Arm arm) {
  SweepPlatform fake;
  Populate(fake);
  if (fast) fake.environment["ZOKNIT_FAST"] = "1";
  Outcome o;
  {
    ScopedPlatform guard(&fake);
    arm(fake);
    o.status = RunProgram();
    alloc::Disarm();
  }
  o.console = fake.Stdout();
  for (const std::string& name : kOutputs) {
    if (fake.HasFile(name)) o.outputs[name] = fake.File(name);
  }
  o.hits = fake.Hits();
  o.handles = fake.OpenHandles();
  if (op < FakePlatform::kOps) o.calls = fake.Calls(op);
  return o;
}

Outcome Normal(bool fast) {
  return Play(FakePlatform::kOps, fast, [](FakePlatform&) {});
}

// The block of a named output file.
std::size_t Block(bool fast) { return fast ? kFastBlockSize : kBufferSize; }

std::string LastLine(const std::string& console) {
  if (console.size() < 2 || console.compare(console.size() - 2, 2, "\r\n") != 0) return "";
  std::string body = console.substr(0, console.size() - 2);
  std::size_t cut = body.rfind("\r\n");
  return cut == std::string::npos ? body : body.substr(cut + 2);
}

// What a failed write leaves in an output file: the blocks written before it; then, when the
// failure struck inside a line's text, that line's CR LF, written out by the close.
std::string AfterFailedWrite(const std::string& full, std::size_t written, std::size_t block) {
  std::size_t end = std::min(written + block, full.size());
  bool at_line_end = full[end - 1] == '\r' || (full[end - 1] == '\n' && full[end - 2] == '\r');
  return full.substr(0, written) + (at_line_end ? "" : "\r\n");
}

// The output files of earlier matches complete, the current one as the failure left it,
// later ones absent.
void CheckOutputs(const Outcome& run, const Outcome& normal, bool fast) {
  std::size_t k = 0;
  while (k < kOutputs.size() && run.outputs.count(kOutputs[k]) != 0 &&
         run.outputs.at(kOutputs[k]) == normal.outputs.at(kOutputs[k])) {
    ++k;
  }
  if (k == kOutputs.size()) return;
  const std::string& name = kOutputs[k];
  bool write_struck = !run.hits.empty() && run.hits[0].op == FakePlatform::kWrite &&
                      run.hits[0].target == name;
  if (write_struck) {
    ASSERT_EQ(run.outputs.count(name), 1u) << name;
    const std::string& got = run.outputs.at(name);
    const std::string& full = normal.outputs.at(name);
    std::size_t written = got.size() - (got.size() % Block(fast));
    EXPECT_EQ(got, AfterFailedWrite(full, written, Block(fast))) << name;
  } else {
    EXPECT_EQ(run.outputs.count(name), 0u) << name << " should not have been opened";
  }
  for (std::size_t j = k + 1; j < kOutputs.size(); ++j) {
    EXPECT_EQ(run.outputs.count(kOutputs[j]), 0u) << kOutputs[j];
  }
}

TEST(FaultSweepTest, TheNormalRun) {
  Outcome normal = Normal(false);
  Outcome fast = Normal(true);
  EXPECT_EQ(fast.console, normal.console);
  EXPECT_EQ(fast.outputs, normal.outputs);
  EXPECT_EQ(normal.status, 0);
  EXPECT_EQ(normal.handles, 0);
  ASSERT_EQ(normal.outputs.size(), 3u);
  EXPECT_EQ(normal.outputs["out/c.htm"],
            "plain " + std::string(300, 'c') + "\r\nx\r\n<title>Sweep</title>\r\ny\r\n");
  // Every output is several blocks long, and so is the trace.
  for (const auto& o : normal.outputs) EXPECT_GT(o.second.size(), 2 * kBufferSize) << o.first;
  EXPECT_GT(normal.console.size(), 5 * kBufferSize);
  EXPECT_NE(normal.console.find("*** ERROR ***: Circular include: "), std::string::npos);
}

struct Kind {
  const char* what;
  FakePlatform::Op op;
  std::uint32_t code;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.what; }

class PlatformSweepTest : public ::testing::TestWithParam<Kind> {};

void Sweep(const Kind& kind, bool fast);

TEST_P(PlatformSweepTest, EveryCallFails) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast mode" : "standard mode");
    Sweep(GetParam(), fast);
  }
}

void Sweep(const Kind& kind, bool fast) {
  const Outcome normal = Normal(fast);
  char buffer[32];
  const std::string report =
      kind.op == FakePlatform::kFindFirst
          ? "Exception EWin32Error in module zoknit at 00401000.\nWin32 Error.  Code: " +
                std::to_string(kind.code) + ".\nFake system text " + std::to_string(kind.code) +
                "."
          : kReportHead + std::string(InOutMessage(static_cast<std::int32_t>(kind.code), buffer)) +
                ".";
  int runs = 0;
  for (int nth = 1;; ++nth) {
    Outcome run =
        Play(kind.op, fast, [&](FakePlatform& fake) { fake.FailOn(kind.op, nth, kind.code); });
    if (run.calls < nth) {
      // No fault: the normal run, byte for byte.
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.console, normal.console);
      EXPECT_EQ(run.outputs, normal.outputs);
      break;
    }
    SCOPED_TRACE(std::string(kind.what) + " call " + std::to_string(nth) + " on " +
                 run.hits.at(0).target);
    ++runs;
    EXPECT_EQ(run.handles, 0);
    ASSERT_EQ(run.hits.size(), 1u);
    const std::string& target = run.hits[0].target;
    if (kind.op == FakePlatform::kFindNext) {
      // A search that fails to go on ends the batch without a message, as at its end.
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(normal.console.compare(0, run.console.size(), run.console), 0);
      for (const auto& o : run.outputs) EXPECT_EQ(o.second, normal.outputs.at(o.first));
      continue;
    }
    if (kind.op == FakePlatform::kStdoutWrite && run.status == 0) {
      // The console's final flush is not checked: only its last, partial block is lost.
      std::size_t tail = normal.console.size() % kBufferSize;
      ASSERT_NE(tail, 0u);
      EXPECT_EQ(run.console, normal.console.substr(0, normal.console.size() - tail));
      EXPECT_EQ(run.outputs, normal.outputs);
      continue;
    }
    EXPECT_EQ(run.status, 1);
    // The report comes once, last. It begins a line of its own unless a console block was
    // lost with the end of a line in it.
    EXPECT_TRUE(EndsWith(run.console, report + "\r\n")) << run.console;
    EXPECT_EQ(run.console.find("Exception "), run.console.size() - report.size() - 2);
    if (target != FakePlatform::kStdoutName) {
      EXPECT_EQ(LastLine(run.console), report);
    }
    if (kind.op == FakePlatform::kOpenRead) {
      EXPECT_NE(run.console.find("\r\n**ERROR** " + report.substr(kReportHead.size(),
                                                                 report.size() -
                                                                     kReportHead.size() - 1) +
                                 " " + target + "\r\n"),
                std::string::npos);
    }
    CheckOutputs(run, normal, fast);
  }
  EXPECT_GT(runs, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlatformSweepTest,
    ::testing::Values(Kind{"open for reading", FakePlatform::kOpenRead, 32},
                      Kind{"open for writing", FakePlatform::kOpenWrite, 5},
                      Kind{"read", FakePlatform::kRead, 1117},
                      Kind{"write to a file", FakePlatform::kWrite, 112},
                      Kind{"write to standard output", FakePlatform::kStdoutWrite, 232},
                      Kind{"close", FakePlatform::kClose, 19},
                      Kind{"make directory", FakePlatform::kMkDir, 5},
                      Kind{"start of the search", FakePlatform::kFindFirst, 3},
                      Kind{"next search entry", FakePlatform::kFindNext, 1117}),
    [](const ::testing::TestParamInfo<Kind>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// In the fast mode an allocation of a large buffer that fails leaves the file in standard
// blocks: the run is the normal one.
TEST(AllocationSweepTest, EveryAllocationFails) {
  const std::string report =
      "Exception EOutOfMemory in module zoknit at 00401000.\nOut of memory.";
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast mode" : "standard mode");
    const Outcome normal = Normal(fast);
    int runs = 0;
    int absorbed = 0;
    for (long nth = 1;; ++nth) {
      Outcome run = Play(FakePlatform::kOps, fast, [&](FakePlatform&) { alloc::Arm(nth); });
      if (!alloc::Failed()) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.console, normal.console);
        EXPECT_EQ(run.outputs, normal.outputs);
        break;
      }
      SCOPED_TRACE("allocation " + std::to_string(nth));
      ++runs;
      EXPECT_EQ(run.handles, 0);
      if (fast && run.status == 0) {
        ++absorbed;
        EXPECT_EQ(run.console, normal.console);
        EXPECT_EQ(run.outputs, normal.outputs);
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(LastLine(run.console), report);
      CheckOutputs(run, normal, fast);
    }
    EXPECT_GT(runs, 10);
    EXPECT_EQ(absorbed > 0, fast);
  }
}

}  // namespace
}  // namespace zoknit
