#include "dependency_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>

#include "errors.h"
#include "failure_code.h"
#include "platform/platform.h"
#include "settings.h"
#include "textio.h"
#include "written_file.h"

namespace zoknit {

namespace {

bool HasDrive(std::string_view name) {
  return name.size() >= 2 && IsAsciiLetter(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

// A byte that make and ninja both read as part of a name in a depfile, as it is or escaped
// by DepfileEscape. Others end the name there (ninja: ";", "|", "'", "*", a tab, ...), mean
// something else to make ("=", "(", ";", "|", "%", wildcards) or can't be written (CR, LF).
bool Carried(char c) {
  // Unsigned, so that the bytes of a UTF-8 name count as 0x80 and up whatever the sign of char.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80 || IsAsciiLetter(byte) || (c >= '0' && c <= '9')) return true;
  // The last four, space, "#", "$" and ":", pass because DepfileEscape escapes them.
  return std::string_view("+,/_.~@!{}- #$:").find(c) != std::string_view::npos;
}

}  // namespace

// The builder compares names only in this form, so "a.inc" and "./a.inc" count as one file.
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

std::size_t UncarriedByte(std::string_view name, const HostRules& rules) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // On Windows a DBCS character's trail byte is no separator (the second byte of CP932's
    // "\x83\x5C") and stands as it is: make and ninja both keep a backslash before a byte
    // without a meaning of its own, not before a blank, "#", ":" or "$" (which DepfileEscape
    // gives a backslash or a second "$" of their own) nor at the name's end, before a line end
    // or the rule's colon.
    if (rules.is_lead_byte != nullptr && rules.is_lead_byte(static_cast<unsigned char>(name[i])) &&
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
  // A blank or a colon at the end stands before a blank or a line end, where make drops the
  // blank of "\ " and ninja keeps the backslash of "\:".
  if (!name.empty() && (name.back() == ' ' || name.back() == ':')) return name.size() - 1;
  return std::string_view::npos;
}

// Lays the three names end to end in text_ and keeps offsets, which stay right when text_ grows
// and moves. With "/o/a", "/s/a" and "a" in an empty text_, at is 0, the lengths are 4, 4 and 1,
// and the next rule begins at 9. The rule's includes end where the next rule's first begins.
void DepfileBuilder::Page(const std::string& out_file, const std::string& page) {
  Rule rule;
  rule.at = text_.size();
  std::string target = WholeName(out_file, current_, rules_);
  std::string whole_page = WholeName(page, current_, rules_);
  rule.target = static_cast<std::uint32_t>(target.size());
  rule.whole_page = static_cast<std::uint32_t>(whole_page.size());
  rule.page = static_cast<std::uint32_t>(page.size());
  rule.first = prerequisites_.size();
  text_ += target;
  text_ += whole_page;
  text_ += page;
  rule_list_.push_back(rule);
}

// Looks the name up as written first, which spares making it whole again for each page that
// includes it; only a new spelling is made whole and looked up in include_index_. Needs a rule
// under way, as it works on rule_list_.back().
void DepfileBuilder::Opened(const std::string& name) {
  auto named = named_.find(name);
  std::uint32_t index;
  if (named != named_.end()) {
    index = named->second;
  } else {
    std::string whole = WholeName(name, current_, rules_);
    auto known = include_index_.find(whole);
    if (known != include_index_.end()) {
      index = known->second;
    } else {
      index = static_cast<std::uint32_t>(includes_.size());
      // The keys of include_index_ are views of these strings. A deque leaves its elements in
      // place when it grows at the end; a vector would move them and leave the keys dangling.
      includes_.push_back(std::move(whole));
      first_rule_.push_back(rule_list_.size() - 1);
      include_index_.emplace(includes_.back(), index);
    }
    named_.emplace(name, index);
  }
  const Rule& rule = rule_list_.back();
  // A page that opens itself is already its rule's first prerequisite. Its entry in includes_ and
  // first_rule_ stays all the same, and EachPrerequisiteOnce allows for that.
  if (includes_[index] == WholePage(rule)) return;
  // A page names a handful of files: a look through them is quicker than a set.
  auto begin = prerequisites_.begin() + static_cast<std::ptrdiff_t>(rule.first);
  if (std::find(begin, prerequisites_.end(), index) != prerequisites_.end()) return;
  prerequisites_.push_back(index);
}

// This view and the two below point into text_, so the next call of Page may invalidate them.
std::string_view DepfileBuilder::Target(const Rule& rule) const {
  return std::string_view(text_).substr(rule.at, rule.target);
}

std::string_view DepfileBuilder::WholePage(const Rule& rule) const {
  return std::string_view(text_).substr(rule.at + rule.target, rule.whole_page);
}

std::string_view DepfileBuilder::PageName(const Rule& rule) const {
  return std::string_view(text_).substr(rule.at + rule.target + rule.whole_page, rule.page);
}

std::size_t DepfileBuilder::End(std::size_t rule) const {
  return rule + 1 < rule_list_.size() ? rule_list_[rule + 1].first : prerequisites_.size();
}

// Finds for each include the first rule that has it as its page, then walks the rules and visits a
// name only at its earliest place. If rule 0 is page p including q, and rule 1 is page q including
// x, then q has first_rule_ 0 and page_rule 1: it is visited as an include in rule 0 and skipped
// as a page in rule 1, giving p, q, x.
void DepfileBuilder::EachPrerequisiteOnce(
    const std::function<void(std::string_view)>& visit) const {
  // Pages are told apart by their names; an include may be a page too (a page that another
  // includes): the first rule that names it, as page or as include, counts.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> page_rule(includes_.size(), kNone);
  for (std::size_t r = 0; r < rule_list_.size(); ++r) {
    auto page = include_index_.find(WholePage(rule_list_[r]));
    if (page != include_index_.end() && page_rule[page->second] == kNone) {
      page_rule[page->second] = r;
    }
  }
  for (std::size_t r = 0; r < rule_list_.size(); ++r) {
    auto page = include_index_.find(WholePage(rule_list_[r]));
    // At equal rules the page wins, as it stands before its includes; the test on the includes
    // below asks for a strictly later page rule, so the name isn't visited twice.
    if (page == include_index_.end() || first_rule_[page->second] >= r) {
      visit(WholePage(rule_list_[r]));
    }
    for (std::size_t i = rule_list_[r].first; i < End(r); ++i) {
      std::uint32_t include = prerequisites_[i];
      if (first_rule_[include] == r && (page_rule[include] == kNone || page_rule[include] > r)) {
        visit(includes_[include]);
      }
    }
  }
}

// The names are views, and one vector serves all the rules, so `visit` must copy what it wants to
// keep.
bool DepfileBuilder::ForEachRule(
    const std::function<bool(std::string_view, std::string_view,
                             const std::vector<std::string_view>&)>& visit) const {
  std::vector<std::string_view> names;
  if (!stamp_.empty()) {
    EachPrerequisiteOnce([&](std::string_view name) { names.push_back(name); });
    if (!visit(stamp_, std::string_view(), names)) return false;
  }
  for (std::size_t r = 0; r < rule_list_.size(); ++r) {
    names.clear();
    names.push_back(WholePage(rule_list_[r]));
    for (std::size_t i = rule_list_[r].first; i < End(r); ++i) {
      names.push_back(includes_[prerequisites_[i]]);
    }
    if (!visit(Target(rule_list_[r]), PageName(rule_list_[r]), names)) return false;
  }
  return true;
}

void DepfileBuilder::Text(const std::function<void(std::string_view)>& put) const {
  auto name = [&](std::string_view whole) { put(DepfileEscape(whole, rules_)); };
  // A backslash before the line end continues the rule, so each prerequisite stands on its own
  // line.
  auto prerequisite = [&](std::string_view whole) {
    put(" \\\n  ");
    name(whole);
  };
  if (!stamp_.empty()) {
    name(stamp_);
    put(":");
    EachPrerequisiteOnce(prerequisite);
    put("\n");
  }
  for (std::size_t r = 0; r < rule_list_.size(); ++r) {
    name(Target(rule_list_[r]));
    put(":");
    prerequisite(WholePage(rule_list_[r]));
    for (std::size_t i = rule_list_[r].first; i < End(r); ++i) {
      prerequisite(includes_[prerequisites_[i]]);
    }
    put("\n");
  }
  EachPrerequisiteOnce([&](std::string_view whole) {
    put("\n");
    name(whole);
    put(":\n");
  });
}

std::vector<DepfileRule> DepfileBuilder::Rules() const {
  std::vector<DepfileRule> rules;
  ForEachRule([&](std::string_view target, std::string_view page,
                  const std::vector<std::string_view>& names) {
    DepfileRule& rule = rules.emplace_back();
    rule.target = std::string(target);
    rule.page = std::string(page);
    for (std::string_view name : names) rule.prerequisites.emplace_back(name);
    return true;
  });
  return rules;
}

std::string DepfileBuilder::FileOfTheRun(const std::string& depfile) const {
  const WrittenName written(depfile, current_, rules_);
  auto is = [&](std::string_view name) { return written.Is(name); };
  // Pages share their includes: each is asked once.
  std::vector<bool> asked(includes_.size(), false);
  for (std::size_t r = 0; r < rule_list_.size(); ++r) {
    const Rule& rule = rule_list_[r];
    if (is(Target(rule))) return std::string(Target(rule));
    if (is(WholePage(rule))) return std::string(WholePage(rule));
    for (std::size_t i = rule.first; i < End(r); ++i) {
      std::uint32_t include = prerequisites_[i];
      if (asked[include]) continue;
      asked[include] = true;
      if (is(includes_[include])) return includes_[include];
    }
  }
  return std::string();
}

std::string DepfileText(const DepfileBuilder& rules) {
  std::string text;
  rules.Text([&](std::string_view piece) { text += piece; });
  return text;
}

bool WriteDepfile(const std::string& name, const std::string& text, std::uint32_t* code) {
  return WriteWholeFile(name, text, code);
}

bool WriteDepfile(const std::string& name, const DepfileBuilder& rules, std::uint32_t* code) {
  return WriteWholeFile(name, [&](const std::function<void(std::string_view)>& put) {
    rules.Text(put);
  }, code);
}

namespace {

// The depfile of zoknit's own run: the rules of the pages written so far, made on the first
// page, and the failure code of the current folder when it could not be had.
std::unique_ptr<DepfileBuilder> run_rules;
// While this is not 0, AddRunDepfilePage records nothing more and WriteRunDepfile fails with this
// code.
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
    // Room for the backslash, "x", two digits and the closing zero: a line feed shows as \x0A.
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
  if (run_rules == nullptr) {
    std::string current;
    if (!Sys().CurrentDirectory(&current)) current = ".";  // no page: no name to make whole
    run_rules = std::make_unique<DepfileBuilder>(std::move(current), Sys().Rules());
  }
  std::string uncarried;
  run_rules->ForEachRule([&](std::string_view target, std::string_view,
                             const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i <= names.size() && uncarried.empty(); ++i) {
      std::string_view name = i == 0 ? target : names[i - 1];
      std::size_t at = UncarriedByte(name, run_rules->Host());
      if (at == std::string_view::npos) continue;
      char c = name[at];
      std::string byte = c == ' '   ? "a blank at the end"
                         : c == ':' ? "a ':' at the end"
                                    : Shown(std::string(1, c));
      uncarried = "it can't name " + Shown(std::string(name)) + ": make or ninja reads " + byte +
                  " otherwise there";
    }
    return uncarried.empty();
  });
  if (!uncarried.empty()) {
    CantWrite(uncarried);
    return false;
  }
  // The run's own files are never replaced by its depfile.
  std::string taken = run_rules->FileOfTheRun(DepfileName);
  if (!taken.empty()) {
    CantWrite("it is " + Shown(taken) + ", a file of the run");
    return false;
  }
  std::uint32_t code = 0;
  if (WriteDepfile(DepfileName, *run_rules, &code)) return true;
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
      // A code of 0 would read as no failure, so another stands in for it.
      if (run_current_code == 0) run_current_code = kFileNotFound;
      return;
    }
    run_rules = std::make_unique<DepfileBuilder>(std::move(current), sys.Rules());
  }
  std::string page(visited.Get(0));
  // Must come before the calls of Opened, which add to the rule it starts.
  run_rules->Page(out_file, page);
  // The page is the first name of Visited.
  for (std::size_t i = 1; i < visited.Count(); ++i) run_rules->Opened(std::string(visited.Get(i)));
}

bool WriteRunDepfile() {
  if (DepfileName.empty()) return true;
  // The run is over: memory that runs out now fails the depfile only.
  try {
    // Both exceptions, no memory and a string grown past its limit, fall through their empty
    // handlers to the message below, a fixed text that needs no string built.
    return WriteRunDepfileOrThrow();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fputs("zoknit: can't write the depfile: out of memory\n", stderr);
  return false;
}

// Both go together: a code left from one run would keep the next from recording its pages.
void ResetRunDepfile() {
  run_rules.reset();
  run_current_code = 0;
}

}  // namespace zoknit
