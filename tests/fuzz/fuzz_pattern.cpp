// The name-pattern matcher against a dynamic-programming model, and the search order as a
// strict total order.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "host_rules.h"

namespace zoknit {
namespace {

// Only a to z fold; every other byte must match exactly.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// match[i][j]: pattern[i..] matches name[j..].
bool ModelMatch(const std::string& pattern, const std::string& name) {
  // This also accepts names without a dot, which the table would reject for the literal dot.
  if (pattern == "*.*") return true;
  const std::size_t p = pattern.size(), n = name.size();
  std::vector<std::vector<char>> match(p + 1, std::vector<char>(n + 1, 0));
  match[p][n] = 1;
  // Both loops run backwards because a cell reads row i + 1 and column j + 1. Column n is included
  // so that a trailing star can match nothing: "a*" on "a" gets match[1][1] from match[2][1].
  for (std::size_t i = p; i-- > 0;) {
    for (std::size_t j = n + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        // The star ends here, or takes name[j] and stays in force.
        match[i][j] = match[i + 1][j] || (j < n && match[i][j + 1]);
      } else if (j < n && (pattern[i] == '?' || Fold(pattern[i]) == Fold(name[j]))) {
        match[i][j] = match[i + 1][j + 1];
      }
    }
  }
  return match[0][0] != 0;
}

}  // namespace

void FuzzTarget(FuzzInput& in) {
  std::string pattern = in.Bytes(200);
  std::string name = in.Bytes(200);
  std::string third = in.Rest();
  FUZZ_CHECK(MatchesPattern(pattern, name) == ModelMatch(pattern, name));
  // This holds even for a name containing * or ?, since each can match itself.
  FUZZ_CHECK(MatchesPattern(name, name));
  FUZZ_CHECK(MatchesPattern("*", name));
  FUZZ_CHECK(MatchesPattern(UpperAscii(name), name));

  FUZZ_CHECK(EqualsIgnoringAsciiCase(pattern, name) == (UpperAscii(pattern) == UpperAscii(name)));

  // A strict total order: irreflexive, one of two ways for different names, transitive.
  const std::string* s[] = {&pattern, &name, &third};
  for (const std::string* a : s) {
    FUZZ_CHECK(!SearchOrderLess(*a, *a));
    for (const std::string* b : s) {
      // Names that differ only in case must be ordered too.
      if (*a != *b) FUZZ_CHECK(SearchOrderLess(*a, *b) != SearchOrderLess(*b, *a));
      for (const std::string* c : s) {
        if (SearchOrderLess(*a, *b) && SearchOrderLess(*b, *c)) {
          FUZZ_CHECK(SearchOrderLess(*a, *c));
        }
      }
    }
  }
  // An empty name passes this test, so both must sort before it as well.
  if (name != "." && name != "..") {
    FUZZ_CHECK(SearchOrderLess(".", name) && SearchOrderLess("..", name));
  }
}

}  // namespace zoknit
