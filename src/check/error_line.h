// zoknit-check's own error lines on standard error, and the system's text for a failure code.
#ifndef ZOKNIT_CHECK_ERROR_LINE_H_
#define ZOKNIT_CHECK_ERROR_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zoknit {

/// The text of a failure code as zoknit prints it: 2 => "File not found".
std::string CodeText(std::uint32_t code);

/// Prints "zoknit-check: TEXT" and a line end on standard error; it allocates nothing, so that
/// it can say that memory ran out.
void PrintErrorLine(std::string_view text);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_ERROR_LINE_H_
