// Name patterns and the order of a directory search, as plain code for the POSIX search and
// the tests.
#ifndef ZOKNIT_PLATFORM_PATTERN_H_
#define ZOKNIT_PLATFORM_PATTERN_H_

#include <string>
#include <string_view>

namespace zoknit {

/// ASCII a-z to A-Z; every other byte unchanged.
std::string UpperAscii(std::string_view text);

/// True when the names are equal with ASCII letters compared without regard to case.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

/// Whether `name` matches `pattern`:
///   "*" any run of bytes (empty and dots too), "?" exactly one byte,
///   ASCII letters without regard to case, every other byte exactly, "*.*" every name.
///   "*.HTM" ~ "a.htm" => true;  "?.htm" ~ "ab.htm" => false;  "*.*" ~ "README" => true
bool MatchesPattern(std::string_view pattern, std::string_view name);

/// The order the search returns entries: "." first, then "..", then by bytes with a-z
/// upper-cased, ties by the raw bytes.
bool SearchOrderLess(std::string_view a, std::string_view b);

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_PATTERN_H_
