#include "check/output_folder.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <vector>

#include "host_rules.h"
#include "platform/platform.h"

namespace zoknit {

OutputFolder::OutputFolder(const std::string& out_path, bool made_by_run)
    : made_(made_by_run), path_(out_path) {
  const HostRules& rules = Sys().Rules();
  std::string folder = out_path.substr(0, out_path.size() - 1);
  made_in_ = DirectoryPart(folder, rules);
  name_ = NamePart(folder, rules);
}

bool OutputFolder::Holds(const std::string& name) const {
  std::size_t cut = LeafAt(name);
  std::string_view leaf = std::string_view(name).substr(cut);
  return !leaf.empty() && leaf != "." && leaf != ".." && Reaches(name.substr(0, cut));
}

std::size_t OutputFolder::LeafAt(const std::string& name) {
  const HostRules& rules = Sys().Rules();
  if (!rules.windows) return DirectoryPart(name, rules).size();
  std::string forward = ForwardSlashes(name, rules);
  std::size_t last = forward.find_last_of("/:");
  return last == std::string::npos ? 0 : last + 1;
}

// Windows takes "." and ".." apart by the name alone before it opens anything, and compares
// names without regard to case: the whole paths tell.
bool OutputFolder::ReachesByPath(const std::string& folder) const {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  std::string current;
  if (!sys.CurrentDirectory(&current)) current.clear();
  auto path = [&](const std::string& name) {
    std::string p = SameFileKey(name.empty() ? "." : name, current, nullptr, rules, DotDot::kFold);
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    return p;
  };
  return path(folder) == path(path_);
}

// POSIX resolves a name one part at a time, through links, ".." from where a part led: the
// parts are followed the same way, the folder that the run makes standing in where it will be.
bool OutputFolder::Reaches(const std::string& folder) const {
  Platform& sys = Sys();
  if (sys.Rules().windows) return ReachesByPath(folder);
  // Past this many links the system gives up too (ELOOP).
  constexpr int kLinkLimit = 40;
  auto same = [&](const std::string& a, const std::string& b) {
    return a == b || sys.SameFile(a.empty() ? "." : a, b.empty() ? "." : b);
  };
  std::deque<std::string> parts;
  auto push_front = [&](const std::string& text) {
    std::vector<std::string> split;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = std::min(text.find('/', start), text.size());
      if (end > start) split.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    parts.insert(parts.begin(), split.begin(), split.end());
  };
  push_front(folder);
  std::string at = !folder.empty() && folder[0] == '/' ? "/" : "";
  bool inside = false;  // at the folder that the run makes
  int links = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    if (inside) {
      if (part != "..") return false;  // nothing lies in it but the pages written
      inside = false;
      at = made_in_;
      continue;
    }
    std::string next = at.empty() || at.back() == '/' ? at + part : at + '/' + part;
    if (sys.DirExists(next)) {
      at = std::move(next);
      continue;
    }
    if (made_ && part == name_ && same(at, made_in_)) {
      inside = true;
      continue;
    }
    std::string target;
    if (++links <= kLinkLimit && sys.LinkTarget(next, &target)) {
      if (!target.empty() && target[0] == '/') at = "/";
      push_front(target);
      continue;
    }
    return false;
  }
  return made_ ? inside : same(at, path_);
}

}  // namespace zoknit
