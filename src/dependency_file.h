// The dependency file that make, ninja and CMake read: per page a run writes, its output
// file's rule naming the page and every file zoknit opens for it. zoknit writes the one of its
// own run when ZOKNIT_DEPFILE names a file; zoknit-check writes the one it predicts.
#ifndef ZOKNIT_DEPENDENCY_FILE_H_
#define ZOKNIT_DEPENDENCY_FILE_H_

#include <cstdint>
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
/// both read it (a CR or LF, and bytes such as ";", "|", "=", "%", "*", "(" or a tab), or npos.
std::size_t UncarriedByte(std::string_view name);

/// One rule of the depfile: a target and its prerequisites, whole names unescaped.
struct DepfileRule {
  std::string target;
  std::vector<std::string> prerequisites;
  std::string page;  ///< the page as zoknit names it, for findings; empty for the first rule
};

/// Builds the rules of a run, a page at a time, with its names made whole from `current`.
class DepfileBuilder {
 public:
  DepfileBuilder(std::string current, const HostRules& rules)
      : current_(std::move(current)), rules_(rules) {}
  /// Starts the rule of a page written: `out_file` and `page` as zoknit names them.
  void Page(const std::string& out_file, const std::string& page);
  /// Adds a file that zoknit opens for the page under way, once each.
  void Opened(const std::string& name);
  std::vector<DepfileRule>& Rules() { return rules_list_; }

 private:
  std::string current_;
  const HostRules& rules_;
  std::vector<DepfileRule> rules_list_;
  // Pages share their includes: each name is made whole once.
  std::unordered_map<std::string, std::string> whole_;
};

/// Every prerequisite of the rules once, in the order of its first appearance.
std::vector<std::string> DepfilePrerequisites(const std::vector<DepfileRule>& rules);

/// The depfile's text: the rules, then an empty rule for every prerequisite, so that a deleted
/// one makes the build run again instead of stopping it; LF line ends.
std::string DepfileText(const std::vector<DepfileRule>& rules, const HostRules& host);

/// Writes the text into a file beside `name` and renames that into place, so that a reader
/// sees the old file or the whole new one. False, with the failure code in *code, when it fails;
/// the file beside is then removed.
bool WriteDepfile(const std::string& name, const std::string& text, std::uint32_t* code);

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
