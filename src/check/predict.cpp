#include "check/predict.h"

#include <algorithm>
#include <set>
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
  Platform& sys = Sys();
  std::string current;
  if (name.empty()) return name;
  if (!sys.CurrentDirectory(&current)) {
    return IsRelative(name, sys.Rules()) ? name : NormalPath(name, sys.Rules());
  }
  return WholePath(name, current, sys.Rules());
}

// A relative name without its "." and ".." steps: "./sub/../a.inc" => "a.inc".
std::string Normal(const std::string& name) { return NormalPath(name, Sys().Rules()); }

// A file (no folder) of that name, asked by its status: zoknit opens none of the names asked
// here, and an open could wait forever at a FIFO.
bool Exists(const std::string& name) {
  if (name.empty()) return false;
  FileKind kind = Sys().GetFileKind(name);
  return kind != FileKind::kNone && kind != FileKind::kDirectory;
}

// A directive's place as a cause: a directive of an include file that several pages reach.
std::string Place(const std::string& file, const IncludeDirective& d) {
  return file + ':' + std::to_string(d.line) + ':' + std::to_string(d.column);
}

// Every file the run reads, by the name zoknit opens it under, each read once.
class FileCache {
 public:
  explicit FileCache(Findings& findings) : findings_(findings) {}
  // The file opened, and read through when `read`.
  const FileScan& Get(const std::string& name, bool read) {
    auto it = files_.find(name);
    if (it == files_.end()) {
      it = files_.emplace(name, ScanFile(name, read, findings_)).first;
    } else if (read && !it->second.read && it->second.open_code == 0) {
      it->second = ScanFile(name, true, findings_);
    }
    return it->second;
  }
  std::size_t Count() const { return files_.size(); }

 private:
  Findings& findings_;
  std::unordered_map<std::string, FileScan> files_;
};

class Prediction {
 public:
  Prediction(bool trace, bool keep, Findings& findings, RunPrediction& run,
             std::string out_entry)
      : trace_(trace),
        keep_(keep),
        findings_(findings),
        run_(run),
        out_entry_(std::move(out_entry)),
        cache_(findings),
        visited_(true) {}

  void Page(const std::string& entry);
  /// The files read that are no page. A page refused before it is opened (the output
  /// folder, a name Windows can't hold) is not among the files read.
  std::size_t Includes() const {
    return cache_.Count() > pages_read_ ? cache_.Count() - pages_read_ : 0;
  }

 private:
  struct Frame {
    const FileScan* scan;
    std::string name;
    std::size_t next = 0;
  };

  void Fail(PagePrediction& page, const std::string& name, std::int32_t code);
  std::string StopNote();
  // The page being predicted.
  const std::string& PageName() const { return run_.pages.back().in_file; }
  // Adds a finding at a directive that several pages may reach: once, the other pages named
  // in its note.
  Finding* AtDirective(FindingId id, const std::string& cause, const std::string& including,
                       const IncludeDirective& d, std::string message) {
    return findings_.AddCause(id, cause, PageName(), including, d.line, d.column,
                              std::move(message));
  }
  void IncludeFailed(const std::string& including, const IncludeDirective& directive,
                     std::int32_t code);
  void Refused(const std::vector<Frame>& stack, const IncludeDirective& directive);
  void CheckNeighbour(const std::string& including, const IncludeDirective& directive);

  bool trace_;
  bool keep_;  // the expansions are kept
  Findings& findings_;
  RunPrediction& run_;
  std::string out_entry_;  // the output folder, made before the search and matched by it
  FileCache cache_;
  TStringList visited_;
  std::set<std::string> neighbours_;  // folder and name pairs looked at
  std::size_t pages_read_ = 0;
};

