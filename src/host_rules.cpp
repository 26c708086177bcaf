#include "host_rules.h"

#include <algorithm>
#include <cstddef>

namespace zoknit {

const HostRules kWindowsRules = {true, '\\', "zoknit\\", nullptr, true};
const HostRules kPosixRules = {false, '/', "zoknit-out/", nullptr, false};

namespace {

// Index just past the directory part of a name.
std::size_t DirectoryEnd(std::string_view name, const HostRules& rules) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (rules.windows) {
      // The second byte of a double-byte character is never a separator.
      if (rules.is_lead_byte != nullptr && rules.is_lead_byte(static_cast<unsigned char>(c)) &&
          i + 1 < name.size()) {
        ++i;
        continue;
      }
      if (c == '\\' || c == ':') end = i + 1;
    } else if (c == '/') {
      end = i + 1;
    }
  }
  return end;
}

int Rank(std::string_view name) {
  if (name == ".") return 0;
  if (name == "..") return 1;
  return 2;
}

}  // namespace

std::string DirectoryPart(std::string_view name, const HostRules& rules) {
  return std::string(name.substr(0, DirectoryEnd(name, rules)));
}

std::string NamePart(std::string_view name, const HostRules& rules) {
  return std::string(NamePartView(name, rules));
}

std::string_view NamePartView(std::string_view name, const HostRules& rules) {
  return name.substr(DirectoryEnd(name, rules));
}

bool HoldsSeparator(std::string_view name, const HostRules& rules) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (!rules.windows) {
      if (c == '/') return true;
      continue;
    }
    if (rules.is_lead_byte != nullptr && rules.is_lead_byte(static_cast<unsigned char>(c)) &&
        i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/' || c == ':') return true;
  }
  return false;
}

NameRewrite HostRewrite(std::string_view name, const HostRules& rules) {
  if (HoldsSeparator(name, rules)) return NameRewrite::kSeparator;
  if (!rules.windows) return NameRewrite::kNone;
  // "?" is never a DBCS trail byte (those start at 0x40), nor part of any Windows name.
  if (name.find('?') != std::string_view::npos) return NameRewrite::kNotInCodePage;
  if (name == "." || name == ".." || name.empty()) return NameRewrite::kNone;
  return name.back() == '.' || name.back() == ' ' ? NameRewrite::kFinalDotOrBlank
                                                  : NameRewrite::kNone;
}

PatternParts SplitPattern(std::string_view pattern, const HostRules& rules) {
  std::size_t end = DirectoryEnd(pattern, rules);
  return PatternParts{pattern.substr(0, end), pattern.substr(end)};
}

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

std::uint64_t HashKey(std::string_view key, bool fold_ascii) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    if (fold_ascii) c = FoldAscii(c);
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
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
    if (ca != cb) return ca < cb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace zoknit
