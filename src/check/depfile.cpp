#include "check/depfile.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "failure_code.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// A byte that make and ninja both read as part of a name in a depfile, as it is or escaped
// by DepfileEscape. Others end the name there (ninja: ";", "|", "'", "*", a tab, ...), mean
// something else to make ("=", "(", ";", "|", "%", wildcards) or can't be written (CR, LF).
bool Carried(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80 || IsAsciiLetter(byte) || (c >= '0' && c <= '9')) return true;
  return std::string_view("+,/_.~@!{}- #$:").find(c) != std::string_view::npos;
}

// Where the name holds the first byte that no depfile carries; npos when none. On Windows a
// DBCS character's trail byte is no separator (the second byte of CP932's "\x83\x5C") and
// stands as it is: make and ninja both keep a backslash before a byte without a meaning of its
// own, not before a blank, "#", ":" or "$" (which DepfileEscape gives a backslash or a second
// "$" of their own) nor at the name's end, before a line end or the rule's colon.
std::size_t Uncarried(std::string_view name, const HostRules& host) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (host.is_lead_byte != nullptr && host.is_lead_byte(static_cast<unsigned char>(name[i])) &&
        i + 1 < name.size()) {
      ++i;
      if (name[i] != '\\') {
        if (!Carried(name[i])) return i;
        continue;
      }
      if (i + 1 == name.size() || !Carried(name[i + 1]) ||
          std::string_view(" #:$").find(name[i + 1]) != std::string_view::npos) {
        return i;
      }
      continue;
    }
    if (!Carried(name[i])) return i;
  }
  return std::string_view::npos;
}

// Every name of the rules once, in the order they first appear as prerequisites.
std::vector<std::string> Prerequisites(const std::vector<DepfileRule>& rules) {
  std::vector<std::string> all;
  std::set<std::string> seen;
  for (const DepfileRule& rule : rules) {
    for (const std::string& name : rule.prerequisites) {
      if (seen.insert(name).second) all.push_back(name);
    }
  }
  return all;
}

}  // namespace

std::string WholeName(std::string_view name, std::string_view current, const HostRules& rules) {
  return ForwardSlashes(WholePath(name, current, rules), rules);
}

