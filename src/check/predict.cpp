#include "check/predict.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "batch.h"
#include "check/arguments.h"
#include "check/scan.h"
#include "cmdline.h"
#include "errors.h"
#include "host_rules.h"
#include "platform/platform.h"
#include "settings.h"
#include "string_list.h"

namespace zoknit {

namespace {

std::string CodeText(std::int32_t code) {
  char buffer[32];
  return std::string(InOutMessage(code, buffer));
}

// The name as a whole path, for the notes: relative names count from the current folder.
std::string WholePath(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(name), error);
  if (error) return name;
  return path.lexically_normal().string();
}

// A relative name without its "." and ".." steps: "./sub/../a.inc" => "a.inc".
std::string Normal(const std::string& name) {
  std::string normal = std::filesystem::path(name).lexically_normal().string();
  return normal.empty() ? name : normal;
}

bool Exists(const std::string& name) {
  Platform& sys = Sys();
  if (name.empty()) return false;
  Handle handle = sys.OpenRead(name);
  if (handle == kInvalidHandle) return false;
  sys.Close(handle);
  return true;
}

bool IsRelative(const std::string& name, const HostRules& rules) {
  if (name.empty()) return false;
  if (rules.windows) return name[0] != '\\' && name[0] != '/' && name.find(':') == std::string::npos;
  return name[0] != '/';
}

// The name with its "." steps left out, and on Windows in capitals with one separator: a key
// equal for names that open one file whatever the folders on the way ("./news.html",
// "news.html"). A name that ends in a separator, or is empty, is its own key.
std::string FileKey(const std::string& name) {
  const HostRules& rules = Sys().Rules();
  auto is_separator = [&](char c) { return c == rules.separator || (rules.windows && c == '/'); };
  if (name.empty() || is_separator(name.back())) return name;
  std::string key;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part(name.data() + start, end - start);
    if (end == name.size()) {
      key += part;
      break;
    }
    if (part != ".") {
      key += part;
      key += rules.separator;
    }
    start = end + 1;
  }
  return rules.windows ? UpperAscii(key) : key;
}

// Every file the run reads, each read once and named in the findings by the first name it is
// opened under. Another name with the same key is taken for the same file once it opens too.
class FileCache {
 public:
  struct Entry {
    FileScan scan;
    std::string shown;
    bool included = false;           // opened, or tried, as an include
    bool included_by_other = false;  // expanded as an include of a page other than itself
    std::string written_by;  // the page whose output this is, written earlier in the run
  };

  explicit FileCache(Findings& findings) : findings_(findings) {}
  // The file opened, and read through when `read`.
  Entry& Get(const std::string& name, bool read) {
    Entry* entry = Named(name);
    if (entry == nullptr) {
      entry = &entries_.emplace_back(Entry{ScanFile(name, read, findings_), name, false, false, {}});
      names_[name] = entry;
      if (entry->scan.open_code == 0) keys_.emplace(FileKey(name), entry);
    } else if (read && !entry->scan.read && entry->scan.open_code == 0) {
      entry->scan = ScanFile(entry->shown, true, findings_);
    }
    return *entry;
  }
  // The output page that the run has written for `page` under `name`: what a later include of
  // that name, or of another name for it, reads in place of what lies there now.
  void Written(const std::string& name, const std::string& page, FileScan scan) {
    Entry*& keyed = keys_[FileKey(name)];
    if (keyed == nullptr) keyed = &entries_.emplace_back(Entry{{}, name, false, false, {}});
    keyed->scan = std::move(scan);
    keyed->written_by = page;
    names_[name] = keyed;
  }
  // The file read under this name, or nullptr.
  const Entry* Find(const std::string& name) const {
    auto it = names_.find(name);
    return it == names_.end() ? nullptr : it->second;
  }
  // The files opened as includes, or tried.
  std::size_t Included() const {
    std::size_t count = 0;
    for (const Entry& entry : entries_) count += entry.included ? 1 : 0;
    return count;
  }

