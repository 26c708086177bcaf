// The include expander: a file turned into its output lines, includes expanded to any depth.
#ifndef ZOKNIT_EXPAND_H_
#define ZOKNIT_EXPAND_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "string_list.h"

namespace zoknit {

/// The opening of the include directive, the double quote included.
constexpr std::string_view kDirectiveOpening = "<!--#include file=\"";
constexpr std::string_view kDirectiveEnd = "-->";

/// The names whose expansion has begun within the current root file.
extern TStringList Visited;
/// The number of expansions under way that have opened their file.
extern std::int32_t Depth;

/// Where a line holds an include directive: the text before it, the name, the text after it.
struct Directive {
  std::string_view before;
  std::string_view name;
  std::string_view after;
};

/// Finds the first directive of a line; false when it has none.
///   a<!--#include file="x.inc" -->b  => before "a", name "x.inc", after "b"
///   <!--#include file="x.inc"b       => name "x.inc", after "b"   (no "-->": all after the quote)
///   <!--#include file="x.inc         => name "", after ""         (no closing quote)
bool FindDirective(std::string_view line, Directive* directive);

/// Appends the expanded lines of the file `name` to `lines`, tracing on the console.
void ProcessFile(const std::string& name, TStringList& lines);

}  // namespace zoknit

#endif  // ZOKNIT_EXPAND_H_