std::string DepfileEscape(std::string_view name, const HostRules& rules) {
  // Most names hold none of the bytes escaped.
  auto escaped = [](char c) { return c == ' ' || c == '#' || c == ':' || c == '$'; };
  if (std::none_of(name.begin(), name.end(), escaped)) return std::string(name);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool drive = rules.windows && i == 1 && HasDrive(name);
    if (c == ' ' || c == '#' || (c == ':' && !drive)) out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

std::vector<DepfileRule> DepfileRules(const RunPrediction& run, std::string_view current,
                                      const HostRules& rules, const std::string& stamp) {
  std::vector<DepfileRule> pages;
  // Pages share their includes: each name is made whole once.
  std::unordered_map<std::string, std::string> whole;
  auto whole_name = [&](const std::string& name) -> const std::string& {
    auto it = whole.find(name);
    if (it == whole.end()) it = whole.emplace(name, WholeName(name, current, rules)).first;
    return it->second;
  };
  for (const PagePrediction& page : run.pages) {
    if (!page.writes) continue;
    DepfileRule& rule = pages.emplace_back();
    rule.target = WholeName(page.out_file, current, rules);
    rule.page = page.in_file;
    // A refused file is one expanded before in this page under a name equal by the host's
    // rule, the same file: it adds no prerequisite.
    for (const Expansion& expansion : page.expansions) {
      if (expansion.refused) continue;
      const std::string& name = whole_name(expansion.name);
      // A page names a handful of files: a look through them is quicker than a set.
      if (std::find(rule.prerequisites.begin(), rule.prerequisites.end(), name) ==
          rule.prerequisites.end()) {
        rule.prerequisites.push_back(name);
      }
    }
  }
  if (stamp.empty()) return pages;
  std::vector<DepfileRule> all;
  all.push_back({WholeName(stamp, current, rules), Prerequisites(pages), std::string()});
  all.insert(all.end(), pages.begin(), pages.end());
  return all;
}

bool CheckDepfileNames(const std::vector<DepfileRule>& rules, const HostRules& host,
                       Findings& findings) {
  bool carried = true;
  for (const DepfileRule& rule : rules) {
    std::vector<const std::string*> names = {&rule.target};
    for (const std::string& name : rule.prerequisites) names.push_back(&name);
    for (const std::string* name : names) {
      std::size_t at = Uncarried(*name, host);
      // A blank or a colon at the end stands before a blank or a line end, where make drops
      // the blank of "\ " and ninja keeps the backslash of "\:".
      const bool end = at == std::string::npos && !name->empty() &&
                       (name->back() == ' ' || name->back() == ':');
      if (at == std::string::npos && !end) continue;
      carried = false;
      char c = end ? name->back() : (*name)[at];
      std::string byte = end ? (c == ' ' ? "a blank at the end" : "a ':' at the end")
                         : c == '\r' ? "a CR"
                         : c == '\n' ? "an LF"
                                      : Quoted(std::string(1, c));
      std::string text = "the depfile can't name " + Quoted(*name) + ": make or ninja reads " +
                         byte + " otherwise there";
      Finding* f = rule.page.empty() ? findings.Add(FindingId::kDepfileName, text)
                                     : findings.Add(FindingId::kDepfileName, rule.page, 1, 1, text);
      AddNote(f, "--depfile writes nothing; rename the file");
      break;
    }
  }
  return carried;
}

std::string FileOfTheRun(const std::string& depfile, const std::vector<DepfileRule>& rules,
                         std::string_view current, const HostRules& host) {
  std::string whole = WholeName(depfile, current, host);
  auto same_name = [&](const std::string& name) {
    return host.windows ? EqualsIgnoringAsciiCase(name, whole) : name == whole;
  };
  // A depfile that exists may be a file of the run under another name: a link to it, a hard
  // link, the folder reached another way.
  Platform& sys = Sys();
  const bool exists = sys.GetFileKind(depfile) == FileKind::kFile;
  std::set<std::string> asked;
  for (const DepfileRule& rule : rules) {
    // The first rule's target is the stamp that --depfile-target names, no file of the run.
    std::vector<const std::string*> names;
    if (!rule.page.empty()) names.push_back(&rule.target);
    for (const std::string& name : rule.prerequisites) names.push_back(&name);
    for (const std::string* name : names) {
      if (!asked.insert(*name).second) continue;
      if (same_name(*name) || (exists && sys.SameFile(depfile, *name))) return *name;
    }
  }
  return std::string();
}

std::string DepfileText(const std::vector<DepfileRule>& rules, const HostRules& host) {
  std::string text;
  for (const DepfileRule& rule : rules) {
    text += DepfileEscape(rule.target, host);
    text += ':';
    for (const std::string& name : rule.prerequisites) {
      text += " \\\n  ";
      text += DepfileEscape(name, host);
    }
    text += '\n';
  }
  for (const std::string& name : Prerequisites(rules)) {
    text += '\n';
    text += DepfileEscape(name, host);
    text += ":\n";
  }
  return text;
}

bool WriteDepfile(const std::string& name, const std::string& text, std::uint32_t* code) {
  Platform& sys = Sys();
  auto write = [&](Handle file) {
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
      std::uint32_t count = 0;
      std::size_t left = text.size() - done;
      auto size = static_cast<std::uint32_t>(left < 0x10000 ? left : 0x10000);
      ok = sys.Write(file, text.data() + done, size, &count) && count != 0;
      done += count;
    }
    if (!ok) *code = sys.LastError();
    if (!sys.Close(file) && ok) {
      ok = false;
      *code = sys.LastError();
    }
    return ok;
  };
  // A device or a FIFO (/dev/null, a link to /dev/stdout) is written into as it is: a file
  // renamed into its place would replace it.
  FileKind kind = sys.GetFileKind(name);
  if (kind == FileKind::kDirectory) {
    *code = kAccessDenied;  // as an open of a folder for writing fails
    return false;
  }
  if (kind == FileKind::kFifo || kind == FileKind::kOther) {
    Handle file = sys.OpenWrite(name);
    if (file == kInvalidHandle) {
      *code = sys.LastError();
      return false;
    }
    return write(file);
  }
  // The file beside is made new under a name of this process's own, so that no file, link or
  // FIFO of that name is ever opened, and runs that write the same depfile at once each
  // rename a whole file of their own into place. A name taken (left by a run that was
  // killed) gives the next one.
  constexpr int kAttempts = 100;
  std::string beside;
  Handle file = kInvalidHandle;
  for (int attempt = 0; file == kInvalidHandle; ++attempt) {
    beside = name + "." + std::to_string(sys.ProcessId()) + "-" + std::to_string(attempt) + ".tmp";
    file = sys.CreateNew(beside);
    if (file == kInvalidHandle && (sys.LastError() != kAlreadyExists || attempt + 1 == kAttempts)) {
      *code = sys.LastError();
      return false;
    }
  }
  bool ok = write(file);
  // Windows refuses to rename over a file that another process holds open, as a run renaming
  // its own file into place does for a moment: the rename is tried again, a bounded number of
  // times, as long as it is refused so.
  const int rename_tries = sys.Rules().windows ? 1000 : 1;
  for (int tries = 1; ok && !sys.Rename(beside, name); ++tries) {
    std::uint32_t error = sys.LastError();
    if ((error != kAccessDenied && error != kSharingViolation) || tries == rename_tries) {
      ok = false;
      *code = error;
    }
  }
  if (!ok) sys.RemoveFile(beside);
  return ok;
}

}  // namespace zoknit