 private:
  // The entry of this name, or of another name for the same file: one with the same key
  // that the run writes, or that opens, as this name does (it is opened to tell).
  Entry* Named(const std::string& name) {
    auto named = names_.find(name);
    if (named != names_.end()) return named->second;
    auto keyed = keys_.find(FileKey(name));
    if (keyed == keys_.end()) return nullptr;
    if (keyed->second->written_by.empty() && !Exists(name)) return nullptr;
    names_[name] = keyed->second;
    return keyed->second;
  }

  Findings& findings_;
  std::deque<Entry> entries_;  // stays in place as it grows
  std::unordered_map<std::string, Entry*> names_;
  std::unordered_map<std::string, Entry*> keys_;  // the first entry of a key that opened
};

// The pattern's folder with "*.htm": a pattern that matches pages and no folder.
std::string HtmPattern() {
  return Quoted(std::string(DirectoryPart(RootHtmlFile, Sys().Rules())) + "*.htm");
}

class Prediction {
 public:
  Prediction(bool trace, Findings& findings, RunPrediction& run, std::string out_entry,
             std::uint32_t out_refusal)
      : trace_(trace),
        findings_(findings),
        run_(run),
        out_entry_(std::move(out_entry)),
        out_refusal_(out_refusal),
        open_limit_(Sys().OpenFileLimit()),
        cache_(findings),
        visited_(true) {}

  void Page(const std::string& entry);
  /// The files opened, or tried, as includes, each once.
  std::size_t Includes() const { return cache_.Included(); }
  /// True when a page other than this file itself includes the file of this name.
  bool IncludedByOther(const std::string& name) const {
    const FileCache::Entry* entry = cache_.Find(name);
    return entry != nullptr && entry->included_by_other;
  }

 private:
  struct Frame {
    const FileScan* scan;
    std::string name;   // as zoknit opened it
    std::string shown;  // as the findings name the file
    std::size_t next = 0;
  };

  // The steps of a page: the refusals before its open, the walk through its includes as
  // zoknit expands them, and the write of its output file.
  bool RefusedBeforeOpen(PagePrediction& page, const std::string& entry);
  void Walk(PagePrediction& page);
  void Write(PagePrediction& page);

  void Fail(PagePrediction& page, const std::string& name, std::int32_t code);
  // A finding at the page's start, and the run failing at `name`.
  void FailAtPage(PagePrediction& page, FindingId id, const std::string& name,
                  std::int32_t code, const std::string& text);
  std::string StopText();
  void IncludeFailed(const std::string& including, const IncludeDirective& directive,
                     std::int32_t code);
  void Refused(const std::vector<Frame>& stack, const std::string& including,
               const IncludeDirective& directive);
  // The findings of an include that zoknit expands; `self` when it is the page itself.
  void Entered(const PagePrediction& page, const std::string& including,
               const IncludeDirective& directive, const FileCache::Entry& entry, bool self);
  void CheckNeighbour(const std::string& including, const IncludeDirective& directive);

  bool trace_;
  Findings& findings_;
  RunPrediction& run_;
  std::string out_entry_;  // the output folder, made before the search and matched by it
  std::uint32_t out_refusal_;  // the failure code of a write into the output folder, or 0
  std::uint64_t open_limit_;   // the open-file limit, or 0
  FileCache cache_;
  TStringList visited_;
  std::set<std::string> neighbours_;  // folder and name pairs looked at
  std::uint64_t text_openings_ = 0;   // directives of the page under way that stay text
};

std::string Prediction::StopText() {
  return run_.fails ? " (zoknit stops at an earlier error; this one fails the run as well)"
                    : "; zoknit stops the run here (status 1) and writes neither this page nor "
                      "the pages after it";
}

void Prediction::Fail(PagePrediction& page, const std::string& name, std::int32_t code) {
  page.fails = true;
  page.code = code;
  page.failed_name = name;
  run_.fails = true;
}

