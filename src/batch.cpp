#include "batch.h"

#include <string>
#include <string_view>
#include <unordered_map>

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

// The identities of the include names asked in this run, each asked once: a file that the run
// has found keeps its identity for the run (an output file is written in place).
std::unordered_map<std::string, FileIdentity> Identities;

// The include read for this page that the output file is under another name (a hard or
// symbolic link to it): writing the page would replace the include's text. Empty when there is
// none; only an output file that exists as a regular file can be one.
std::string_view IncludeAtOutput() {
  Platform& sys = Sys();
  FileIdentity out;
  if (Visited.Count() < 2 || sys.GetFileKind(OutFile) != FileKind::kFile ||
      !sys.NameIdentity(OutFile, &out)) {
    return {};
  }
  std::string name;
  for (std::size_t i = 1; i < Visited.Count(); ++i) {  // 0 is the page, which IsInputFile asks
    name.assign(Visited.Get(i));
    auto known = Identities.find(name);
    if (known == Identities.end()) {
      FileIdentity id;
      // A device (Windows) is no file to write over, and it is not opened again.
      if (IsDeviceName(name, sys.Rules()) || !sys.NameIdentity(name, &id)) continue;
      known = Identities.emplace(name, id).first;
    }
    if (known->second == out) return Visited.Get(i);
  }
  return {};
}

void ReleaseLists() {
  Lines.Free();
  Visited.Free();
  Identities = std::unordered_map<std::string, FileIdentity>();
}

}  // namespace

void RunBatch() {
  Platform& sys = Sys();
  Lines.Clear();
  Visited.Clear();
  Identities.clear();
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
      std::string_view input = IsInputFile(OutFile, InFile) ? InFile : IncludeAtOutput();
      if (input.empty()) {
        WriteLines();
        AddRunDepfilePage(OutFile, Visited);
      } else {
        ConsoleOut.WriteLine({"*** ERROR ***: Output file same as input file: ", input});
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
