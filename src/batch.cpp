#include "batch.h"

#include <string>

#include "dependency_file.h"
#include "errors.h"
#include "expand.h"
#include "host_rules.h"
#include "platform/platform.h"
#include "settings.h"
#include "textio.h"

namespace zoknit {

TStringList Lines;

bool IsInputFile(const std::string& out_file, const std::string& in_file) {
  return EqualsIgnoringAsciiCase(out_file, in_file) || Sys().SameFile(out_file, in_file);
}

namespace {

std::string InFile;
std::string OutFile;
// The output text file, bound and opened anew for each root file written.
TTextFile OutputFile;

void WriteLines() {
  OutputFile.Bind(OutFile);
  OutputFile.OpenWrite();
  try {
    OutputFile.WriteText(Lines.Text());
  } catch (...) {
    // What reached the file stays in it; a failing close replaces the error in flight.
    OutputFile.CloseText();
    throw;
  }
  OutputFile.CloseText();
}

void ReleaseLists() {
  Lines.Free();
  Visited.Free();
}

}  // namespace

void RunBatch() {
  Platform& sys = Sys();
  Lines.Clear();
  Visited.Clear();
  Depth = 0;
  std::string entry;
  Handle search = sys.FindFirst(RootHtmlFile, &entry);
  if (search == kInvalidHandle) {
    try {
      RaiseSystemError();
    } catch (...) {
      ReleaseLists();
      throw;
    }
  }
  try {
    do {
      // A name that the host hands back or opens as another one (a Linux name with "\" or ":"
      // or a final dot seen through Wine, one outside the code page) would lead to another file
      // than the one found: refused before anything of it is used.
      if (HostRewrite(entry, sys.Rules()) != NameRewrite::kNone) RaiseInOutError(kInvalidName);
      InFile = InPath + entry;
      ProcessFile(InFile, Lines);
      OutFile = OutPath + NamePart(InFile, sys.Rules());
      if (!IsInputFile(OutFile, InFile)) {
        WriteLines();
        AddRunDepfilePage(OutFile, Visited);
      } else {
        ConsoleOut.WriteLine({"*** ERROR ***: Output file same as input file: ", InFile});
        ConsoleOut.WriteLine("");
      }
      Lines.Clear();
      Visited.Clear();
    } while (sys.FindNext(search, &entry));
  } catch (...) {
    sys.FindClose(search);
    ReleaseLists();
    throw;
  }
  sys.FindClose(search);
  ReleaseLists();
}

}  // namespace zoknit