void Prediction::IncludeFailed(const std::string& including, const IncludeDirective& d,
                               std::int32_t code) {
  const HostRules& rules = Sys().Rules();
  if (d.name.empty()) {
    findings_.Add(FindingId::kIncludeEmptyName, including, d.line, d.column,
                  "this directive names no file (nothing before its closing double quote, or "
                  "no closing double quote on the line): zoknit fails with Invalid filename" +
                      StopText());
    return;
  }
  std::string text = "zoknit can't open " + Quoted(d.name);
  if (IsRelative(d.name, rules)) text += ", that is " + Quoted(WholePath(d.name));
  text += " (" + CodeText(code) + ")";
  FindingId id = FindingId::kIncludeUnreadable;
  if (code == kFileNotFound || code == kPathNotFound) {
    id = code == kFileNotFound ? FindingId::kIncludeNotFound : FindingId::kIncludeFolderMissing;
    if (code == kPathNotFound) {
      text += ": the folder " + Quoted(DirectoryPart(d.name, rules)) + " does not exist";
    }
    if (IsRelative(d.name, rules)) {
      text += "; zoknit opens include names from the folder it runs in, not from the "
              "including file's";
      std::string own = DirectoryPart(including, rules);
      std::string page = run_.in_path;
      bool found = false;
      if (!own.empty() && Exists(own + d.name)) {
        text += "; from the including file's folder it would be " +
                Quoted(Normal(own + d.name)) + ": write that name, or run zoknit from " +
                Quoted(own);
        found = true;
      }
      if (!found && page != own && Exists(page + d.name)) {
        text += "; from the page's folder it would be " + Quoted(Normal(page + d.name));
        found = true;
      }
      if (!found) text += "; no file of that name lies beside the including file either";
    }
  } else if (code == kAccessDenied && Sys().DirExists(d.name)) {
    text += ": it is a folder";
  }
  findings_.Add(id, including, d.line, d.column, text + StopText());
}

void Prediction::Refused(const std::vector<Frame>& stack, const std::string& including,
                         const IncludeDirective& d) {
  Platform& sys = Sys();
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!sys.NamesEqual(stack[i].name, d.name)) continue;
    std::string chain;
    for (std::size_t j = i; j < stack.size(); ++j) chain += stack[j].name + " -> ";
    chain += d.name;
    findings_.Add(FindingId::kCircularInclude, including, d.line, d.column,
                  "an include cycle: " + chain + "; zoknit cuts it here, prints \"Circular "
                  "include\" and leaves the directive out");
    return;
  }
  findings_.Add(FindingId::kRepeatedInclude, including, d.line, d.column,
                Quoted(d.name) + " was expanded earlier in this page (" + stack.front().name +
                    "), so zoknit drops it here and prints \"Circular include\", though it is "
                    "no cycle: it expands a file only once per page; give the second use a "
                    "copy of its own");
}

// An include that opens from the current folder while a file of that name, another one, lies
// beside the including file: zoknit takes the first, the author may have meant the second.
void Prediction::CheckNeighbour(const std::string& including, const IncludeDirective& d) {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  std::string own = DirectoryPart(including, rules);
  if (own.empty() || own == std::string(".") + rules.separator || !IsRelative(d.name, rules)) {
    return;
  }
  if (!neighbours_.insert(own + '\0' + d.name).second) return;
  std::string neighbour = own + d.name;
  if (!Exists(neighbour) || sys.SameFile(neighbour, d.name)) return;
  findings_.Add(FindingId::kIncludeElsewhere, including, d.line, d.column,
                "zoknit takes " + Quoted(d.name) + " from the folder it runs in (" +
                    Quoted(WholePath(d.name)) + "), not the other file of that name beside the "
                    "including file, " + Quoted(Normal(neighbour)) + "; if that one is meant, "
                    "name it so");
}

// The lines a file adds to its page: its own, and one entry after each directive's lines.
std::uint64_t Entries(const FileScan& scan) { return scan.lines + scan.directives.size(); }
// The directive openings of a file that zoknit leaves as text.
std::uint64_t TextOpenings(const FileScan& scan) {
  return scan.openings > scan.directives.size() ? scan.openings - scan.directives.size() : 0;
}

