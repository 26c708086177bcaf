#include "site/walk.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>

#include "errors.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

// The names of a path or a pattern between its "/" separators.
std::vector<std::string_view> Names(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    names.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) return names;
    start = slash + 1;
  }
}

// Whether the names of a pattern match the names of a path, each "**" any run of names: a
// table of which pattern prefix matches which path prefix, so no pattern costs more than the
// product of the two lengths.
bool NamesMatch(const std::vector<std::string_view>& pattern,
                const std::vector<std::string_view>& path) {
  const std::size_t columns = path.size() + 1;
  std::vector<char> row(columns, 0), next(columns, 0);
  row[0] = 1;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    std::fill(next.begin(), next.end(), 0);
    if (pattern[p] == "**") {
      char reached = 0;
      for (std::size_t n = 0; n < columns; ++n) {
        reached = static_cast<char>(reached | row[n]);
        next[n] = reached;
      }
    } else {
      for (std::size_t n = 0; n < path.size(); ++n) {
        if (row[n] && MatchesPattern(pattern[p], path[n])) next[n + 1] = 1;
      }
    }
    std::swap(row, next);
  }
  return row[path.size()] != 0;
}

bool NameIs(std::string_view name, std::string_view wanted, const HostRules& rules) {
  return rules.windows ? EqualsIgnoringAsciiCase(name, wanted) : name == wanted;
}

// Files that editors leave beside the ones they edit: Vim's swap files and its write test
// "4913", backups ending in "~", Emacs's lock links ".#name".
bool IsEditorLeftover(std::string_view name) {
  return MatchesPattern("*.swp", name) || (!name.empty() && name.back() == '~') ||
         name.rfind(".#", 0) == 0 || name == "4913";
}

// Dot-files and dot-folders stay home (.git/, .env), but for the two a web server reads.
bool IsHidden(std::string_view name, bool folder, const HostRules& rules) {
  if (name.empty() || name[0] != '.') return false;
  if (!folder && NameIs(name, ".htaccess", rules)) return false;
  if (folder && NameIs(name, ".well-known", rules)) return false;
  return true;
}

std::string WithSeparator(std::string name, char separator) {
  if (name.empty() || name.back() != separator) name += separator;
  return name;
}

// True when the folder `inner` is `outer` or lies inside it, both ending in a separator.
bool Within(std::string_view inner, std::string_view outer, const HostRules& rules) {
  if (outer.empty() || inner.size() < outer.size()) return false;
  std::string_view head = inner.substr(0, outer.size());
  return rules.windows ? EqualsIgnoringAsciiCase(head, outer) : head == outer;
}

// The folder as the system reaches it, ending in its separator; empty when it is not there.
std::string RealFolder(const std::string& name, const HostRules& rules) {
  std::string real;
  if (!Sys().RealPath(name, &real)) return std::string();
  return WithSeparator(real, rules.separator);
}

struct Folder {
  std::string rel;   // from the root, ending in "/"; empty for the root
  std::string disk;  // the name the system opens, ending in its separator
  std::string real;  // as the system reaches it, links followed, ending in its separator
};

class Walker {
 public:
  explicit Walker(const SiteDescription& site)
      : site_(site),
        rules_(Sys().Rules()),
        pages_hit_(site.pages.size(), false),
        exclude_hit_(site.exclude.size(), false) {}

  SiteFiles Walk() {
    const std::string real_root = RealFolder(site_.root, rules_);
    if (real_root.empty()) {
      Note("", "the site's folder can't be reached");
      return Finish();
    }
    allowed_.push_back(real_root);
    for (const std::string& folder : site_.include_from) {
      std::string real = RealFolder(folder, rules_);
      if (!real.empty()) allowed_.push_back(std::move(real));
    }
    output_ = RealFolder(site_.output, rules_);
    state_ = RealFolder(site_.state, rules_);
    description_ = NamePart(site_.file, rules_);
    std::vector<Folder> stack = {Folder{"", site_.root, real_root}};
    std::vector<FolderEntry> entries;
    while (!stack.empty()) {
      Folder folder = std::move(stack.back());
      stack.pop_back();
      if (!Sys().ListFolder(folder.disk, &entries)) {
        char buffer[32];
        const auto code = static_cast<std::int32_t>(Sys().LastError());
        Note(folder.rel.substr(0, folder.rel.size() - (folder.rel.empty() ? 0 : 1)),
             "the folder can't be read (" + std::string(InOutMessage(code, buffer)) + ")");
        continue;
      }
      for (FolderEntry& entry : entries) Visit(folder, entry, &stack);
    }
    return Finish();
  }

