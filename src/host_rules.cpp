#include "host_rules.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace zoknit {

// The superscripts of code page 1252; the Windows platform puts in those of its own.
const HostRules kWindowsRules = {true, '\\', "zoknit\\", nullptr, true, {"\xB9", "\xB2", "\xB3"}};
const HostRules kPosixRules = {false, '/', "zoknit-out/", nullptr, false, {}};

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

bool IsSeparator(char c, const HostRules& rules) {
  return c == '/' || (rules.windows && c == '\\');
}

// The length of the name's root: POSIX its leading "/"s; Windows a drive "c:", then any
// leading separators.
std::size_t RootLength(std::string_view name, const HostRules& rules) {
  std::size_t i = 0;
  if (rules.windows && name.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(name[0])) &&
      name[1] == ':') {
    i = 2;
  }
  while (i < name.size() && IsSeparator(name[i], rules)) ++i;
  return i;
}

// The parts of a name after its root, each with whether a separator follows it.
struct PathPart {
  std::string_view text;
  bool separated;
};
std::vector<PathPart> SplitParts(std::string_view name, std::size_t root_length,
                                 const HostRules& rules) {
  std::vector<PathPart> parts;
  std::size_t i = root_length;
  while (i < name.size()) {
    std::size_t start = i;
    while (i < name.size() && !IsSeparator(name[i], rules)) {
      // The second byte of a double-byte character is never a separator.
      if (rules.is_lead_byte != nullptr &&
          rules.is_lead_byte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
        ++i;
      }
      ++i;
    }
    PathPart part{name.substr(start, i - start), i < name.size()};
    while (i < name.size() && IsSeparator(name[i], rules)) ++i;
    parts.push_back(part);
  }
  return parts;
}

// The root with its separators made one host separator: "c:/" => "c:\", "//" => "/".
std::string NormalRoot(std::string_view root, const HostRules& rules) {
  // Windows: two separators or more without a drive begin a UNC name, "\\server\share".
  if (rules.windows && root.size() >= 2 && IsSeparator(root[0], rules) &&
      IsSeparator(root[1], rules)) {
    return std::string(2, rules.separator);
  }
  std::string normal;
  for (char c : root) {
    if (!IsSeparator(c, rules)) {
      normal += c;
    } else if (normal.empty() || normal.back() != rules.separator) {
      normal += rules.separator;
    }
  }
  return normal;
}

// The root followed by the parts, one separator between each two.
std::string JoinParts(const std::string& root, const std::vector<std::string_view>& parts,
                      const HostRules& rules) {
  std::string joined = root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k != 0) joined += rules.separator;
    joined += parts[k];
  }
  return joined;
}

