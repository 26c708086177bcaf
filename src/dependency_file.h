// The dependency file that make, ninja and CMake read: per page a run writes, its output
// file's rule naming the page and every file zoknit opens for it. zoknit writes the one of its
// own run when ZOKNIT_DEPFILE names a file; zoknit-check writes the one it predicts.
#ifndef ZOKNIT_DEPENDENCY_FILE_H_
#define ZOKNIT_DEPENDENCY_FILE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host_rules.h"
#include "string_list.h"

namespace zoknit {

/// The name as a whole path without "." or ".." steps, counted from `current` (a whole path)
/// when relative, with "/" between the steps on both hosts (as $(abspath) and mingw's gcc
/// spell them):
///   POSIX:   "/site" + "./inc/../a.inc" => "/site/a.inc"
///   Windows: "C:\site" + "inc\a.inc" => "C:/site/inc/a.inc"   "\x.inc" => "C:/x.inc"
std::string WholeName(std::string_view name, std::string_view current, const HostRules& rules);

/// The name escaped as make and ninja read a target or prerequisite: "a b#$:" =>
/// "a\ b\#$$\:"; a drive's colon stays as it is, as mingw's gcc writes it ("C:/x").
std::string DepfileEscape(std::string_view name, const HostRules& rules);

/// The place of the first byte of a whole name that a depfile can't carry as make and ninja
/// both read it by the host's rules, or npos: a CR or LF, bytes such as ";", "|", "=", "%",
/// "*", "(" or a tab, and a blank or ":" at the name's end (the place of that last byte, the
/// only place where either is refused). On Windows a DBCS character's trail byte 0x5C is no
/// backslash and is carried, but before a blank, "#", ":", "$" or at the name's end.
///   "/s/a;b" => 3   "/s/ab " => 5   "/s/a: b" => npos   CP932 "C:/\x83\x5C.htm" => npos
std::size_t UncarriedByte(std::string_view name, const HostRules& rules);

/// One rule of the depfile: a target and its prerequisites, whole names unescaped.
struct DepfileRule {
  std::string target;
  std::vector<std::string> prerequisites;
  std::string page;  ///< the page as zoknit names it, for findings; empty for the first rule
};

/// The rules of a run, built a page at a time, its names made whole from `current`: one rule
/// per page written, the page first and then every file zoknit opens for it, once each, in the
/// order it opens them; with a stamp, a first rule naming every prerequisite. Each include's
/// name is kept once however many pages name it, so a site of many pages costs a few dozen
/// bytes a page.
class DepfileBuilder {
 public:
  DepfileBuilder(std::string current, const HostRules& rules)
      : current_(std::move(current)), rules_(rules) {}
  /// Starts the rule of a page written: `out_file` and `page` as zoknit names them.
  void Page(const std::string& out_file, const std::string& page);
  /// Adds a file that zoknit opens for the page under way, after the page itself; a name
  /// already in the rule, the page's among them, adds nothing.
  void Opened(const std::string& name);
  /// A first rule `stamp:` that names every prerequisite of the run.
  void Stamp(const std::string& stamp) { stamp_ = WholeName(stamp, current_, rules_); }

  /// Calls `visit` for every rule, the stamp's first (with an empty page): its target, its page
  /// as zoknit names it, its prerequisites. False as soon as `visit` returns false.
  bool ForEachRule(const std::function<bool(std::string_view target, std::string_view page,
                                            const std::vector<std::string_view>& names)>& visit)
      const;
  /// The depfile's text, in pieces: the rules, then an empty rule for every prerequisite, so
  /// that a deleted one makes the build run again instead of stopping it; LF line ends.
  void Text(const std::function<void(std::string_view piece)>& put) const;
  /// The rules as whole names.
  std::vector<DepfileRule> Rules() const;
  /// The host's rules the names are made and escaped by.
  const HostRules& Host() const { return rules_; }
  /// The whole name of the file of the run (a page written, a page or include read) that
  /// `depfile` names: the same whole name (in any case of its letters on Windows) or, for a
  /// depfile that exists, the same file under another name (a link to it, a hard link, the
  /// folder reached another way); empty when it names none. A depfile written there would
  /// destroy it. The stamp is no file of the run. Rule by rule: the target, the page, the
  /// includes.
  std::string FileOfTheRun(const std::string& depfile) const;

 private:
  struct Rule {
    std::size_t at;           // the target, the page's whole name and the page's own in text_
    std::uint32_t target, whole_page, page;  // their lengths
    std::size_t first;        // the rule's includes: prerequisites_[first, next rule's first)
  };
  std::string_view Target(const Rule& rule) const;
  std::string_view WholePage(const Rule& rule) const;
  std::string_view PageName(const Rule& rule) const;
  std::size_t End(std::size_t rule) const;
  // Calls `visit` for every prerequisite of the run once, where it first appears.
  void EachPrerequisiteOnce(const std::function<void(std::string_view)>& visit) const;

  std::string current_;
  const HostRules& rules_;
  std::string stamp_;
  std::string text_;
  std::vector<Rule> rule_list_;
  std::vector<std::uint32_t> prerequisites_;  // indices into includes_
  std::deque<std::string> includes_;          // every include's whole name once
  std::vector<std::size_t> first_rule_;       // the rule where each include first appears
  std::unordered_map<std::string_view, std::uint32_t> include_index_;  // whole name -> index
  std::unordered_map<std::string, std::uint32_t> named_;  // the include as written -> index
};

/// The depfile's text whole.
std::string DepfileText(const DepfileBuilder& rules);

/// Writes the text into `name` whole, as WriteWholeFile does. False, with the failure code in
/// *code, when it fails.
bool WriteDepfile(const std::string& name, const std::string& text, std::uint32_t* code);
/// The same for the text of the rules, written as it is made.
bool WriteDepfile(const std::string& name, const DepfileBuilder& rules, std::uint32_t* code);

/// The depfile of zoknit's own run, asked for by ZOKNIT_DEPFILE: each page written adds its
/// rule, the names that Visited holds for it.
void AddRunDepfilePage(const std::string& out_file, const TStringList& visited);
/// Writes the depfile of the run that has just ended normally, when one is asked for; false,
/// with one line on standard error, when it can't be written (an older one then stays).
/// Out of memory is one such failure.
bool WriteRunDepfile();
/// Forgets the pages recorded, as at the start of a run.
void ResetRunDepfile();

}  // namespace zoknit

#endif  // ZOKNIT_DEPENDENCY_FILE_H_