std::string Prediction::StopNote() {
  return run_.fails ? "zoknit stops at an earlier error; this one fails the run as well"
                    : "zoknit stops the run here (status 1) and writes neither this page nor the "
                      "pages after it";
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
    Finding* f = AtDirective(FindingId::kIncludeEmptyName, Place(including, d), including, d,
                             "this directive names no file: zoknit fails with Invalid filename");
    AddNote(f, "nothing stands before its closing double quote, or the line has no closing "
               "double quote");
    AddNote(f, StopNote());
    return;
  }
  std::string text = "zoknit can't open " + Quoted(d.name) + " (" + CodeText(code) + ")";
  std::vector<std::string> notes;
  FindingId id = FindingId::kIncludeUnreadable;
  std::string cause = d.name;
  if (code == kFileNotFound || code == kPathNotFound) {
    id = code == kFileNotFound ? FindingId::kIncludeNotFound : FindingId::kIncludeFolderMissing;
    std::string folder = DirectoryPart(d.name, rules);
    if (code == kPathNotFound && !folder.empty()) {
      cause = folder;
      text += ": the folder " + Quoted(folder) + " does not exist";
    }
    if (IsRelative(d.name, rules)) {
      notes.push_back("zoknit opens include names from the folder it runs in, not from the "
                      "including file's: this one is " + Quoted(WholePath(d.name)));
      std::string own = DirectoryPart(including, rules);
      std::string page = run_.in_path;
      if (!own.empty() && Exists(own + d.name)) {
        notes.push_back("from the including file's folder it would be " +
                        Quoted(Normal(own + d.name)) + ": write that name, or run zoknit from " +
                        Quoted(own));
      } else if (page != own && Exists(page + d.name)) {
        notes.push_back("from the page's folder it would be " + Quoted(Normal(page + d.name)));
      } else {
        notes.push_back("no file of that name lies beside the including file either");
      }
    }
  } else {
    if (code == kAccessDenied && Sys().DirExists(d.name)) text += ": it is a folder";
    if (IsRelative(d.name, rules)) notes.push_back("that is " + Quoted(WholePath(d.name)));
  }
  Finding* f = AtDirective(id, cause, including, d, text);
  for (std::string& note : notes) AddNote(f, std::move(note));
  AddNote(f, StopNote());
}

void Prediction::Refused(const std::vector<Frame>& stack, const IncludeDirective& d) {
  // The files of a cycle shown at most at each of its ends, as notes at their includes.
  constexpr std::size_t kEnds = 3;
  Platform& sys = Sys();
  const Frame& including = stack.back();
  std::string place = Place(including.name, d);
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!sys.NamesEqual(stack[i].name, d.name)) continue;
    std::size_t files = stack.size() - i;
    Finding* f = AtDirective(FindingId::kCircularInclude, place, including.name, d,
                             "zoknit cuts an include cycle here, back to " + Quoted(d.name) +
                                 " (" + std::to_string(files) +
                                 (files == 1 ? " file" : " files") + "): it prints \"Circular "
                                 "include\" and leaves the directive out");
    if (f == nullptr) return;
    // Each file of the cycle at the include that enters the next, the last one being this.
    for (std::size_t j = i; j + 1 < stack.size(); ++j) {
      if (j == i + kEnds && stack.size() - 1 - j > kEnds) {
        std::size_t left_out = stack.size() - 1 - j - kEnds;
        AddNote(f, "... " + std::to_string(left_out) +
                       (left_out == 1 ? " more file" : " more files") + " of the cycle ...");
        j += left_out - 1;
        continue;
      }
      const IncludeDirective& entry = stack[j].scan->directives[stack[j].next - 1];
      AddNote(f, stack[j].name, entry.line, entry.column,
              Quoted(stack[j].name) + " includes " + Quoted(stack[j + 1].name));
    }
    return;
  }
  AddNote(AtDirective(FindingId::kRepeatedInclude, place, including.name, d,
                      "zoknit drops " + Quoted(d.name) + " here and prints \"Circular "
                      "include\": the page " + Quoted(stack.front().name) +
                      " has expanded it before"),
          "this is no cycle: zoknit expands a file only once per page; give the second use a "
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
  std::string cause = own + '\0' + d.name;
  if (!neighbours_.insert(cause).second) {
    findings_.AlsoFrom(FindingId::kIncludeElsewhere, cause, PageName());
    return;
  }
  std::string neighbour = own + d.name;
  if (!Exists(neighbour) || sys.SameFile(neighbour, d.name)) return;
  Finding* f = AtDirective(FindingId::kIncludeElsewhere, cause, including, d,
                           "zoknit takes " + Quoted(d.name) + " from the folder it runs in, not "
                           "the " + Quoted(Normal(neighbour)) + " beside the including file");
  AddNote(f, "that is " + Quoted(WholePath(d.name)) + "; if " + Quoted(Normal(neighbour)) +
                 " is meant, name it so");
}