 private:
  void Visit(const Folder& folder, const FolderEntry& entry, std::vector<Folder>* stack) {
    const std::string rel = folder.rel + entry.name;
    const bool is_folder = entry.kind == FileKind::kDirectory;
    if (HostRewrite(entry.name, rules_) != NameRewrite::kNone) {
      Note(rel, "the system would open it under another name");
      return;
    }
    // Every exclude pattern that names the entry counts as used, also where a rule of its own
    // keeps the entry home (exclude = [".env"]).
    bool excluded = false;
    for (std::size_t i = 0; i < site_.exclude.size(); ++i) {
      if (SitePatternMatches(site_.exclude[i], rel, is_folder)) excluded = exclude_hit_[i] = true;
    }
    if (excluded) return;
    if (folder.rel.empty() && !is_folder && NameIs(entry.name, description_, rules_)) return;
    if (IsHidden(entry.name, is_folder, rules_) || (!is_folder && IsEditorLeftover(entry.name))) {
      return;
    }
    if (entry.is_link) files_.links = true;
    switch (entry.kind) {
      case FileKind::kNone:
        Note(rel, "a link that leads nowhere");
        return;
      case FileKind::kFifo:
        Note(rel, "a FIFO (a named pipe)");
        return;
      case FileKind::kOther:
        Note(rel, "a device or a socket");
        return;
      default:
        break;
    }
    // A plain file lies where its folder does, which the walk has judged already.
    if (is_folder || entry.is_link) {
      if (!Reach(folder, entry, rel, stack)) return;
      if (is_folder) return;
    }
    bool page = false;
    for (std::size_t i = 0; i < site_.pages.size(); ++i) {
      if (SitePatternMatches(site_.pages[i], rel, false)) page = pages_hit_[i] = true;
    }
    (page ? files_.pages : files_.others).push_back(rel);
  }

  // Where a folder or a link leads: false when that is nowhere the site may publish from. A
  // folder goes on the stack.
  bool Reach(const Folder& folder, const FolderEntry& entry, const std::string& rel,
             std::vector<Folder>* stack) {
    const std::string disk = folder.disk + entry.name;
    std::string real = folder.real + entry.name;
    if (entry.is_link) {
      if (!Sys().RealPath(disk, &real)) {
        Note(rel, "a link that leads nowhere");
        return false;
      }
    }
    const std::string real_folder = WithSeparator(real, rules_.separator);
    // The output and the state reached through a link are the build's own, never the site's.
    if (Within(real_folder, output_, rules_) || Within(real_folder, state_, rules_)) return false;
    if (entry.is_link && std::none_of(allowed_.begin(), allowed_.end(), [&](const std::string& a) {
          return Within(real_folder, a, rules_);
        })) {
      Note(rel, "a link that leads out of the site, to '" + real + "'");
      return false;
    }
    if (entry.kind == FileKind::kDirectory) {
      if (Within(folder.real, real_folder, rules_)) {
        Note(rel, "a link to a folder that holds it (a loop)");
        return false;
      }
      files_.folders.push_back(rel);
      stack->push_back(Folder{rel + "/", disk + std::string(1, rules_.separator), real_folder});
    }
    return true;
  }

  void Note(const std::string& rel, const std::string& why) {
    std::string text = (rel.empty() ? std::string(".") : rel) + ": not published: " + why;
    if (noted_.insert(text).second) files_.notes.push_back(std::move(text));
  }

  SiteFiles Finish() {
    std::sort(files_.pages.begin(), files_.pages.end());
    std::sort(files_.others.begin(), files_.others.end());
    std::sort(files_.folders.begin(), files_.folders.end());
    std::sort(files_.notes.begin(), files_.notes.end());
    Unmatched("pages", site_.pages, site_.pages_at, pages_hit_, "file");
    Unmatched("exclude", site_.exclude, site_.exclude_at, exclude_hit_, "file or folder");
    return std::move(files_);
  }

  // Patterns written in the description (a default has no place) that named nothing.
  void Unmatched(const char* key, const std::vector<std::string>& patterns,
                 const std::vector<SourcePlace>& places, const std::vector<bool>& hit,
                 const char* what) {
    if (places.size() != patterns.size()) return;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (hit[i]) continue;
      files_.unmatched.push_back(DescriptionError{site_.file, places[i].line, places[i].column,
                                                  std::string("pattern '") + patterns[i] +
                                                      "' of '" + key + "' names no " + what +
                                                      " of the site"});
    }
  }

  const SiteDescription& site_;
  const HostRules& rules_;
  std::vector<bool> pages_hit_, exclude_hit_;
  std::vector<std::string> allowed_;  // real folders a link may lead into
  std::string output_, state_;        // their real folders, empty when not there
  std::string description_;           // zoknit.toml's own name in the root
  std::set<std::string> noted_;
  SiteFiles files_;
};

}  // namespace

bool SitePatternMatches(std::string_view pattern, std::string_view path, bool folder) {
  if (!pattern.empty() && pattern.back() == '/') {
    if (!folder) return false;
    pattern.remove_suffix(1);
  }
  if (!pattern.empty() && pattern.front() == '/') {
    pattern.remove_prefix(1);
  } else if (pattern.find('/') == std::string_view::npos) {
    std::size_t slash = path.rfind('/');
    return MatchesPattern(pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  return NamesMatch(Names(pattern), Names(path));
}

std::string SitePatternFault(std::string_view pattern, const HostRules& rules) {
  if (pattern.empty()) return "it is empty";
  if (pattern.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  std::string_view inner = pattern;
  if (inner.back() == '/') inner.remove_suffix(1);
  if (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  if (inner.empty()) return "it names no file or folder";
  for (std::string_view name : Names(inner)) {
    if (name.empty()) return "it holds an empty name (\"//\")";
    if (name == "." || name == "..") return "it holds \"" + std::string(name) + "\" as a name";
    // A DBCS character's trail byte may be a backslash's: HoldsSeparator tells them apart.
    if (rules.windows && HoldsSeparator(name, rules)) {
      return "it holds \"\\\" or \":\"; patterns separate folders by \"/\" and count from "
             "the site's folder";
    }
  }
  return std::string();
}

SiteFiles WalkSite(const SiteDescription& site) { return Walker(site).Walk(); }

}  // namespace zoknit