void Prediction::Page(const std::string& entry) {
  PagePrediction& page = run_.pages.emplace_back();
  page.in_file = InPath + entry;
  page.out_file = OutPath + NamePart(page.in_file, Sys().Rules());
  if (RefusedBeforeOpen(page, entry)) return;
  Walk(page);
  // Nothing is written once the run has failed, at this page or before it.
  if (!run_.fails) Write(page);
}

void Prediction::FailAtPage(PagePrediction& page, FindingId id, const std::string& name,
                            std::int32_t code, const std::string& text) {
  findings_.Add(id, page.in_file, 1, 1, text);
  Fail(page, name, code);
}

bool Prediction::RefusedBeforeOpen(PagePrediction& page, const std::string& entry) {
  if (!out_entry_.empty() && entry == out_entry_) {
    FailAtPage(page, FindingId::kPageIsFolder, page.in_file, kAccessDenied,
               "the pattern " + Quoted(RootHtmlFile) + " matches the output folder, which "
               "zoknit makes before its search and then fails to read as a page (File "
               "access denied)" + StopText() + "; make the pattern match the pages only");
    return true;
  }
  if (HoldsSeparator(entry, Sys().Rules())) {
    FailAtPage(page, FindingId::kPageNameInvalid, page.in_file, kInvalidName,
               "this name holds a \\, / or : that Windows reads as a separator, so it would "
               "name another file; zoknit refuses it with " + CodeText(kInvalidName) +
                   StopText() + "; rename the file");
    return true;
  }
  return false;
}

void Prediction::Walk(PagePrediction& page) {
  const FileCache::Entry& root = cache_.Get(page.in_file, true);
  if (root.scan.open_code != 0) {
    std::string code = CodeText(root.scan.open_code);
    if (root.scan.open_code == kAccessDenied && Sys().DirExists(page.in_file)) {
      FailAtPage(page, FindingId::kPageIsFolder, page.in_file, root.scan.open_code,
                 "the pattern " + Quoted(RootHtmlFile) + " matches this folder, which zoknit "
                 "tries to read as a page and fails with " + code + StopText() +
                     "; make the pattern match files only, for example " + HtmPattern());
    } else {
      FailAtPage(page, FindingId::kPageUnreadable, page.in_file, root.scan.open_code,
                 "zoknit can't open this page (" + code + ")" + StopText());
    }
    return;
  }
  visited_.Clear();
  visited_.Add(page.in_file);
  page.entries = Entries(root.scan);
  text_openings_ = TextOpenings(root.scan);
  if (trace_) page.expansions.push_back({1, page.in_file, false});
  std::vector<Frame> stack;
  stack.push_back({&root.scan, page.in_file, root.shown});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.scan->directives.size()) {
      if (frame.scan->read_code != 0) {
        findings_.Add(stack.size() == 1 ? FindingId::kPageUnreadable
                                        : FindingId::kIncludeUnreadable,
                      frame.shown, 1, 1,
                      "zoknit fails reading this file (" + CodeText(frame.scan->read_code) +
                          ")" + StopText());
        Fail(page, frame.name, frame.scan->read_code);
        return;
      }
      stack.pop_back();
      continue;
    }
    const IncludeDirective& d = frame.scan->directives[frame.next++];
    auto depth = static_cast<std::uint32_t>(stack.size() + 1);
    // zoknit holds every file of the chain open, and the three standard handles.
    if (open_limit_ != 0 && depth + 3 > open_limit_) {
      findings_.Add(FindingId::kOpenFileLimit, frame.shown, d.line, d.column,
                    "zoknit fails to open " + Quoted(d.name) + " (Too many open files): the "
                    "include chain is " + std::to_string(depth) + " files deep here, zoknit "
                    "holds each of them open, and the open-file limit is " +
                        std::to_string(open_limit_) + " (ulimit -n), 3 of them for the "
                        "standard handles" + StopText() + "; raise the limit or nest less deep");
      Fail(page, d.name, kTooManyOpenFiles);
      return;
    }
    // zoknit opens the file before it looks the name up in Visited; a refused file is opened
    // and not read.
    bool refused = visited_.Find(d.name) >= 0;
    FileCache::Entry& entry = cache_.Get(d.name, !refused);
    entry.included = true;
    if (entry.scan.open_code != 0) {
      IncludeFailed(frame.shown, d, entry.scan.open_code);
      Fail(page, d.name, entry.scan.open_code);
      return;
    }
    if (trace_) page.expansions.push_back({depth, d.name, refused});
    if (refused) {
      Refused(stack, frame.shown, d);
      continue;
    }
    visited_.Add(d.name);
    CheckNeighbour(frame.shown, d);
    Entered(page, frame.shown, d, entry, &entry == &root);
    entry.included_by_other = entry.included_by_other || &entry != &root;
    page.entries += Entries(entry.scan);
    text_openings_ += TextOpenings(entry.scan);
    stack.push_back({&entry.scan, d.name, entry.shown});
  }
}

