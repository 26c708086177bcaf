#include "main.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch.h"
#include "cmdline.h"
#include "dependency_file.h"
#include "errors.h"
#include "expand.h"
#include "platform/platform.h"
#include "report.h"
#include "settings.h"
#include "textio.h"

namespace zoknit {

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

constexpr std::string_view kFastIoLine = "ZOKNIT_FAST=1: disk files in blocks of up to 64 KB";

// Creates one directory; raises EInOutError with the system's code when that fails.
void MkDir(const std::string& name) {
  Platform& sys = Sys();
  if (!sys.MkDir(name)) InOutResult = static_cast<std::int32_t>(sys.LastError());
  RaiseIfPending();
}

// The main block: banner, arguments, run settings, output directory, then the batch.
void RunMain() {
  for (std::string_view line : kBanner) ConsoleOut.WriteLine(line);

  Platform& sys = Sys();
  SetSwitches(ParseSwitches(ProgramArguments(), sys.Rules()));
  SettleFastIo();
  if (RootHtmlFile.empty()) {
    for (std::string_view line : kUsage) ConsoleOut.WriteLine(line);
    return;
  }
  SettleDepfile();

  SettleInPath();
  if (Debug) ConsoleOut.WriteLine({"InPath=", InPath});
  SettleOutPath();
  if (Debug) ConsoleOut.WriteLine({"OutPath=", OutPath});
  if (Debug && FastIo) ConsoleOut.WriteLine(kFastIoLine);

  if (!sys.DirExists(OutPath)) {
    if (Debug) ConsoleOut.WriteLine({"calling MkDir(", OutPath, ")"});
    MkDir(OutPath);
    if (Debug) ConsoleOut.WriteLine("MkDir(OutPath)");
  }

  RunBatch();
}

}  // namespace

int RunProgram() {
  const EOutOfMemory& out_of_memory = OutOfMemory();
  ResetRun();
  MemoryReserve reserve;
  // Without even the reserve no error could be raised: the run ends here, with its report.
  if (!reserve.Held()) return FailureEnd(out_of_memory);
  try {
    RunMain();
  } catch (const Exception& error) {
    return FailureEnd(error);
  } catch (const std::bad_alloc&) {
    return FailureEnd(out_of_memory);
  } catch (const std::length_error&) {
    return FailureEnd(out_of_memory);
  }
  // The run's depfile comes after its console output and leaves it and the status as they are:
  // a depfile that can't be written says so on standard error.
  int status = NormalEnd();
  WriteRunDepfile();
  return status;
}

void ResetRun() {
  ConsoleOut.Bind("");  // opened by the first console line
  InOutResult = 0;
  ResetSettings();
  Lines.Free();
  Visited.Free();
  Depth = 0;
  ResetRunDepfile();
}

}  // namespace zoknit
