// The host's real platform for whole runs inside a test: standard output captured, the
// arguments given, and a stable program name and failure address, so reports compare byte
// for byte.
#ifndef ZOKNIT_TESTS_CAPTURED_HOST_H_
#define ZOKNIT_TESTS_CAPTURED_HOST_H_

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "report.h"
#include "textio.h"

namespace zoknit {

class CapturedHost : public Platform {
 public:
  explicit CapturedHost(std::vector<std::string> args) : args_(std::move(args)) {}

  const std::string& Console() const { return console_; }
  long reads = 0;   ///< reads of files
  long writes = 0;  ///< writes to files, standard output aside

  Handle OpenRead(const std::string& n) override { return host_.OpenRead(n); }
  Handle OpenWrite(const std::string& n) override { return host_.OpenWrite(n); }
  Handle StdHandle(StdStream which) override {
    return which == StdStream::kOutput ? kConsole : host_.StdHandle(which);
  }
  FileType GetFileType(Handle h) override {
    return h == kConsole ? FileType::kPipe : host_.GetFileType(h);
  }
  bool Read(Handle h, char* b, std::uint32_t s, std::uint32_t* c) override {
    ++reads;
    return host_.Read(h, b, s, c);
  }
  bool Write(Handle h, const char* d, std::uint32_t s, std::uint32_t* c) override {
    if (h != kConsole) {
      ++writes;
      return host_.Write(h, d, s, c);
    }
    console_.append(d, s);
    *c = s;
    return true;
  }
  bool Close(Handle h) override { return h == kConsole || host_.Close(h); }
  std::uint32_t LastError() override { return host_.LastError(); }
  bool DirExists(const std::string& n) override { return host_.DirExists(n); }
  bool MkDir(const std::string& n) override { return host_.MkDir(n); }
  bool SameFile(const std::string& a, const std::string& b) override {
    return host_.SameFile(a, b);
  }
  Handle FindFirst(const std::string& p, std::string* n) override { return host_.FindFirst(p, n); }
  bool FindNext(Handle h, std::string* n) override { return host_.FindNext(h, n); }
  void FindClose(Handle h) override { host_.FindClose(h); }
  std::size_t SystemErrorText(std::uint32_t c, char* b, std::size_t n) override {
    return host_.SystemErrorText(c, b, n);
  }
  bool NamesEqual(std::string_view a, std::string_view b) override {
    return host_.NamesEqual(a, b);
  }
  std::optional<std::string> NameKey(std::string_view n) override { return host_.NameKey(n); }
  std::size_t ProgramPath(char* buffer, std::size_t capacity) override {
    std::string path = std::string("zoknit-test") + host_.Rules().separator + "zoknit";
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
  const HostRules& Rules() override { return host_.Rules(); }

 private:
  static constexpr Handle kConsole = 0x7ffff00;
  Platform& host_ = NativePlatform();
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
  ConsoleOut.Bind("");  // the console keeps its mode and handle from a run before
  int status;
  {
    ScopedPlatform guard(&host);
    status = RunProgram();
  }
  ConsoleOut.Bind("");
  return HostRun{status, host.Console(), host.reads, host.writes};
}

}  // namespace zoknit

#endif  // ZOKNIT_TESTS_CAPTURED_HOST_H_