void Prediction::Entered(const PagePrediction& page, const std::string& including,
                         const IncludeDirective& d, const FileCache::Entry& entry, bool self) {
  if (self) {
    findings_.Add(FindingId::kSelfInclude, including, d.line, d.column,
                  "the page includes itself here: zoknit knows it as " + Quoted(page.in_file) +
                      ", not as " + Quoted(d.name) + ", so it expands the page once more and "
                      "its lines appear twice in its output (the same include inside that copy "
                      "is cut as circular); include another file");
  }
  if (entry.scan.bom) {
    findings_.Add(FindingId::kIncludeBom, entry.shown, 1, 1,
                  "this file starts with a UTF-8 byte order mark, which zoknit copies into the "
                  "page where it is included (first at " + Quoted(including) + ":" +
                      std::to_string(d.line) + "), where browsers take it for text; save the "
                      "file without it");
  }
  if (!entry.written_by.empty()) {
    std::string text = Quoted(d.name) + " is the page that zoknit writes for " +
                       Quoted(entry.written_by) + " earlier in this run: it includes that "
                       "output (" + std::to_string(entry.scan.lines) +
                       (entry.scan.lines == 1 ? " line" : " lines") + "), not the file that "
                       "lies there now";
    if (entry.scan.openings != 0) {
      text += "; the " + std::to_string(entry.scan.openings) + " directives that stay text "
              "in that page begin lines of their own there and may be expanded, which this "
              "check does not follow";
    }
    findings_.Add(FindingId::kIncludeWritten, including, d.line, d.column, text);
  }
  if (trace_) {
    findings_.Add(FindingId::kExpands, including, d.line, d.column,
                  "zoknit expands " + Quoted(d.name) + " here (" +
                      std::to_string(entry.scan.lines) +
                      (entry.scan.lines == 1 ? " line)" : " lines)"));
  }
}

void Prediction::Write(PagePrediction& page) {
  if (IsInputFile(page.out_file, page.in_file)) {
    findings_.Add(FindingId::kOutputIsInput,
                  "the output folder " + Quoted(OutPath) + " is the input folder " +
                      Quoted(InPath) + ": zoknit writes no page, prints \"Output file same as "
                      "input file\" for each and ends with status 0; give -o another folder");
    return;
  }
  Platform& sys = Sys();
  if (sys.DirExists(page.out_file)) {
    FailAtPage(page, FindingId::kOutputFileBlocked, page.out_file, kAccessDenied,
               "zoknit can't write this page: " + Quoted(page.out_file) + " is a folder" +
                   StopText());
    page.fails_writing = true;
    return;
  }
  if (out_refusal_ != 0) {
    FailAtPage(page, FindingId::kOutputUnwritable, page.out_file,
               static_cast<std::int32_t>(out_refusal_),
               "zoknit can't write this page: the output folder " + Quoted(OutPath) +
                   " refuses this user a new file (" +
                   CodeText(static_cast<std::int32_t>(out_refusal_)) + ")" + StopText() +
                   "; give -o a folder that this user may write");
    page.fails_writing = true;
    return;
  }
  if (std::uint32_t refusal = sys.WriteRefusal(page.out_file)) {
    FailAtPage(page, FindingId::kOutputFileUnwritable, page.out_file,
               static_cast<std::int32_t>(refusal),
               "zoknit can't write this page: its output file " + Quoted(page.out_file) +
                   " exists and refuses this user (" +
                   CodeText(static_cast<std::int32_t>(refusal)) + ")" + StopText() +
                   "; make it writable or remove it");
    page.fails_writing = true;
    return;
  }
  page.writes = true;
  // What the page's output holds when the run reads it again: one line per entry, the
  // directives expanded; those that stayed text now begin lines of their own.
  FileScan written;
  written.read = true;
  written.lines = page.entries;
  written.openings = text_openings_;
  cache_.Written(page.out_file, page.in_file, std::move(written));
}