void Prediction::Page(const std::string& entry) {
  Platform& sys = Sys();
  PagePrediction& page = run_.pages.emplace_back();
  page.in_file = InPath + entry;
  page.out_file = OutPath + NamePart(page.in_file, sys.Rules());

  if (!out_entry_.empty() && entry == out_entry_) {
    Finding* f = findings_.Add(FindingId::kPageIsFolder, page.in_file, 1, 1,
                               "the pattern " + Quoted(RootHtmlFile) + " matches the output "
                               "folder: zoknit fails to read it as a page (File access denied)");
    AddNote(f, "zoknit makes the output folder before its search; make the pattern match the "
               "pages only");
    AddNote(f, StopNote());
    Fail(page, page.in_file, kAccessDenied);
    return;
  }
  if (NameRewrite rewrite = HostRewrite(entry, sys.Rules()); rewrite != NameRewrite::kNone) {
    const char* why =
        rewrite == NameRewrite::kSeparator
            ? "it holds a \\, / or : that Windows reads as a separator"
        : rewrite == NameRewrite::kNotInCodePage
            ? "it holds a character outside the ANSI code page, which Windows' search hands "
              "back as a ?"
            : "it ends in a dot or a blank, which Windows drops when it opens a name";
    Finding* f = findings_.Add(FindingId::kPageNameInvalid, page.in_file, 1, 1,
                               "zoknit refuses this name with " + CodeText(kInvalidName) + ": " +
                                   why);
    AddNote(f, "it would name another file; rename the file");
    AddNote(f, StopNote());
    Fail(page, page.in_file, kInvalidName);
    return;
  }
  const FileScan& root = cache_.Get(page.in_file, true);
  ++pages_read_;
  if (root.open_code != 0) {
    bool folder = root.open_code == kAccessDenied && sys.DirExists(page.in_file);
    Finding* f = findings_.Add(
        folder ? FindingId::kPageIsFolder : FindingId::kPageUnreadable, page.in_file, 1, 1,
        folder ? "the pattern " + Quoted(RootHtmlFile) + " matches this folder: zoknit fails to "
                 "read it as a page (" + CodeText(root.open_code) + ")"
               : "zoknit can't open this page (" + CodeText(root.open_code) + ")");
    if (folder) AddNote(f, "make the pattern match files only (for example *.htm)");
    AddNote(f, StopNote());
    Fail(page, page.in_file, root.open_code);
    return;
  }
  visited_.Clear();
  visited_.Add(page.in_file);
  page.entries = root.lines + root.directives.size();
  if (keep_) page.expansions.push_back({1, page.in_file, false});
  std::vector<Frame> stack;
  stack.push_back({&root, page.in_file});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.scan->directives.size()) {
      if (frame.scan->read_code != 0) {
        AddNote(findings_.Add(stack.size() == 1 ? FindingId::kPageUnreadable
                                                : FindingId::kIncludeUnreadable,
                              frame.name, 1, 1,
                              "zoknit fails reading this file (" +
                                  CodeText(frame.scan->read_code) + ")"),
                StopNote());
        Fail(page, frame.name, frame.scan->read_code);
        break;
      }
      stack.pop_back();
      continue;
    }
    const IncludeDirective& d = frame.scan->directives[frame.next++];
    // zoknit opens the file before it looks the name up in Visited; a refused file is opened
    // and not read.
    bool refused = visited_.Find(d.name) >= 0;
    const FileScan& scan = cache_.Get(d.name, !refused);
    if (scan.open_code != 0) {
      IncludeFailed(frame.name, d, scan.open_code);
      Fail(page, d.name, scan.open_code);
      break;
    }
    auto depth = static_cast<std::uint32_t>(stack.size() + 1);
    if (refused) {
      Refused(stack, d);
      if (keep_) page.expansions.push_back({depth, d.name, true});
      continue;
    }
    visited_.Add(d.name);
    CheckNeighbour(frame.name, d);
    findings_.AlsoFrom(FindingId::kLfLineEnds, d.name, page.in_file);
    page.entries += scan.lines + scan.directives.size();
    if (keep_) page.expansions.push_back({depth, d.name, false});
    if (trace_) {
      findings_.Add(FindingId::kExpands, frame.name, d.line, d.column,
                    "zoknit expands " + Quoted(d.name) + " here (" + std::to_string(scan.lines) +
                        (scan.lines == 1 ? " line)" : " lines)"));
    }
    stack.push_back({&scan, d.name});
  }
  // Nothing is written once the run has failed, at this page or before it.
  if (run_.fails) return;

  if (IsInputFile(page.out_file, page.in_file)) {
    AddNote(findings_.Add(FindingId::kOutputIsInput,
                          "the output folder " + Quoted(OutPath) + " is the input folder " +
                              Quoted(InPath) + ": zoknit writes no page"),
            "it prints \"Output file same as input file\" for each page and ends with status 0; "
            "give -o another folder");
    return;
  }
  if (sys.DirExists(page.out_file)) {
    AddNote(findings_.Add(FindingId::kOutputFileBlocked, page.in_file, 1, 1,
                          "zoknit can't write this page: " + Quoted(page.out_file) +
                              " is a folder"),
            StopNote());
    Fail(page, page.out_file, kAccessDenied);
    page.fails_writing = true;
    return;
  }
  page.writes = true;
}

