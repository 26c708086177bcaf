/*
 * Matches file names against wildcard patterns and puts them in search order, with one ASCII
 * folding helper behind the letter comparisons so that matching, equality and order agree on case.
 */
#include "platform/pattern.h"

#include <algorithm>
#include <cstddef>

namespace zoknit {

namespace {

unsigned char FoldAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

int Rank(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  return 2;
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return upper;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // Without this case the dot would be literal and README would not match.
  if (pattern == "*.*") return true;
  // Greedy match with one back-track point: the last "*" seen and where its run ended.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || FoldAscii(static_cast<unsigned char>(pattern[p])) ==
                                         FoldAscii(static_cast<unsigned char>(name[n])))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more byte and matching resumes after it: for *.htm
      // and a.b.htm, n restarts at 1, 2, then 3, where .htm fits.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool SearchOrderLess(std::string_view a, std::string_view b) {
  int ra = Rank(a), rb = Rank(b);
  if (ra != rb) return ra < rb;
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
    unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
    // Folding to upper case puts _ (95) after every letter, as Z is 90.
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names equal but for case get here: A.htm (65) goes before a.htm (97), so the sorted order does
  // not depend on the order of the input.
  return a < b;
}

}  // namespace zoknit
