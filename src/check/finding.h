// What the checker finds: the table of findings by id, and the list the checker fills.
#ifndef ZOKNIT_CHECK_FINDING_H_
#define ZOKNIT_CHECK_FINDING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zoknit {

/// The text in single quotes, as findings show names and arguments.
inline std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

enum class Severity { kNote, kWarning, kError };

/// Every finding the checker can make, in the order the manual lists them.
enum class FindingId : std::uint8_t {
  kNoPattern,
  kNoMatch,
  kInputFolderMissing,
  kPageIsFolder,
  kPageUnreadable,
  kPageNameInvalid,
  kIncludeNotFound,
  kIncludeFolderMissing,
  kIncludeEmptyName,
  kIncludeUnreadable,
  kOutputParentMissing,
  kOutputNotFolder,
  kOutputIsInput,
  kOutputFileBlocked,
  kLfLineEnds,
  kSecondDirective,
  kRepeatedInclude,
  kCircularInclude,
  kIncludeElsewhere,
  kVirtualInclude,
  kUnknownDirective,
  kIncludeSpelling,
  kSplitInBlock,
  kSplitInAttribute,
  kCtrlZ,
  kEmptyO,
  kNoO,
  kBarePattern,
  kExtraArgument,
  kIgnoredSwitch,
  kOddSwitch,
  kRun,
  kExpands,
  kOutputUnwritable,
  kOutputFileUnwritable,
  kOpenFileLimit,
  kSelfInclude,
  kIncludeBom,
  kIncludeWritten,
  kIncludeIsPage,
  kCount  ///< not an id: the number of ids
};
constexpr std::size_t kFindingCount = static_cast<std::size_t>(FindingId::kCount);

/// One row of the table of findings: its id, the id's text, its severity and what it is about.
struct FindingKind {
  FindingId id;
  const char* name;
  Severity severity;
  const char* summary;
};

/// The table of findings, indexed by FindingId.
extern const FindingKind kFindingKinds[kFindingCount];
/// The row of an id.
inline const FindingKind& KindOf(FindingId id) { return kFindingKinds[static_cast<int>(id)]; }
/// The id's text, as the output and --ignore spell it: "ctrl-z".
inline const char* IdName(FindingId id) { return KindOf(id).name; }
/// The id a user spelled, or none: "ctrl-z" => kCtrlZ.
std::optional<FindingId> ParseFindingId(std::string_view text);

/// A line under a finding, as compilers print "note:" lines: a place that matters besides the
/// finding's own (a file on the include chain, another page), or advice without a place.
struct Note {
  std::string file;  ///< empty: no place
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string message;
};

/// One finding: where (a file and an editor position, or none), what, and its id.
struct Finding {
  std::string file;   ///< empty: the finding is about the command line or the run
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  Severity severity = Severity::kNote;
  std::string message;
  FindingId id = FindingId::kRun;
  std::vector<Note> notes;
};

/// The findings of one check, the silenced ids left out, each place and id reported once.
class Findings {
 public:
  void Ignore(FindingId id) { ignored_.insert(id); }
  /// Adds a finding of the kind `id` unless the id is silenced or the same id was reported at
  /// the same place before (without a place: with the same message). Returns the finding
  /// added, for its notes (valid until the next Add), or nullptr when it was left out.
  Finding* Add(FindingId id, std::string file, std::uint64_t line, std::uint64_t column,
               std::string message);
  /// Adds a finding that has no place in a file.
  Finding* Add(FindingId id, std::string message) {
    return Add(id, std::string(), 0, 0, std::move(message));
  }

  const std::vector<Finding>& All() const { return all_; }
  /// The worst severity found among warnings and errors: 0 none, 1 warning, 2 error.
  int Status() const;
  /// The count so far; SortFrom(mark) sorts the findings added since by their place.
  std::size_t Mark() const { return all_.size(); }
  void SortFrom(std::size_t mark);

 private:
  std::set<FindingId> ignored_;
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t, FindingId, std::string>> seen_;
  std::vector<Finding> all_;
};

/// The name of a severity as the output shows it: "note", "warning", "error".
const char* SeverityName(Severity severity);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_FINDING_H_
