#include "batch.h"

#include <cstdio>

#include "cmdline.h"
#include "expand.h"
#include "main.h"
#include "platform/pattern.h"
#include "platform/platform.h"

namespace zoknit {

TStringList Lines;
std::string InFile;
std::string OutFile;
TTextFile OutputFile;

EWin32Error::EWin32Error(std::string_view message, std::uint32_t code, const void* raise_site)
    : Exception("EWin32Error", message, raise_site), code_(code) {}

std::string_view SystemErrorText(std::uint32_t code, char* buffer) {
  std::size_t length = Sys().SystemErrorText(code, buffer, kSystemTextCapacity);
  while (length > 0) {
    unsigned char last = static_cast<unsigned char>(buffer[length - 1]);
    if (last > 32 && last != '.') break;
    --length;
  }
  return std::string_view(buffer, length);
}

// Not inlined, so that the return address is the site of the failed search.
__attribute__((noinline)) void RaiseSystemError() {
  std::uint32_t code = Sys().LastError();
  char message[Exception::kMessageCapacity];
  int length;
  if (code != 0) {
    char text[kSystemTextCapacity];
    std::string_view trimmed = SystemErrorText(code, text);
    length = std::snprintf(message, sizeof message, "Win32 Error.  Code: %d.\n%.*s",
                           static_cast<int>(static_cast<std::int32_t>(code)),
                           static_cast<int>(trimmed.size()), trimmed.data());
  } else {
    length = std::snprintf(message, sizeof message, "A Win32 API function failed");
  }
  throw EWin32Error(std::string_view(message, static_cast<std::size_t>(length)), code,
                    __builtin_return_address(0));
}

namespace {

// The output file counts as the input file when the names agree but for the case of a-z, or
// when the output file exists and is the input file under another name.
bool IsInputFile(const std::string& out_file, const std::string& in_file) {
  return EqualsIgnoringAsciiCase(out_file, in_file) || Sys().SameFile(out_file, in_file);
}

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
      InFile = InPath + entry;
      ProcessFile(InFile, Lines);
      OutFile = OutPath + NamePart(InFile, sys.Rules());
      if (!IsInputFile(OutFile, InFile)) {
        WriteLines();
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