// The output folder as zoknit will create or find it; false when its creation fails.
bool CheckOutputFolder(RunPrediction& run, Findings& findings) {
  Platform& sys = Sys();
  if (sys.DirExists(OutPath)) return true;
  std::string folder = OutPath.substr(0, OutPath.size() - 1);
  std::string parent = DirectoryPart(folder, sys.Rules());
  if (!parent.empty() && !sys.DirExists(parent)) {
    AddNote(findings.Add(FindingId::kOutputParentMissing,
                         "the output folder " + Quoted(OutPath) + " can't be made: its parent " +
                             Quoted(parent) + " does not exist"),
            "zoknit makes one folder only; it fails with Invalid filename before it reads a "
            "page (status 1)");
    return false;
  }
  if (Exists(folder)) {
    AddNote(findings.Add(FindingId::kOutputNotFolder,
                         "the output folder " + Quoted(OutPath) + " can't be made: a file of "
                         "that name exists"),
            "zoknit fails before it reads a page (status 1)");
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
  Finding* f = findings.Add(id, text);
  if (bare) {
    std::string why = "that is the program's folder, where zoknit looks for a pattern without a "
                      "folder";
    if (sys.Rules().windows && PatternName().find('/') != std::string::npos) {
      why += " (on Windows a forward slash separates no folders for zoknit)";
    }
    AddNote(f, why);
    std::string here = HerePattern();
    std::string name;
    Handle search = sys.FindFirst(here, &name);
    if (search != kInvalidHandle) {
      sys.FindClose(search);
      AddNote(f, Quoted(here) + " matches in the current folder: write that");
    }
  }
  AddNote(f, "zoknit fails with \"Win32 Error\" (status 1)");
}

void RunNote(const RunPrediction& run, const std::vector<std::string>& args, Findings& findings) {
  std::size_t written = 0;
  for (const PagePrediction& page : run.pages) written += page.writes ? 1 : 0;
  std::string text = "zoknit " + Quoted(args.size() > 1 ? args[1] : "") + " reads " +
                     std::to_string(run.pages.size()) + (run.pages.size() == 1 ? " page" : " pages") +
                     " with " + std::to_string(run.includes) +
                     (run.includes == 1 ? " include file" : " include files") + " and writes ";
  if (run.fails) {
    text += std::to_string(written) + " of them before it fails (status 1)";
  } else {
    text += std::to_string(written) + (written == 1 ? " page" : " pages");
  }
  if (findings.Silenced() > 0) {
    text += "; " + std::to_string(findings.Silenced()) + " silenced by comments";
  }
  Finding* f = findings.Add(FindingId::kRun, text);
  AddNote(f, "the pages are read from " + Quoted(WholePath(run.in_path)));
  AddNote(f, "they are written into " + Quoted(WholePath(run.out_path)) +
                 (run.creates_out ? ", which zoknit creates" : ""));
}

}  // namespace

RunPrediction PredictRun(const std::vector<std::string>& args, Findings& findings,
                         bool keep_expansions) {
  RunPrediction run;
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  ResetSettings();
  SetSwitches(ParseSwitches(args, rules));
  if (RootHtmlFile.empty()) {
    run.usage = true;
    std::string first = args.size() > 1 ? args[1] : std::string();
    AddNote(findings.Add(FindingId::kNoPattern,
                         first.empty() ? std::string("no pattern: zoknit prints its usage and "
                                                     "does nothing")
                                       : "the first argument " + Quoted(first) + " is a switch: "
                                         "zoknit prints its usage and does nothing"),
            first.empty() ? "give the pages' pattern first, for example './*.htm'"
                          : "give the pattern first");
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
    AddNote(findings.Add(FindingId::kNoO, "no -o: zoknit writes the pages into " +
                                              Quoted(OutPath) + ", beside the program"),
            "give the output folder as -oFOLDER");
  }
  if (!CheckOutputFolder(run, findings)) run.fails = run.out_fails = true;

  std::vector<std::string> entries;
  std::uint32_t code = 0;
  std::string out_entry;
  if (!SearchPattern(run, &entries, &code, &out_entry)) {
    NoMatch(bare, code, findings);
    run.fails = true;
    return run;
  }
  if (bare) {
    Finding* f = findings.Add(FindingId::kBarePattern,
                              "zoknit looks for " + Quoted(PatternName()) + " in the program's "
                              "folder " + Quoted(InPath) + ", not in the current folder");
    if (rules.windows && PatternName().find('/') != std::string::npos) {
      AddNote(f, "on Windows a forward slash separates no folders for zoknit");
    }
    AddNote(f, "write " + HerePattern() + " for the current folder");
  }
  Prediction prediction(Verbose, Verbose || keep_expansions, findings, run, out_entry);
  for (const std::string& name : entries) prediction.Page(name);
  run.includes = prediction.Includes();
  RunNote(run, args, findings);
  return run;
}

}  // namespace zoknit
