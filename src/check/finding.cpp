#include "check/finding.h"

#include <algorithm>

namespace zoknit {

const std::vector<FindingKind>& FindingKinds() {
  static const std::vector<FindingKind> kinds = {
      {"no-pattern", Severity::kError, "no pattern: zoknit prints its usage and does nothing"},
      {"no-match", Severity::kError, "the pattern matches nothing"},
      {"input-folder-missing", Severity::kError, "the pattern's folder does not exist"},
      {"page-is-folder", Severity::kError, "the pattern matches a folder"},
      {"page-unreadable", Severity::kError, "a matched page can't be read"},
      {"page-name-invalid", Severity::kError, "a matched page's name is not one Windows can hold"},
      {"include-not-found", Severity::kError, "an include can't be found"},
      {"include-folder-missing", Severity::kError, "a folder on an include's way is missing"},
      {"include-empty-name", Severity::kError, "an include names no file"},
      {"include-unreadable", Severity::kError, "an include can't be read"},
      {"output-parent-missing", Severity::kError, "the output folder's parent is missing"},
      {"output-not-folder", Severity::kError, "the output folder's name is taken by a file"},
      {"output-is-input", Severity::kError, "the output folder is the input folder"},
      {"output-file-blocked", Severity::kError, "a folder stands where a page is written"},
      {"lf-line-ends", Severity::kWarning, "directives stay text: the file's lines end in LF only"},
      {"second-directive", Severity::kWarning, "a second directive on one line stays text"},
      {"repeated-include", Severity::kWarning, "an include used again in a page is dropped"},
      {"circular-include", Severity::kWarning, "an include cycle is cut"},
      {"include-elsewhere", Severity::kWarning,
       "an include opens from the current folder, another file of its name lies beside"},
      {"virtual-include", Severity::kWarning, "include virtual= stays text"},
      {"unknown-directive", Severity::kWarning, "a directive zoknit does not know stays text"},
      {"include-spelling", Severity::kWarning, "an include spelled otherwise stays text"},
      {"split-in-block", Severity::kWarning,
       "a directive's line break lands in a script, style, pre or textarea block"},
      {"split-in-attribute", Severity::kWarning,
       "a directive's line break lands in a quoted attribute value"},
      {"ctrl-z", Severity::kWarning, "a byte 26 ends the file early"},
      {"empty-o", Severity::kWarning, "-o with nothing after it: the root folder"},
      {"no-o", Severity::kWarning, "no -o: the pages go beside the program"},
      {"bare-pattern", Severity::kWarning, "a pattern without a folder is looked for beside the program"},
      {"extra-argument", Severity::kWarning, "an argument after the pattern is ignored"},
      {"ignored-switch", Severity::kWarning, "a switch zoknit ignores"},
      {"odd-switch", Severity::kWarning, "a switch zoknit reads otherwise than meant"},
      {"run", Severity::kNote, "what the run will do"},
      {"expands", Severity::kNote, "a directive zoknit expands (with -v)"},
  };
  return kinds;
}

const FindingKind* FindKind(std::string_view id) {
  for (const FindingKind& kind : FindingKinds()) {
    if (id == kind.id) return &kind;
  }
  return nullptr;
}

void Findings::Add(const char* id, std::string file, std::uint64_t line, std::uint64_t column,
                   std::string message) {
  const FindingKind* kind = FindKind(id);
  if (kind == nullptr || ignored_.count(id) != 0) return;
  if (!seen_.emplace(file, line, column, id, file.empty() ? message : std::string()).second) return;
  Finding finding;
  finding.file = std::move(file);
  finding.line = line;
  finding.column = column;
  finding.severity = kind->severity;
  finding.message = std::move(message);
  finding.id = kind->id;
  all_.push_back(std::move(finding));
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