// How Windows makes a whole path of a joined name that was not whole (GetFullPathName): as
// well as "." and "..", a part before a separator loses one final ".", a final "." or ".."
// part leaves no separator behind, and a name not ending in a separator loses its final dots
// and spaces. "C:\a.\b" => "C:\a\b"  "C:\a\." => "C:\a"  "C:\a\b. " => "C:\a\b"
std::string WindowsFullPath(std::string_view joined, const HostRules& rules) {
  std::size_t root_length = RootLength(joined, rules);
  std::string root = NormalRoot(joined.substr(0, root_length), rules);
  std::vector<std::string_view> kept;
  bool ends_in_separator = false;
  for (PathPart part : SplitParts(joined, root_length, rules)) {
    ends_in_separator = part.separated;
    if (part.text == ".") continue;
    if (part.text == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    if (part.separated && part.text.back() == '.') part.text.remove_suffix(1);
    kept.push_back(part.text);
  }
  std::string whole = JoinParts(root, kept, rules);
  if (ends_in_separator && !kept.empty()) {
    whole += rules.separator;
  } else {
    while (whole.size() > root.size() && (whole.back() == '.' || whole.back() == ' ')) {
      whole.pop_back();
    }
  }
  return whole;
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

bool IsRelative(std::string_view name, const HostRules& rules) {
  if (name.empty()) return false;
  if (rules.windows) {
    return name[0] != '\\' && name[0] != '/' && name.find(':') == std::string_view::npos;
  }
  return name[0] != '/';
}

// The name without its leading "./" parts when what is left is normal already: relative or
// under POSIX's one "/", in the host's own separator, no empty, "." or ".." part; the names a
// build asks about most, told apart in one look. Empty when it needs the whole treatment.
std::string_view NormalTail(std::string_view name, const HostRules& rules) {
  if (rules.is_lead_byte != nullptr) return {};  // a trail byte may look like a separator
  const char separator = rules.separator;
  while (name.size() > 2 && name[0] == '.' && name[1] == separator) name.remove_prefix(2);
  const bool rooted = !rules.windows && name.size() > 1 && name[0] == '/' && name[1] != '/';
  const std::size_t first = rooted ? 1 : 0;
  std::size_t start = first;  // of the part being looked at
  for (std::size_t i = first; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : separator;
    if (c != separator) {
      if (IsSeparator(c, rules) || (rules.windows && c == ':')) return {};
      continue;
    }
    const std::string_view part = name.substr(start, i - start);
    // An empty part only at the end, after a name: "a/" stays "a/".
    if (part.empty() ? i != name.size() || i == first : part == "." || part == "..") return {};
    start = i + 1;
  }
  return name;
}

std::string NormalPath(std::string_view name, const HostRules& rules) {
  if (name.empty()) return std::string();
  if (std::string_view tail = NormalTail(name, rules); !tail.empty()) return std::string(tail);
  std::size_t root_length = RootLength(name, rules);
  std::string root = NormalRoot(name.substr(0, root_length), rules);
  bool root_directory = !root.empty() && root.back() == rules.separator;
  std::vector<std::string_view> kept;
  bool trailing = false;  // the result ends in a separator
  for (const PathPart& part : SplitParts(name, root_length, rules)) {
    if (part.text == ".") {
      trailing = true;
    } else if (part.text != "..") {
      kept.push_back(part.text);
      trailing = part.separated;
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
      trailing = true;
    } else if (!root_directory) {
      kept.push_back(part.text);  // a path ending in ".." takes no separator after it
    }
  }
  std::string normal = JoinParts(root, kept, rules);
  if (trailing && !kept.empty() && kept.back() != "..") normal += rules.separator;
  return normal.empty() ? std::string(".") : normal;
}

std::string WholePath(std::string_view name, std::string_view current, const HostRules& rules) {
  std::size_t root_length = RootLength(name, rules);
  if (!rules.windows) {
    if (root_length != 0) return NormalPath(name, rules);
    std::string whole(current);
    if (whole.empty() || whole.back() != '/') whole += '/';
    return NormalPath(whole + std::string(name), rules);
  }
  bool drive = root_length >= 2 && name[1] == ':';
  if (drive && root_length > 2) return NormalPath(name, rules);  // "c:\x": whole already
  if (!drive && root_length >= 2) return NormalPath(name, rules);  // a UNC name: whole already
  std::string_view current_drive =
      current.substr(0, current.size() >= 2 && current[1] == ':' ? 2 : 0);
  std::string joined;
  if (root_length != 0 && !drive) {
    joined = std::string(current_drive) + '\\' + std::string(name.substr(root_length));
  } else if (drive && !EqualsIgnoringAsciiCase(name.substr(0, 2), current_drive)) {
    joined = std::string(name.substr(0, 2)) + '\\' + std::string(name.substr(2));
  } else {
    std::string_view rest = name.substr(drive ? 2 : 0);
    joined = rest.empty() ? std::string(current) : std::string(current) + '\\' + std::string(rest);
  }
  return NormalPath(WindowsFullPath(joined, rules), rules);
}

std::string ForwardSlashes(std::string_view name, const HostRules& rules) {
  std::string slashed(name);
  if (!rules.windows) return slashed;
  for (std::size_t i = 0; i < slashed.size(); ++i) {
    auto c = static_cast<unsigned char>(slashed[i]);
    if (rules.is_lead_byte != nullptr && rules.is_lead_byte(c)) {
      ++i;  // a trail byte may be 0x5C, and is no separator
    } else if (c == '\\') {
      slashed[i] = '/';
    }
  }
  return slashed;
}

NameRewrite HostRewrite(std::string_view name, const HostRules& rules) {
  if (HoldsSeparator(name, rules)) return NameRewrite::kSeparator;
  if (!rules.windows) return NameRewrite::kNone;
  // "?" is never a DBCS trail byte (those start at 0x40), nor part of any Windows name.
  if (name.find('?') != std::string_view::npos) return NameRewrite::kNotInCodePage;
  if (name == "." || name == ".." || name.empty()) return NameRewrite::kNone;
  if (IsDeviceName(name, rules)) return NameRewrite::kDevice;
  return name.back() == '.' || name.back() == ' ' ? NameRewrite::kFinalDotOrBlank
                                                  : NameRewrite::kNone;
}

bool IsDeviceName(std::string_view name, const HostRules& rules) {
  if (!rules.windows) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (rules.is_lead_byte != nullptr && rules.is_lead_byte(static_cast<unsigned char>(c)) &&
        i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || c == '/' || c == ':') start = i + 1;
  }
  std::string_view stem = name.substr(start);
  stem = stem.substr(0, stem.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  if (stem.size() < 3) return false;
  std::string head = UpperAscii(stem.substr(0, 3));
  std::string_view rest = stem.substr(3);
  if (rest.empty()) return head == "CON" || head == "PRN" || head == "AUX" || head == "NUL";
  if (head != "COM" && head != "LPT") return false;
  if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
  return std::any_of(std::begin(rules.superscripts), std::end(rules.superscripts),
                     [&](std::string_view digit) { return !digit.empty() && rest == digit; });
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

namespace {

// The text with ASCII letters in one case; on Windows a DBCS character's trail byte, which may
// be a letter's byte, stays as it is.
std::string FoldName(std::string_view text, const HostRules& rules) {
  std::string folded(text);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    auto c = static_cast<unsigned char>(folded[i]);
    if (rules.windows && rules.is_lead_byte != nullptr && rules.is_lead_byte(c)) {
      ++i;
      continue;
    }
    folded[i] = static_cast<char>(FoldAscii(c));
  }
  return folded;
}

// The whole POSIX path with its ".." steps kept: "/s" + "./x//../a" => "/s/x/../a"; a
// relative name stays relative without a current folder. `name` is not empty.
std::string WholeKeepingDotDot(std::string_view name, std::string_view current) {
  std::string whole = name[0] == '/' || current.empty()
                          ? std::string(name)
                          : std::string(current) + '/' + std::string(name);
  std::string key = whole[0] == '/' ? "/" : "";
  for (std::size_t start = 0; start <= whole.size();) {
    std::size_t end = std::min(whole.find('/', start), whole.size());
    std::string_view part = std::string_view(whole).substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    start = end + 1;
  }
  if (name.back() == '/' && key.back() != '/') key += '/';
  return key;
}

}  // namespace

std::string SameNameKey(std::string_view name, const HostRules& rules) {
  return FoldName(name, rules);
}

std::string SameFileKey(std::string_view name, std::string_view current, const FileIdentity* id,
                        const HostRules& rules, DotDot dots) {
  if (id != nullptr) {
    // A NUL begins it: no name holds one.
    std::string key(1, '\0');
    for (std::uint64_t part : {id->volume, id->high, id->low}) {
      key += ':' + std::to_string(part);
    }
    return key;
  }
  if (name.empty()) return std::string();
  if (!rules.windows && dots == DotDot::kKeep) return WholeKeepingDotDot(name, current);
  std::string whole = current.empty() && IsRelative(name, rules) ? NormalPath(name, rules)
                                                                 : WholePath(name, current, rules);
  return rules.windows ? FoldName(whole, rules) : whole;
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