// The output folder as zoknit will create or find it; false when its creation fails.
// *refusal: the failure code of a page's write into the folder that exists, or 0.
bool CheckOutputFolder(RunPrediction& run, Findings& findings, std::uint32_t* refusal) {
  Platform& sys = Sys();
  if (sys.DirExists(OutPath)) {
    *refusal = sys.WriteRefusal(OutPath);
    return true;
  }
  std::string folder = OutPath.substr(0, OutPath.size() - 1);
  std::string parent = DirectoryPart(folder, sys.Rules());
  if (!parent.empty() && !sys.DirExists(parent)) {
    findings.Add(FindingId::kOutputParentMissing,
                 "the output folder " + Quoted(OutPath) + " can't be made: its parent " +
                     Quoted(parent) + " does not exist, and zoknit makes one folder only; it "
                     "fails with Invalid filename before it reads a page (status 1)");
    return false;
  }
  if (Exists(folder)) {
    findings.Add(FindingId::kOutputNotFolder,
                 "the output folder " + Quoted(OutPath) + " can't be made: a file of that name "
                 "exists; zoknit fails before it reads a page (status 1)");
    return false;
  }
  std::string made_in = parent.empty() ? std::string(".") + sys.Rules().separator : parent;
  if (std::uint32_t code = sys.WriteRefusal(made_in)) {
    findings.Add(FindingId::kOutputUnwritable,
                 "the output folder " + Quoted(OutPath) + " can't be made: its parent " +
                     Quoted(made_in) + " refuses this user a new folder; zoknit fails with " +
                     CodeText(static_cast<std::int32_t>(code)) + " before it reads a page "
                     "(status 1); give -o a folder that this user may write");
    return false;
  }
  run.creates_out = true;
  return true;
}

std::string PatternName() { return NamePart(RootHtmlFile, Sys().Rules()); }

// The pattern as it must be written to count from the current folder: "./" in front, and on
// Windows backslashes, the only separator there besides the colon.
std::string HerePattern() {
  const HostRules& rules = Sys().Rules();
  std::string name = PatternName();
  if (rules.windows) std::replace(name.begin(), name.end(), '/', '\\');
  return DirectoryPart(name, rules).empty() ? std::string(".") + rules.separator + name : name;
}

// The matches of the pattern in the order the search returns them. The output folder that
// zoknit creates before its search is among them when it lies in the pattern's folder and its
// name matches. false, with the search's failure code, when nothing matches.
bool SearchPattern(const RunPrediction& run, std::vector<std::string>* entries,
                   std::uint32_t* code, std::string* out_entry) {
  Platform& sys = Sys();
  std::string entry;
  Handle search = sys.FindFirst(RootHtmlFile, &entry);
  if (search == kInvalidHandle) {
    *code = sys.LastError();
  } else {
    do {
      entries->push_back(entry);
    } while (sys.FindNext(search, &entry));
    sys.FindClose(search);
  }
  if (run.creates_out && *code != kPathNotFound) {
    std::string folder = OutPath.substr(0, OutPath.size() - 1);
    std::string name = NamePart(folder, sys.Rules());
    std::string parent = DirectoryPart(folder, sys.Rules());
    if (parent.empty()) parent = std::string(".") + sys.Rules().separator;
    // The same guard as for a page and its output file: the same name, or the same folder.
    if (IsInputFile(parent, InPath) && MatchesPattern(PatternName(), name)) {
      auto at = std::lower_bound(entries->begin(), entries->end(), name, SearchOrderLess);
      entries->insert(at, name);
      *out_entry = name;
    }
  }
  return !entries->empty();
}

