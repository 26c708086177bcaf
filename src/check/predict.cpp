#include "check/predict.h"

#include <algorithm>
#include <filesystem>
#include <set>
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
  Prediction(bool trace, Findings& findings, RunPrediction& run, std::string out_entry)
      : trace_(trace),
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
  void Refused(const std::vector<Frame>& stack, const IncludeDirective& directive);
  void CheckNeighbour(const std::string& including, const IncludeDirective& directive);

  bool trace_;
  Findings& findings_;
  RunPrediction& run_;
  std::string out_entry_;  // the output folder, made before the search and matched by it
  FileCache cache_;
  TStringList visited_;
  std::set<std::string> neighbours_;  // folder and name pairs looked at
  std::size_t pages_read_ = 0;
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

void Prediction::Refused(const std::vector<Frame>& stack, const IncludeDirective& d) {
  Platform& sys = Sys();
  const Frame& including = stack.back();
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!sys.NamesEqual(stack[i].name, d.name)) continue;
    std::string chain;
    for (std::size_t j = i; j < stack.size(); ++j) chain += stack[j].name + " -> ";
    chain += d.name;
    findings_.Add(FindingId::kCircularInclude, including.name, d.line, d.column,
                  "an include cycle: " + chain + "; zoknit cuts it here, prints \"Circular "
                  "include\" and leaves the directive out");
    return;
  }
  findings_.Add(FindingId::kRepeatedInclude, including.name, d.line, d.column,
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
  const FileScan& root = cache_.Get(page.in_file, true);
  ++pages_read_;
  if (root.open_code != 0) {
    std::string code = CodeText(root.open_code);
    if (root.open_code == kAccessDenied && Sys().DirExists(page.in_file)) {
      FailAtPage(page, FindingId::kPageIsFolder, page.in_file, root.open_code,
                 "the pattern " + Quoted(RootHtmlFile) + " matches this folder, which zoknit "
                 "tries to read as a page and fails with " + code + StopText() +
                     "; make the pattern match files only (for example *.htm)");
    } else {
      FailAtPage(page, FindingId::kPageUnreadable, page.in_file, root.open_code,
                 "zoknit can't open this page (" + code + ")" + StopText());
    }
    return;
  }
  visited_.Clear();
  visited_.Add(page.in_file);
  page.entries = Entries(root);
  if (trace_) page.expansions.push_back({1, page.in_file, false});
  std::vector<Frame> stack;
  stack.push_back({&root, page.in_file});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.scan->directives.size()) {
      if (frame.scan->read_code != 0) {
        findings_.Add(stack.size() == 1 ? FindingId::kPageUnreadable
                                        : FindingId::kIncludeUnreadable,
                      frame.name, 1, 1,
                      "zoknit fails reading this file (" + CodeText(frame.scan->read_code) +
                          ")" + StopText());
        Fail(page, frame.name, frame.scan->read_code);
        return;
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
      return;
    }
    auto depth = static_cast<std::uint32_t>(stack.size() + 1);
    if (trace_) page.expansions.push_back({depth, d.name, refused});
    if (refused) {
      Refused(stack, d);
      continue;
    }
    visited_.Add(d.name);
    CheckNeighbour(frame.name, d);
    page.entries += Entries(scan);
    if (trace_) {
      findings_.Add(FindingId::kExpands, frame.name, d.line, d.column,
                    "zoknit expands " + Quoted(d.name) + " here (" + std::to_string(scan.lines) +
                        (scan.lines == 1 ? " line)" : " lines)"));
    }
    stack.push_back({&scan, d.name});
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
  if (Sys().DirExists(page.out_file)) {
    FailAtPage(page, FindingId::kOutputFileBlocked, page.out_file, kAccessDenied,
               "zoknit can't write this page: " + Quoted(page.out_file) + " is a folder" +
                   StopText());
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
    std::string text = "zoknit looks for " + Quoted(PatternName()) + " in the program's folder " +
                       Quoted(InPath) + ", not in the current folder";
    if (rules.windows && PatternName().find('/') != std::string::npos) {
      text += " (on Windows a forward slash separates no folders for zoknit)";
    }
    findings.Add(FindingId::kBarePattern, text + "; write " + HerePattern() + " for the current folder");
  }
  Prediction prediction(Verbose, findings, run, out_entry);
  for (const std::string& name : entries) prediction.Page(name);
  run.includes = prediction.Includes();
  RunNote(run, args, findings);
  return run;
}

}  // namespace zoknit
