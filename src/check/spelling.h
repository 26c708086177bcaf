// Directives that zoknit leaves as text: other kinds, other spellings of the include.
#ifndef ZOKNIT_CHECK_SPELLING_H_
#define ZOKNIT_CHECK_SPELLING_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "check/finding.h"

namespace zoknit {

/// How many bytes after "<!--" the classification looks at.
constexpr std::size_t kSpellingWindow = 64;

/// What a comment is, for a directive that zoknit does not expand.
struct Spelling {
  std::optional<FindingId> id;  ///< none: no directive, or zoknit's own include
  std::string message;
  std::string note;  ///< what to do
};

/// Classifies the bytes after a "<!--" (at most kSpellingWindow of them):
///   #include file="a"   => none (zoknit's own)        #echo var="x"   => unknown-directive
///   #include virtual="a" => virtual-include           " #include file=" => include-spelling
///   #INCLUDE file="a"    => include-spelling           " just a comment" => none
Spelling ClassifyComment(std::string_view after_opening);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_SPELLING_H_
