// The host's real platform for whole runs inside a test: standard output captured, the
// arguments given, and a stable program name and failure address, so reports compare byte
// for byte.
#ifndef ZOKNIT_TESTS_CAPTURED_HOST_H_
#define ZOKNIT_TESTS_CAPTURED_HOST_H_

#include <algorithm>
#include <string>
#include <vector>

#include "main.h"
#include "platform/forwarding_platform.h"

namespace zoknit {

class CapturedHost : public ForwardingPlatform {
 public:
  explicit CapturedHost(std::vector<std::string> args)
      : ForwardingPlatform(NativePlatform()), args_(std::move(args)) {}

  const std::string& Console() const { return console_; }
  long reads = 0;   ///< reads of files
  long writes = 0;  ///< writes to files, standard output aside

  Handle StdHandle(StdStream which) override {
    return which == StdStream::kOutput ? kConsole : target_.StdHandle(which);
  }
  FileType GetFileType(Handle h) override {
    return h == kConsole ? FileType::kPipe : target_.GetFileType(h);
  }
  bool Read(Handle h, char* b, std::uint32_t s, std::uint32_t* c) override {
    ++reads;
    return target_.Read(h, b, s, c);
  }
  bool Write(Handle h, const char* d, std::uint32_t s, std::uint32_t* c) override {
    if (h != kConsole) {
      ++writes;
      return target_.Write(h, d, s, c);
    }
    console_.append(d, s);
    *c = s;
    return true;
  }
  bool Close(Handle h) override { return h == kConsole || target_.Close(h); }
  std::size_t ProgramPath(char* buffer, std::size_t capacity) override {
    std::string path = std::string("zoknit-test") + target_.Rules().separator + "zoknit";
    std::size_t n = std::min(path.size(), capacity);
    path.copy(buffer, n);
    return n;
  }
  CommandLine ReadCommandLine() override {
    CommandLine line;
    line.args = args_;
    return line;
  }
  std::uint32_t CodeOffset(const void*) override { return 0x00401000; }

 private:
  static constexpr Handle kConsole = 0x7ffff00;
  std::vector<std::string> args_;
  std::string console_;
};

struct HostRun {
  int status;
  std::string console;
  long reads;
  long writes;
};

/// A whole run on the host's file system with these arguments.
inline HostRun Play(std::vector<std::string> args) {
  CapturedHost host(std::move(args));
  int status;
  {
    ScopedPlatform guard(&host);
    status = RunProgram();
  }
  return HostRun{status, host.Console(), host.reads, host.writes};
}

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_CAPTURED_HOST_H_
