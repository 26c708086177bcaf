#include "dependency_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "errors.h"
#include "platform/platform.h"
#include "settings.h"
#include "textio.h"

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

}  // namespace

std::vector<std::string> DepfilePrerequisites(const std::vector<DepfileRule>& rules) {
  std::vector<std::string> all;
  std::set<std::string> seen;
  for (const DepfileRule& rule : rules) {
    for (const std::string& name : rule.prerequisites) {
      if (seen.insert(name).second) all.push_back(name);
    }
  }
  return all;
}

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

std::size_t UncarriedByte(std::string_view name) {
  auto at = std::find_if(name.begin(), name.end(), [](char c) { return !Carried(c); });
  return at == name.end() ? std::string_view::npos : static_cast<std::size_t>(at - name.begin());
}

void DepfileBuilder::Page(const std::string& out_file, const std::string& page) {
  DepfileRule& rule = rules_list_.emplace_back();
  rule.target = WholeName(out_file, current_, rules_);
  rule.page = page;
}

void DepfileBuilder::Opened(const std::string& name) {
  auto it = whole_.find(name);
  if (it == whole_.end()) it = whole_.emplace(name, WholeName(name, current_, rules_)).first;
  std::vector<std::string>& prerequisites = rules_list_.back().prerequisites;
  // A page names a handful of files: a look through them is quicker than a set.
  if (std::find(prerequisites.begin(), prerequisites.end(), it->second) == prerequisites.end()) {
    prerequisites.push_back(it->second);
  }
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
  for (const std::string& name : DepfilePrerequisites(rules)) {
    text += '\n';
    text += DepfileEscape(name, host);
    text += ":\n";
  }
  return text;
}

bool WriteDepfile(const std::string& name, const std::string& text, std::uint32_t* code) {
  Platform& sys = Sys();
  std::string beside = name + ".tmp";
  Handle file = sys.OpenWrite(beside);
  if (file == kInvalidHandle) {
    *code = sys.LastError();
    return false;
  }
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
  if (ok && !sys.Rename(beside, name)) {
    ok = false;
    *code = sys.LastError();
  }
  if (!ok) sys.RemoveFile(beside);
  return ok;
}

namespace {

// The depfile of zoknit's own run: the rules of the pages written so far, made on the first
// page, and the failure code of the current folder when it could not be had.
std::unique_ptr<DepfileBuilder> run_rules;
std::uint32_t run_current_code = 0;

void CantWrite(const std::string& why) {
  std::fprintf(stderr, "zoknit: can't write the depfile %s (%s)\n", DepfileName.c_str(),
               why.c_str());
}

// A name as the message shows it: quoted, control bytes as \xNN.
std::string Shown(const std::string& name) {
  std::string shown = "'";
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    shown += hex;
  }
  return shown + "'";
}

std::string CodeText(std::uint32_t code) {
  char buffer[32];
  return std::string(InOutMessage(static_cast<std::int32_t>(code), buffer));
}

// The depfile asked for; false, with the line on standard error, when it is not written.
bool WriteRunDepfileOrThrow() {
  if (run_current_code != 0) {
    CantWrite("the current folder can't be had: " + CodeText(run_current_code));
    return false;
  }
  std::vector<DepfileRule> none;
  const std::vector<DepfileRule>& rules = run_rules ? run_rules->Rules() : none;
  for (const DepfileRule& rule : rules) {
    std::vector<const std::string*> names = {&rule.target};
    for (const std::string& name : rule.prerequisites) names.push_back(&name);
    for (const std::string* name : names) {
      std::size_t at = UncarriedByte(*name);
      if (at == std::string::npos) continue;
      CantWrite("it can't name " + Shown(*name) + ": make or ninja reads " +
                Shown(name->substr(at, 1)) + " otherwise there");
      return false;
    }
  }
  std::uint32_t code = 0;
  if (WriteDepfile(DepfileName, DepfileText(rules, Sys().Rules()), &code)) return true;
  CantWrite(CodeText(code));
  return false;
}

}  // namespace

void AddRunDepfilePage(const std::string& out_file, const TStringList& visited) {
  if (DepfileName.empty() || run_current_code != 0) return;
  Platform& sys = Sys();
  if (run_rules == nullptr) {
    std::string current;
    if (!sys.CurrentDirectory(&current)) {
      run_current_code = sys.LastError();
      if (run_current_code == 0) run_current_code = kFileNotFound;
      return;
    }
    run_rules = std::make_unique<DepfileBuilder>(std::move(current), sys.Rules());
  }
  std::string page(visited.Get(0));
  run_rules->Page(out_file, page);
  for (std::size_t i = 0; i < visited.Count(); ++i) run_rules->Opened(std::string(visited.Get(i)));
}

bool WriteRunDepfile() {
  if (DepfileName.empty()) return true;
  // The run is over: memory that runs out now fails the depfile only.
  try {
    return WriteRunDepfileOrThrow();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fputs("zoknit: can't write the depfile: out of memory\n", stderr);
  return false;
}

void ResetRunDepfile() {
  run_rules.reset();
  run_current_code = 0;
}

}  // namespace zoknit
