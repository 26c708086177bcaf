// What the checker finds: the table of findings by id, and the list the checker fills.
#ifndef ZOKNIT_CHECK_FINDING_H_
#define ZOKNIT_CHECK_FINDING_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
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
  kOutputIsInclude,
  kOutputFileBlocked,
  kDepfileName,
  kOutputUnwritable,
  kOutputFileUnwritable,
  kOpenFileLimit,
  kMemoryLimit,
  kEmptyO,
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
  kNamedPipe,
  kDeviceName,
  kSelfInclude,
  kIncludeBom,
  kNoO,
  kBarePattern,
  kExtraArgument,
  kIgnoredSwitch,
  kOddSwitch,
  kUnknownIgnoreId,
  kRun,
  kExpands,
  kIncludeWritten,
  kIncludeIsPage,
  kIncludeOutsideSite,
  kCount  ///< not an id: the number of ids
};
constexpr std::size_t kFindingCount = static_cast<std::size_t>(FindingId::kCount);

/// One row of the table of findings: its id, the id's text, its severity, what it is about in
/// a few words, and its help: what it means, why zoknit does it, what to do (the manual's entry);
/// then the messages of an id raised in several wordings, by their number, each "%0" to "%9"
/// standing for the site's arguments in order.
struct FindingKind {
  FindingId id;
  const char* name;
  Severity severity;
  const char* summary;
  const char* help;
  const char* messages[3] = {};
};

/// The table of findings, indexed by FindingId.
extern const FindingKind kFindingKinds[kFindingCount];
/// The row of an id.
inline const FindingKind& KindOf(FindingId id) { return kFindingKinds[static_cast<int>(id)]; }
/// The id's text, as the output and --ignore spell it: "ctrl-z".
inline const char* IdName(FindingId id) { return KindOf(id).name; }
/// The id a user spelled, or none: "ctrl-z" => kCtrlZ.
std::optional<FindingId> ParseFindingId(std::string_view text);
/// The message of the id's wording number `wording`, its arguments put in:
///   MessageOf(kSplitInBlock, 0, {"script"}) => "... which splits the <script> block's code ..."
std::string MessageOf(FindingId id, std::size_t wording,
                      std::initializer_list<std::string_view> args = {});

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

/// Adds a note without a place (advice, the reason) to a finding, unless it is nullptr (left
/// out by Findings::Add).
void AddNote(Finding* finding, std::string message);
/// Adds a note at a place.
void AddNote(Finding* finding, std::string file, std::uint64_t line, std::uint64_t column,
             std::string message);

class Findings;

/// The findings of a check once finished, as every view reads them: in the finished order,
/// with what the finishing found. Made by Findings::Finish, or from another finished list by
/// Only; never changed after.
class FinishedFindings {
 public:
  using Iterator = std::vector<Finding>::const_iterator;

  /// An empty list: nothing found.
  FinishedFindings() = default;
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const Finding& operator[](std::size_t i) const { return list_[i]; }
  const Finding& back() const { return list_.back(); }
  Iterator begin() const { return list_.begin(); }
  Iterator end() const { return list_.end(); }
  /// The findings that comments in the files silenced.
  std::size_t Silenced() const { return silenced_; }
  /// The ids of the errors that --ignore or a comment silenced: the run still fails there.
  const std::set<FindingId>& SilencedErrors() const { return silenced_errors_; }
  /// The worst severity found among warnings and errors: 0 none, 1 warning, 2 error.
  int Status() const;
  /// The findings that `keep` keeps, as a finished list of their own in the same order:
  /// nothing is silenced or finished again there.
  FinishedFindings Only(const std::function<bool(const Finding&)>& keep) const;

 private:
  friend class Findings;

  std::vector<Finding> list_;
  std::size_t silenced_ = 0;
  std::set<FindingId> silenced_errors_;
};

/// The findings of one check as the prediction gathers them. The prediction appends raw
/// findings, each with its cause key where several pages may reach one cause, and registers
/// what is silenced; Finish then makes the list that every view reads: the silenced ids left
/// out (and with -q the notes), each cause one finding naming its other pages, in the order of
/// file (as the run first reports it), line and column.
class Findings {
 public:
  void Ignore(FindingId id) { ignored_.insert(id); }
  /// Leaves the findings that are notes out of the finished list (-q); they count nowhere.
  void LeaveOutNotes() { notes_out_ = true; }
  /// Adds a finding of the kind `id` unless the same id was reported at the same place before
  /// (without a place: with the same message). Returns the finding added, for its notes (valid
  /// until the next Add), or nullptr when it was left out.
  Finding* Add(FindingId id, std::string file, std::uint64_t line, std::uint64_t column,
               std::string message);
  /// Adds a finding that has no place in a file.
  Finding* Add(FindingId id, std::string message) {
    return Add(id, std::string(), 0, 0, std::move(message));
  }
  /// Adds the note on the run (kRun); the finished list ends its message with how many of the
  /// findings before it comments silenced, when any: "; 2 silenced by comments".
  Finding* AddRunNote(std::string message);
  /// Adds the finding of a cause that several pages may reach (one missing include, one
  /// missing folder), told apart by `cause`: the first page's is the finding, a later page
  /// only gets named in its last note, "also from N more pages: ..." (nullptr is returned
  /// then). With no `page` (a finding in an include file, made before any page is known) the
  /// note names every page that AlsoFrom names: "reached from N pages: ...".
  Finding* AddCause(FindingId id, const std::string& cause, const std::string& page,
                    std::string file, std::uint64_t line, std::uint64_t column,
                    std::string message);
  /// Names `page` under the finding of an earlier AddCause of the same id and cause.
  void AlsoFrom(FindingId id, const std::string& cause, const std::string& page);

  /// Silences `id` for the findings of `file` on `line`, or on every line with `line` 0, as a
  /// comment in the file asks: the findings there, before and after, are left out and counted.
  void Silence(const std::string& file, std::uint64_t line, FindingId id);

  /// The finished list of the raw findings so far; the raw findings stay as they are.
  FinishedFindings Finish() const;

 private:
  // The first finding of a cause: its index in raw_ and its page (empty: found in an include
  // file before any page was known).
  struct CauseFirst {
    std::size_t raw;
    std::string page;
  };
  // A later page that reached a cause, by the cause's index in causes_.
  struct CausePage {
    std::size_t cause;
    std::string page;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // True when a comment silences `id` at that line of that file.
  bool SilencedAt(const std::string& file, std::uint64_t line, FindingId id) const;
  // The place order of the raw findings at `kept`, by their index in raw_.
  std::vector<std::size_t> InPlaceOrder(const std::vector<std::size_t>& kept) const;

  std::set<FindingId> ignored_;
  bool notes_out_ = false;
  std::set<std::tuple<std::string, std::uint64_t, FindingId>> silences_;
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t, FindingId, std::string>> seen_;
  std::map<std::pair<FindingId, std::string>, std::size_t> keys_;  // => index in causes_
  std::vector<CauseFirst> causes_;
  std::vector<CausePage> cause_pages_;
  // The raw findings in the order appended; the run note's index among them.
  std::vector<Finding> raw_;
  std::size_t run_note_ = kNone;
};

/// The name of a severity as the output shows it: "note", "warning", "error".
const char* SeverityName(Severity severity);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_FINDING_H_
