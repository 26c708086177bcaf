// The dependency file that make, ninja and CMake read: per page the run writes, its output
// file's rule naming the page and every file zoknit opens for it.
#ifndef ZOKNIT_CHECK_DEPFILE_H_
#define ZOKNIT_CHECK_DEPFILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "check/finding.h"
#include "check/predict.h"
#include "host_rules.h"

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

/// One rule of the depfile: a target and its prerequisites, whole names unescaped.
struct DepfileRule {
  std::string target;
  std::vector<std::string> prerequisites;
  std::string page;  ///< the page as zoknit names it, for findings; empty for the first rule
};

/// The rules of the run: with `stamp` a first rule naming every prerequisite, then one rule per
/// page written, the page first and then every file zoknit opens for it, once each, in the
/// order it opens them. The run's pages must keep their expansions.
std::vector<DepfileRule> DepfileRules(const RunPrediction& run, std::string_view current,
                                      const HostRules& rules, const std::string& stamp);

/// Adds an error for every rule that names a file that a depfile can't carry as make and ninja
/// both read it (a CR or LF, bytes such as ";", "|", "=", "%", "*", "(" or a tab, a blank or
/// ":" at the name's end), at its page: the first such name of the rule.
/// Returns false when a name can't be carried, whether or not its finding is silenced.
bool CheckDepfileNames(const std::vector<DepfileRule>& rules, const HostRules& host,
                       Findings& findings);

/// The whole name of the rules' file (a page, an include, an output page) that `depfile`
/// names: the same whole name, or for a depfile that exists the same file (a link to it, a
/// hard link); empty when it names none. A depfile written there would destroy it.
std::string FileOfTheRun(const std::string& depfile, const std::vector<DepfileRule>& rules,
                         std::string_view current, const HostRules& host);

/// The depfile's text: the rules, then an empty rule for every prerequisite, so that a deleted
/// one makes the build run again instead of stopping it; LF line ends.
std::string DepfileText(const std::vector<DepfileRule>& rules, const HostRules& host);

/// Writes the text into a new file beside `name` (NAME.PID-N.tmp, made exclusively) and
/// renames that into place, so that a reader sees the old file or the whole new one; a device
/// or a FIFO of that name is written into as it is. False, with the failure code in *code,
/// when it fails; the file beside is then removed.
bool WriteDepfile(const std::string& name, const std::string& text, std::uint32_t* code);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_DEPFILE_H_
