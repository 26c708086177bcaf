#include "main.h"

#include <string_view>

#include "batch.h"
#include "cmdline.h"
#include "platform/platform.h"
#include "textio.h"

namespace zoknit {

std::string RootHtmlFile;
std::string InPath;
std::string OutPath;
bool Verbose = false;
bool Debug = false;

namespace {

#if defined(__clang__)
#define ZOKNIT_COMPILER "Clang " __clang_version__
#elif defined(__GNUC__)
#define ZOKNIT_COMPILER "GCC " __VERSION__
#else
#define ZOKNIT_COMPILER "an unknown compiler"
#endif

constexpr std::string_view kBanner[] = {
    "zoKNIT by Tarnwick.   Version 0.1   Build 9   2/23/2000",
    "Static Server Side Include pre-processor",
    "http://www.tarnwick.example/zoknit/",
    "mailto:zoknit@tarnwick.example",
    "",
    "zoKNIT is free to use. Its maker provides it as it is, without warranty of any kind,",
    "and takes no responsibility for any harm that it may cause.",
    "",
    "Built with " ZOKNIT_COMPILER,
    "",
};

constexpr std::string_view kUsage[] = {
    "Usage: zoknit [RootHtmlFile] (-[Switch][SwitchParam])",
    "   ex: zoknit index.html",
    "   ex: zoknit c:\\website\\*.htm* -oc:\\website\\output -v",
    "",
    "-o[Dir]  Output directory. Default is .\\out. Cannot be same as input",
    "         directory.",
    "-v       Verbose output",
    "-d       Debug output",
    "",
    "zoKNIT is a pre-processor for html files that performs a subset of",
    "SSI (Server Side Include) commands. Enter a file name or file name",
    "pattern and zoKNIT will produce new files in the output directory",
};

std::vector<std::string> Arguments(Platform& sys) {
  CommandLine line = sys.ReadCommandLine();
  return line.whole ? SplitCommandLine(line.line) : std::move(line.args);
}

std::string ProgramDirectory(Platform& sys) {
  char path[261];
  std::size_t length = sys.ProgramPath(path, sizeof path);
  return DirectoryPart(std::string_view(path, length), sys.Rules());
}

}  // namespace

bool DirExists(const std::string& name) { return Sys().DirExists(name); }

void MkDir(const std::string& name) {
  Platform& sys = Sys();
  if (!sys.MkDir(name)) InOutResult = static_cast<std::int32_t>(sys.LastError());
  Check();
}

void RunMain() {
  for (std::string_view line : kBanner) ConsoleOut.WriteLine(line);

  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  Switches switches = ParseSwitches(Arguments(sys), rules);
  RootHtmlFile = switches.root;
  Verbose = switches.verbose;
  Debug = switches.debug;
  OutPath = switches.out_path;
  if (RootHtmlFile.empty()) {
    for (std::string_view line : kUsage) ConsoleOut.WriteLine(line);
    return;
  }

  // A bare name or pattern is looked for in the program's directory, not the current one.
  InPath = DirectoryPart(RootHtmlFile, rules);
  if (InPath.empty()) {
    InPath = ProgramDirectory(sys);
    RootHtmlFile = InPath + RootHtmlFile;
  }
  if (Debug) ConsoleOut.WriteLine({"InPath=", InPath});

  if (OutPath.empty()) OutPath = ProgramDirectory(sys) + rules.default_out;
  if (Debug) ConsoleOut.WriteLine({"OutPath=", OutPath});

  if (!DirExists(OutPath)) {
    if (Debug) ConsoleOut.WriteLine({"calling MkDir(", OutPath, ")"});
    MkDir(OutPath);
    if (Debug) ConsoleOut.WriteLine("MkDir(OutPath)");
  }

  RunBatch();
}

}  // namespace zoknit
