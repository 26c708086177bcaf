// The findings on standard output, in one of the formats that editors and CI read: one a line
// as compilers print them, GitHub workflow commands, one JSON document, or one SARIF log.
#ifndef ZOKNIT_CHECK_OUTPUT_H_
#define ZOKNIT_CHECK_OUTPUT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check/finding.h"
#include "check/predict.h"
#include "host_rules.h"
#include "platform/platform.h"

namespace zoknit {

/// Standard output through the platform's write, which waits where the system refuses bytes for
/// now (a full non-blocking pipe), as zoknit's console does. The text is handed over in large
/// blocks; on Windows each LF goes out as CR LF, as a text stream writes it.
class Output {
 public:
  Output() : handle_(Sys().StdHandle(StdStream::kOutput)) {}
  void Put(std::string_view text);
  /// Writes out what is gathered; false when a write has failed, now or before.
  bool Flush();
  /// The failure code of the write that failed, or 0.
  std::int32_t Code() const { return code_; }

 private:
  Handle handle_;
  std::string buffer_;
  std::int32_t code_ = 0;
};

enum class Format { kGnu, kJson, kGithub, kSarif };

/// The format a user named: "gnu", "json", "github", "sarif"; none for any other text.
std::optional<Format> ParseFormat(std::string_view name);

/// What a printer needs besides the findings. Each printer is a view of the finished list: it
/// shows every finding of it, in its order.
struct OutputContext {
  const RunPrediction* run = nullptr;  ///< for json: the predicted run
  std::string cwd;                     ///< for sarif: the current folder, whole
  /// For sarif and github: the folder that names are given relative to (GITHUB_WORKSPACE),
  /// whole; empty: the current folder for sarif, the names as zoknit has them for github.
  std::string base;
  const HostRules* rules = &kPosixRules;  ///< for sarif: how names are separated
  /// The folder that SARIF's %SRCROOT% stands for.
  const std::string& Base() const { return base.empty() ? cwd : base; }
};

/// Prints the findings in the format, once each.
void PrintFindings(Output& out, Format format, const FinishedFindings& findings,
                   const OutputContext& context);

/// FILE:LINE:COLUMN: SEVERITY: MESSAGE [ID], or "zoknit-check: ..." without a place, each
/// followed by its notes as "FILE:LINE:COLUMN: note: MESSAGE" lines.
void PrintText(Output& out, const FinishedFindings& findings);

/// ::error file=F,line=L,col=C,title=ID::MESSAGE (::warning, ::notice for notes), the finding's
/// notes appended to the message as lines of their own. With a `base` folder, F is named
/// relative to it (NameFrom), as GitHub names a repository's files.
void PrintGithub(Output& out, const FinishedFindings& findings, const OutputContext& context);

/// {"status", "findings": [...], "run": {...}}; the run's pages carry their expansions when
/// the prediction kept them. Every string is UTF-8: a byte that is no part of a UTF-8 sequence
/// becomes U+FFFD, and a name member holding one has a sibling NAME_bytes with its bytes in hex.
void PrintJson(Output& out, const FinishedFindings& findings, const RunPrediction& run);

/// One SARIF 2.1.0 log: the table of findings as rules, a result a finding in a file, its place
/// relative to the base folder (%SRCROOT%), the notes with a place as related locations; a
/// finding without a place is a notification of the invocation.
void PrintSarif(Output& out, const FinishedFindings& findings, const OutputContext& context);

/// The text as a JSON string, quotes included, valid UTF-8 whatever its bytes; the "[" of
/// "##[" is \u005b, so that no line of the document reads as a CI runner's command.
std::string JsonString(std::string_view text);

/// The text as GitHub's workflow commands take it, as a message or (`property`) as a property
/// value: no workflow command can be made of it.
std::string GithubEscaped(std::string_view text, bool property);

/// The text as the GNU lines print it: its control bytes written out, and no workflow command
/// made of it (for lines of zoknit-check's own that show a name).
std::string EscapedText(std::string_view text);

/// A file's name, seen from the folder `cwd`, whole and lexically normal ("." and ".." folded,
/// separators single), then relative to the folder `base` with "/" between its parts where it
/// lies in it (then `*inside` is set); `cwd` and `base` are whole.
///   POSIX, cwd /s/t, base /s:  ./a.htm => t/a.htm   ../x.htm => x.htm   //s//a => a   /u => /u
std::string NameFrom(const std::string& name, const std::string& cwd, const std::string& base,
                     const HostRules& rules, bool* inside);
/// A file's name as a URI reference: relative to the folder `base` where it lies in it (then
/// `*relative` is set), otherwise an absolute file: URI; every byte but A-Z a-z 0-9 - . _ ~
/// and the separators percent-encoded. The name is seen from `cwd` as NameFrom sees it.
///   POSIX, cwd and base /s:  ./inc/a b.inc => inc/a%20b.inc   /s/x.htm => x.htm
///                            /t/x => file:///t/x   //t/x => file:///t/x
std::string FileUri(const std::string& name, const std::string& cwd, const std::string& base,
                    const HostRules& rules, bool* relative);
/// The folder as an absolute file: URI ending in "/": /s => file:///s/, C:\s => file:///C:/s/
std::string FolderUri(const std::string& folder, const HostRules& rules);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_OUTPUT_H_
