// One file read as zoknit reads it, once, in large blocks and without holding it: its lines
// by zoknit's line model, the directive it expands in each line, and what the author may not
// have meant (directives left as text, line breaks that show, a byte 26).
#ifndef ZOKNIT_CHECK_SCAN_H_
#define ZOKNIT_CHECK_SCAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "check/finding.h"

namespace zoknit {

class Platform;

/// An include directive that zoknit expands: its name as written and its editor place.
struct IncludeDirective {
  std::string name;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

/// What a file is to zoknit.
struct FileScan {
  std::int32_t open_code = 0;   ///< the failure code of the open; 0 when it opens
  std::int32_t read_code = 0;   ///< the failure code of a read; 0 when the data ends well
  bool read = false;            ///< the content was scanned (not only opened)
  bool bom = false;             ///< the data begins with a UTF-8 byte order mark
  bool device = false;          ///< Windows: the name is a device's, which is never opened
  std::uint64_t lines = 0;      ///< the lines zoknit reads from it
  std::uint64_t plain_bytes = 0;  ///< the bytes of its lines without a directive, line ends aside
  std::vector<IncludeDirective> directives;  ///< one per line at most, in order
  std::uint64_t openings = 0;   ///< every directive opening, expanded or left as text
};

/// Opens the file as zoknit does; with `read`, reads it through and adds its findings, the
/// places counted as an editor counts them (lines at LF, CR LF and CR; columns by character).
FileScan ScanFile(const std::string& name, bool read, Findings& findings);
/// As ScanFile, through `sys` instead of the current platform: threads may scan at once, each
/// with a platform and findings of its own where those keep state.
FileScan ScanFile(Platform& sys, const std::string& name, bool read, Findings& findings);
/// As ScanFile reading, for what the file includes alone: its lines, directives and openings,
/// no findings, the markup not followed (the other fields as ScanFile gives them).
FileScan ScanDirectives(Platform& sys, const std::string& name);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_SCAN_H_
