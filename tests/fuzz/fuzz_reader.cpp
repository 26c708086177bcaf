// The line reader over arbitrary bytes, read in random sizes with random read failures, then
// the lines written back through random partial writes.
//
// Invariants: each line is the next stretch of the input, free of CR and byte 26; the lines
// with their line ends rebuild exactly the bytes consumed; reading stops only at the end of
// the data, a byte 26, or a failure that is raised with the injected code; once at the end no
// further platform read happens; every line written comes back as its bytes and CR LF.
#include <cstdint>
#include <iterator>
#include <string>

#include "errors.h"
#include "fake_platform.h"
#include "main.h"
#include "fuzz_input.h"
#include "textio.h"

namespace zoknit {
namespace {

constexpr std::uint32_t kCodes[] = {kAccessDenied, kSharingViolation, kBrokenPipe, kIoDevice,
                                    kOtherErrnoBase + 5};

}  // namespace

void FuzzTarget(FuzzInput& in) {
  const std::uint8_t mode = in.Byte();
  const std::uint32_t seed = in.U32();
  const int fail_at = in.Byte() % 64;  // 0: no failure
  const std::uint32_t code = kCodes[in.Below(std::size(kCodes))];
  const bool persistent = in.Bit();
  const std::uint32_t write_limit = in.Byte();
  const std::string data = in.Rest();

  FakePlatform fake;
  ScopedPlatform guard(&fake);
  Lcg sizes(seed);
  if (mode & 1) fake.read_size = [&sizes](int) { return 1 + sizes.Next() % 160; };
  if (fail_at != 0) fake.FailOn(FakePlatform::kRead, fail_at, code, persistent);
  fake.AddFile("in", data);
  fake.AddDir("out");
  ResetRun();

  TTextFile file;
  file.Bind("in");
  file.OpenRead();
  std::string rebuilt;
  std::string written;
  std::string line;
  std::vector<std::string> lines;
  bool failed = false;
  bool pipe_end = false;
  for (;;) {
    try {
      if (file.AtEnd()) break;
    } catch (const EInOutError& error) {
      FUZZ_CHECK(error.Code() == static_cast<std::int32_t>(code) && code != kBrokenPipe);
      failed = true;
      break;
    }
    // A second question about the end changes nothing.
    if (mode & 2) FUZZ_CHECK(!file.AtEnd());
    try {
      file.ReadLine(&line);
    } catch (const EInOutError& error) {
      FUZZ_CHECK(error.Code() == static_cast<std::int32_t>(code) && code != kBrokenPipe);
      // The bytes gathered before the failure are still the next stretch of the input.
      FUZZ_CHECK(data.compare(rebuilt.size(), line.size(), line) == 0);
      failed = true;
      break;
    }
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    FUZZ_CHECK(line.find('\x1a') == std::string::npos);
    FUZZ_CHECK(data.compare(rebuilt.size(), line.size(), line) == 0);
    rebuilt += line;
    // The line end that was consumed: CR LF or CR, or none at the end of the data or a 26.
    std::size_t at = rebuilt.size();
    if (at < data.size() && data[at] == '\r') {
      rebuilt += '\r';
      if (at + 1 < data.size() && data[at + 1] == '\n') rebuilt += '\n';
    } else if (at < data.size() && data[at] != '\x1a') {
      // Only the end of a pipe may cut a line short of its line end.
      FUZZ_CHECK(!fake.Hits().empty() && code == kBrokenPipe);
      pipe_end = true;
    }
    lines.push_back(line);
    written += line + "\r\n";
    FUZZ_CHECK(lines.size() <= data.size() + 1);
  }
  if (!fake.Hits().empty() && code == kBrokenPipe) pipe_end = true;
  if (!failed) {
    // The data ends here, at a byte 26, or where the pipe ended.
    std::size_t at = rebuilt.size();
    FUZZ_CHECK(at == data.size() || data[at] == '\x1a' || pipe_end);
    // At the end, nothing asks the platform again.
    int reads = fake.Calls(FakePlatform::kRead);
    FUZZ_CHECK(file.AtEnd());
    file.ReadLine(&line);
    FUZZ_CHECK(line.empty());
    FUZZ_CHECK(file.AtEnd());
    FUZZ_CHECK(fake.Calls(FakePlatform::kRead) == reads);
    // Each read delivers at least one byte or ends the data; none reaches past a block.
    FUZZ_CHECK(static_cast<std::size_t>(reads) <= at + 130);
  }
  FUZZ_CHECK(failed == (!fake.Hits().empty() && code != kBrokenPipe));
  file.CloseText();
  FUZZ_CHECK(fake.OpenHandles() == 0);

  // Writing the lines back loses nothing through partial writes.
  if (write_limit != 0) fake.write_limit = write_limit;
  TTextFile out;
  out.Bind("out/f");
  out.OpenWrite();
  for (const std::string& l : lines) out.WriteLine(l);
  out.CloseText();
  FUZZ_CHECK(fake.File("out/f") == written);
  FUZZ_CHECK(fake.OpenHandles() == 0);
  FUZZ_CHECK(InOutResult == 0);
}

}  // namespace zoknit
