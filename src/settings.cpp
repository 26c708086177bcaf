#include "settings.h"

#include <string_view>

#include "errors.h"
#include "platform/platform.h"

namespace zoknit {

std::string RootHtmlFile;
std::string InPath;
std::string OutPath;
bool Verbose = false;
bool Debug = false;
bool FastIo = false;
std::string DepfileName;

namespace {

// The directory part of the program's own path, however long the path is. A path that the
// system can't give fails the run with its code: an empty directory would be the current one.
std::string ProgramDirectory() {
  Platform& sys = Sys();
  std::string path(260, '\0');
  for (;;) {
    std::size_t length = sys.ProgramPath(&path[0], path.size());
    if (length == 0) RaiseInOutError(static_cast<std::int32_t>(sys.LastError()));
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return DirectoryPart(path, sys.Rules());
}

}  // namespace

std::vector<std::string> ProgramArguments() {
  CommandLine line = Sys().ReadCommandLine();
  return line.whole ? SplitCommandLine(line.line) : std::move(line.args);
}

void SetSwitches(const Switches& switches) {
  RootHtmlFile = switches.root;
  Verbose = switches.verbose;
  Debug = switches.debug;
  OutPath = switches.out_path;
}

void SettleInPath() {
  InPath = DirectoryPart(RootHtmlFile, Sys().Rules());
  if (InPath.empty()) {
    InPath = ProgramDirectory();
    RootHtmlFile = InPath + RootHtmlFile;
  }
}

void SettleOutPath() {
  if (OutPath.empty()) OutPath = ProgramDirectory() + Sys().Rules().default_out;
}

void SettleFastIo() {
  std::string value;
  FastIo = Sys().GetEnvironment("ZOKNIT_FAST", &value) && value == "1";
}

void SettleDepfile() {
  if (!Sys().GetEnvironment("ZOKNIT_DEPFILE", &DepfileName)) DepfileName.clear();
}

void ResetSettings() {
  RootHtmlFile.clear();
  InPath.clear();
  OutPath.clear();
  Verbose = false;
  Debug = false;
  FastIo = false;
  DepfileName.clear();
}

}  // namespace zoknit
