#include "check/finding.h"

#include <algorithm>
#include <iterator>

namespace zoknit {

constexpr FindingKind kFindingKinds[] = {
    {FindingId::kNoPattern, "no-pattern", Severity::kError,
     "no pattern: zoknit prints its usage and does nothing"},
    {FindingId::kNoMatch, "no-match", Severity::kError, "the pattern matches nothing"},
    {FindingId::kInputFolderMissing, "input-folder-missing", Severity::kError,
     "the pattern's folder does not exist"},
    {FindingId::kPageIsFolder, "page-is-folder", Severity::kError, "the pattern matches a folder"},
    {FindingId::kPageUnreadable, "page-unreadable", Severity::kError,
     "a matched page can't be read"},
    {FindingId::kPageNameInvalid, "page-name-invalid", Severity::kError,
     "a matched page's name is not one Windows can hold"},
    {FindingId::kIncludeNotFound, "include-not-found", Severity::kError,
     "an include can't be found"},
    {FindingId::kIncludeFolderMissing, "include-folder-missing", Severity::kError,
     "a folder on an include's way is missing"},
    {FindingId::kIncludeEmptyName, "include-empty-name", Severity::kError,
     "an include names no file"},
    {FindingId::kIncludeUnreadable, "include-unreadable", Severity::kError,
     "an include can't be read"},
    {FindingId::kOutputParentMissing, "output-parent-missing", Severity::kError,
     "the output folder's parent is missing"},
    {FindingId::kOutputNotFolder, "output-not-folder", Severity::kError,
     "the output folder's name is taken by a file"},
    {FindingId::kOutputIsInput, "output-is-input", Severity::kError,
     "the output folder is the input folder"},
    {FindingId::kOutputFileBlocked, "output-file-blocked", Severity::kError,
     "a folder stands where a page is written"},
    {FindingId::kLfLineEnds, "lf-line-ends", Severity::kWarning,
     "directives stay text: the file's lines end in LF only"},
    {FindingId::kSecondDirective, "second-directive", Severity::kWarning,
     "a second directive on one line stays text"},
    {FindingId::kRepeatedInclude, "repeated-include", Severity::kWarning,
     "an include used again in a page is dropped"},
    {FindingId::kCircularInclude, "circular-include", Severity::kWarning,
     "an include cycle is cut"},
    {FindingId::kIncludeElsewhere, "include-elsewhere", Severity::kWarning,
     "an include opens from the current folder, another file of its name lies beside"},
    {FindingId::kVirtualInclude, "virtual-include", Severity::kWarning,
     "include virtual= stays text"},
    {FindingId::kUnknownDirective, "unknown-directive", Severity::kWarning,
     "a directive zoknit does not know stays text"},
    {FindingId::kIncludeSpelling, "include-spelling", Severity::kWarning,
     "an include spelled otherwise stays text"},
    {FindingId::kSplitInBlock, "split-in-block", Severity::kWarning,
     "a directive's line break lands in a script, style, pre or textarea block"},
    {FindingId::kSplitInAttribute, "split-in-attribute", Severity::kWarning,
     "a directive's line break lands in a quoted attribute value"},
    {FindingId::kCtrlZ, "ctrl-z", Severity::kWarning, "a byte 26 ends the file early"},
    {FindingId::kEmptyO, "empty-o", Severity::kError,
     "-o with nothing after it: the root folder"},
    {FindingId::kNoO, "no-o", Severity::kWarning, "no -o: the pages go beside the program"},
    {FindingId::kBarePattern, "bare-pattern", Severity::kWarning,
     "a pattern without a folder is looked for beside the program"},
    {FindingId::kExtraArgument, "extra-argument", Severity::kWarning,
     "an argument after the pattern is ignored"},
    {FindingId::kIgnoredSwitch, "ignored-switch", Severity::kWarning, "a switch zoknit ignores"},
    {FindingId::kOddSwitch, "odd-switch", Severity::kWarning,
     "a switch zoknit reads otherwise than meant"},
    {FindingId::kRun, "run", Severity::kNote, "what the run will do"},
    {FindingId::kExpands, "expands", Severity::kNote, "a directive zoknit expands (with -v)"},
    {FindingId::kOutputUnwritable, "output-unwritable", Severity::kError,
     "the output folder, or the folder it is made in, can't be written"},
    {FindingId::kOutputFileUnwritable, "output-file-unwritable", Severity::kError,
     "an existing output page can't be written"},
    {FindingId::kOpenFileLimit, "open-file-limit", Severity::kError,
     "an include chain is deeper than the open-file limit"},
    {FindingId::kSelfInclude, "self-include", Severity::kWarning,
     "a page includes itself: its lines appear twice"},
    {FindingId::kIncludeBom, "include-bom", Severity::kWarning,
     "an include's byte order mark lands inside the page"},
    {FindingId::kIncludeWritten, "include-written", Severity::kNote,
     "an include is a page that the run writes before"},
    {FindingId::kIncludeIsPage, "include-is-page", Severity::kNote,
     "an included file is also written as a page"},
};

namespace {

// Each row stands at the index of its id, so that KindOf is a plain index.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kFindingKinds); ++i) {
    if (static_cast<std::size_t>(kFindingKinds[i].id) != i) return false;
  }
  return true;
}
static_assert(std::size(kFindingKinds) == kFindingCount, "every finding id has its row");
static_assert(RowsInOrder(), "the table of findings stands in the order of FindingId");

}  // namespace

std::optional<FindingId> ParseFindingId(std::string_view text) {
  for (const FindingKind& kind : kFindingKinds) {
    if (text == kind.name) return kind.id;
  }
  return std::nullopt;
}

Finding* Findings::Add(FindingId id, std::string file, std::uint64_t line, std::uint64_t column,
                       std::string message) {
  if (ignored_.count(id) != 0) return nullptr;
  if (!seen_.emplace(file, line, column, id, file.empty() ? message : std::string()).second) {
    return nullptr;
  }
  Finding finding;
  finding.file = std::move(file);
  finding.line = line;
  finding.column = column;
  finding.severity = KindOf(id).severity;
  finding.message = std::move(message);
  finding.id = id;
  all_.push_back(std::move(finding));
  return &all_.back();
}

int Findings::Status() const {
  int status = 0;
  for (const Finding& finding : all_) {
    if (finding.severity == Severity::kError) return 2;
    if (finding.severity == Severity::kWarning) status = 1;
  }
  return status;
}

void Findings::SortFrom(std::size_t mark) {
  std::stable_sort(all_.begin() + static_cast<std::ptrdiff_t>(mark), all_.end(),
                   [](const Finding& a, const Finding& b) {
                     return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                   });
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kNote: return "note";
    case Severity::kWarning: return "warning";
    case Severity::kError: return "error";
  }
  return "note";
}

}  // namespace zoknit