void NoMatch(bool bare, std::uint32_t code, Findings& findings) {
  Platform& sys = Sys();
  std::string text;
  FindingId id = FindingId::kNoMatch;
  if (code == kPathNotFound) {
    id = FindingId::kInputFolderMissing;
    text = sys.DirExists(InPath) ? "the pattern " + Quoted(PatternName()) + " names a folder "
                                   "that does not exist in " + Quoted(InPath)
                                 : "the folder " + Quoted(InPath) + " of the pattern does not "
                                   "exist";
  } else {
    text = "the pattern " + Quoted(PatternName()) + " matches nothing in " + Quoted(InPath) +
           (code == kFileNotFound ? "" : " (" + CodeText(static_cast<std::int32_t>(code)) + ")");
  }
  if (bare) {
    text += ", the program's folder, where zoknit looks for a pattern without a folder";
    if (sys.Rules().windows && PatternName().find('/') != std::string::npos) {
      text += " (on Windows a forward slash separates no folders for zoknit)";
    }
    std::string here = HerePattern();
    std::string name;
    Handle search = sys.FindFirst(here, &name);
    if (search != kInvalidHandle) {
      sys.FindClose(search);
      text += "; " + Quoted(here) + " matches in the current folder: write that";
    }
  }
  findings.Add(id, text + "; zoknit fails with \"Win32 Error\" (status 1)");
}

// A pattern of the pattern's folder that matches every name of `pages` and none of `others`,
// from what the pages' names share at their start and end; empty when none does.
std::string PatternWithout(const std::vector<std::string>& pages,
                           const std::vector<std::string>& others) {
  std::string prefix = pages.front();
  std::string suffix = pages.front();
  for (const std::string& name : pages) {
    std::size_t p = 0;
    while (p < prefix.size() && p < name.size() && prefix[p] == name[p]) ++p;
    prefix.resize(p);
    std::size_t q = 0;
    while (q < suffix.size() && q < name.size() &&
           suffix[suffix.size() - 1 - q] == name[name.size() - 1 - q]) {
      ++q;
    }
    suffix.erase(0, suffix.size() - q);
  }
  // Cut at dots, so that a single page gives "index*" and "*.html" rather than its name.
  if (std::size_t dot = prefix.rfind('.'); dot != std::string::npos) prefix.resize(dot);
  if (std::size_t dot = suffix.find('.'); dot != std::string::npos) suffix.erase(0, dot);
  for (const std::string& candidate : {"*" + suffix, prefix + "*", prefix + "*" + suffix}) {
    auto matches = [&](const std::string& name) { return MatchesPattern(candidate, name); };
    if (std::all_of(pages.begin(), pages.end(), matches) &&
        std::none_of(others.begin(), others.end(), matches)) {
      return std::string(DirectoryPart(RootHtmlFile, Sys().Rules())) + candidate;
    }
  }
  return std::string();
}

// Files that pages include and that the pattern matches too: zoknit writes each as a page of
// its own as well. One note for all of them.
void IncludedPages(const RunPrediction& run, const Prediction& prediction, Findings& findings) {
  const HostRules& rules = Sys().Rules();
  std::vector<std::string> pages;
  std::vector<std::string> included;
  for (const PagePrediction& page : run.pages) {
    if (!page.writes) continue;
    std::string name(NamePart(page.in_file, rules));
    (prediction.IncludedByOther(page.in_file) ? included : pages).push_back(name);
  }
  if (included.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < included.size() && i < 3; ++i) {
    list += (i ? ", " : "") + Quoted(included[i]);
  }
  if (included.size() > 3) list += ", ...";
  std::string text = "the pattern " + Quoted(RootHtmlFile) + " also matches " +
                     std::to_string(included.size()) +
                     (included.size() == 1 ? " file that pages include (" : " files that pages "
                                                                           "include (") +
                     list + "): zoknit writes " + (included.size() == 1 ? "it" : "each") +
                     " as a page of its own too";
  std::string pattern = pages.empty() ? std::string() : PatternWithout(pages, included);
  if (!pattern.empty()) {
    text += "; " + Quoted(pattern) + " leaves " + (included.size() == 1 ? "it" : "them") + " out";
  } else {
    text += "; no pattern leaves " + std::string(included.size() == 1 ? "it" : "them") +
            " out, so give includes a name of their own, such as " +
            Quoted(included.front().substr(0, included.front().rfind('.')) + ".inc");
  }
  findings.Add(FindingId::kIncludeIsPage, text);
}

