/*
 * Looks up a failure code's message and prints error lines, bounded by length since a string_view
 * needs no closing NUL.
 */
#include "check/error_line.h"

#include <cstdio>

#include "errors.h"

namespace zoknit {

std::string CodeText(std::uint32_t code) {
  char buffer[32];
  return std::string(InOutMessage(static_cast<std::int32_t>(code), buffer));
}

void PrintErrorLine(std::string_view text) {
  std::fprintf(stderr, "zoknit-check: %.*s\n", static_cast<int>(text.size()), text.data());
}

}  // namespace zoknit
