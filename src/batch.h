// The batch: every entry matching RootHtmlFile, expanded and written to OutPath.
#ifndef ZOKNIT_BATCH_H_
#define ZOKNIT_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "string_list.h"
#include "textio.h"

namespace zoknit {

/// A directory search that could not start, with the system's error code.
class EWin32Error : public Exception {
 public:
  EWin32Error(std::string_view message, std::uint32_t code, const void* raise_site);
  std::uint32_t Code() const { return code_; }

 private:
  std::uint32_t code_;
};

/// The expanded lines of the current root file.
extern TStringList Lines;
extern std::string InFile;
extern std::string OutFile;
/// The output text file, bound and opened anew for each root file written.
extern TTextFile OutputFile;

/// Capacity SystemErrorText needs.
constexpr std::size_t kSystemTextCapacity = 256;

/// The system's text for a code with trailing bytes <= 32 and "." removed; empty when the
/// system has none or it exceeds 255 bytes. `buffer` holds kSystemTextCapacity bytes.
std::string_view SystemErrorText(std::uint32_t code, char* buffer);

/// Raises EWin32Error for the system's last error code; call it right after the failed call.
[[noreturn]] void RaiseSystemError();

/// Expands and writes every match of RootHtmlFile.
void RunBatch();

}  // namespace zoknit

#endif  // ZOKNIT_BATCH_H_