void RunNote(const RunPrediction& run, const std::vector<std::string>& args, Findings& findings) {
  std::size_t written = 0;
  for (const PagePrediction& page : run.pages) written += page.writes ? 1 : 0;
  std::string text = "zoknit " + Quoted(args.size() > 1 ? args[1] : "") + " reads " +
                     std::to_string(run.pages.size()) + (run.pages.size() == 1 ? " page" : " pages") +
                     " from " + Quoted(WholePath(run.in_path)) + " with " +
                     std::to_string(run.includes) +
                     (run.includes == 1 ? " include file" : " include files") + " and writes ";
  if (run.fails) {
    text += std::to_string(written) + " of them before it fails (status 1)";
  } else {
    text += std::to_string(written) + (written == 1 ? " page" : " pages");
  }
  text += " into " + Quoted(WholePath(run.out_path));
  if (run.creates_out) text += ", which it creates";
  findings.Add(FindingId::kRun, text);
}

}  // namespace

RunPrediction PredictRun(const std::vector<std::string>& args, Findings& findings) {
  RunPrediction run;
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  ResetSettings();
  SetSwitches(ParseSwitches(args, rules));
  if (RootHtmlFile.empty()) {
    run.usage = true;
    std::string first = args.size() > 1 ? args[1] : std::string();
    findings.Add(FindingId::kNoPattern, first.empty()
                                   ? "no pattern: zoknit prints its usage and does nothing; give "
                                     "the pages' pattern first, for example './*.htm'"
                                   : "the first argument " + Quoted(first) + " is a switch: "
                                     "zoknit prints its usage and does nothing; give the "
                                     "pattern first");
    return run;
  }
  CheckArguments(args, rules, findings);
  bool bare = DirectoryPart(RootHtmlFile, rules).empty();
  bool no_o = OutPath.empty();
  SettleInPath();
  SettleOutPath();
  run.pattern = RootHtmlFile;
  run.in_path = InPath;
  run.out_path = OutPath;
  if (no_o) {
    findings.Add(FindingId::kNoO, "no -o: zoknit writes the pages into " + Quoted(OutPath) +
                             ", beside the program; give the output folder as -oFOLDER");
  }
  std::uint32_t out_refusal = 0;
  if (!CheckOutputFolder(run, findings, &out_refusal)) run.fails = run.out_fails = true;

  std::vector<std::string> entries;
  std::uint32_t code = 0;
  std::string out_entry;
  if (!SearchPattern(run, &entries, &code, &out_entry)) {
    NoMatch(bare, code, findings);
    run.fails = true;
    return run;
  }
  if (bare) {
    std::string text = "zoknit looks for " + Quoted(PatternName()) + " in the program's folder " +
                       Quoted(InPath) + ", not in the current folder";
    if (rules.windows && PatternName().find('/') != std::string::npos) {
      text += " (on Windows a forward slash separates no folders for zoknit)";
    }
    findings.Add(FindingId::kBarePattern, text + "; write " + HerePattern() + " for the current folder");
  }
  Prediction prediction(Verbose, findings, run, out_entry, out_refusal);
  for (const std::string& name : entries) prediction.Page(name);
  run.includes = prediction.Includes();
  IncludedPages(run, prediction, findings);
  RunNote(run, args, findings);
  return run;
}

}  // namespace zoknit
