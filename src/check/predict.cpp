#include "check/predict.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "batch.h"
#include "check/arguments.h"
#include "check/error_line.h"
#include "check/file_cache.h"
#include "check/output_folder.h"
#include "check/pattern.h"
#include "check/run_settings.h"
#include "check/scan.h"
#include "failure_code.h"
#include "host_rules.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "string_list.h"

namespace zoknit {

namespace {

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

// A directive's place as a cause: a directive of an include file that several pages reach.
std::string Place(const std::string& file, const IncludeDirective& d) {
  return file + ':' + std::to_string(d.line) + ':' + std::to_string(d.column);
}

// The pattern's folder with "*.htm": a pattern that matches pages and no folder.
std::string HtmPattern(const RunSettings& settings) {
  return Quoted(std::string(DirectoryPart(settings.pattern, Sys().Rules())) + "*.htm");
}

class Prediction {
 public:
  Prediction(const RunSettings& settings, bool keep, Findings& findings, RunPrediction& run,
             std::string out_entry, std::uint32_t out_refusal, bool in_site)
      : settings_(settings),
        in_site_(in_site),
        trace_(settings.verbose),
        keep_(settings.verbose || keep),
        findings_(findings),
        run_(run),
        out_entry_(std::move(out_entry)),
        out_refusal_(out_refusal),
        open_limit_(Sys().Probes().OpenFileLimit()),
        open_now_(open_limit_ != 0 ? Sys().Probes().OpenFiles() : 0),
        memory_limit_(Sys().Probes().MemoryLimit()),
        output_(settings.out_path, run.creates_out),
        cache_(findings, output_),
        visited_(true) {}

  void Page(const std::string& entry);
  /// The names opened, or tried, as includes, each same name (SameNameKey) once: zoknit's
  /// guard takes two spellings of one file for two files.
  std::size_t Includes() const { return include_names_.size(); }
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
  // A finding at the page's start with its advice and the note that the run stops, and the
  // run failing at `name`.
  void FailAtPage(PagePrediction& page, FindingId id, const std::string& name,
                  std::int32_t code, const std::string& text,
                  std::initializer_list<std::string> advice = {});
  void IncludeFailed(const std::string& including, const IncludeDirective& directive,
                     std::int32_t code);
  void Refused(const std::vector<Frame>& stack, const std::string& including,
               const IncludeDirective& directive);
  // The findings of an include that zoknit expands; `self` when it is the page itself.
  void Entered(const PagePrediction& page, const std::string& including,
               const IncludeDirective& directive, const FileCache::Entry& entry, bool self);
  void CheckNeighbour(const std::string& including, const IncludeDirective& directive);
  // The failure of a page whose expansion needs more memory than the process may map.
  void Held(PagePrediction& page, std::uint64_t bytes);

  const RunSettings& settings_;
  bool in_site_;  // a page of a site's build, which goes on after a failing page
  bool trace_;
  bool keep_;  // the expansions are kept
  Findings& findings_;
  RunPrediction& run_;
  std::string out_entry_;  // the output folder, made before the search and matched by it
  std::uint32_t out_refusal_;  // the failure code of a write into the output folder, or 0
  std::uint64_t open_limit_;   // the open-file limit, or 0
  std::uint64_t open_now_;     // the files open before the run: the standard handles, any inherited
  std::uint64_t memory_limit_;  // the bytes the process may map, or 0
  OutputFolder output_;
  FileCache cache_;
  TStringList visited_;
  std::unordered_set<std::string> include_names_;  // by SameNameKey
  // Folder and name pairs looked at: true when the file beside is another one.
  std::unordered_map<std::string, bool> neighbours_;
  // The identity of each include name asked, for the guard of an output file that exists.
  std::unordered_map<std::string, std::optional<FileIdentity>> identities_;
  std::uint64_t text_openings_ = 0;   // directives of the page under way that stay text
};

std::string Prediction::StopNote() {
  if (in_site_) return "the build fails this page (status 1), keeps its last output and goes on";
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

void Prediction::FailAtPage(PagePrediction& page, FindingId id, const std::string& name,
                            std::int32_t code, const std::string& text,
                            std::initializer_list<std::string> advice) {
  Finding* f = findings_.Add(id, page.in_file, 1, 1, text);
  for (const std::string& note : advice) AddNote(f, note);
  AddNote(f, StopNote());
  Fail(page, name, code);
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
      std::string page = settings_.in_path;
      if (!own.empty() && FileExists(own + d.name)) {
        notes.push_back("from the including file's folder it would be " +
                        Quoted(Normal(own + d.name)) + ": write that name, or run zoknit from " +
                        Quoted(own));
      } else if (page != own && FileExists(page + d.name)) {
        notes.push_back("from the page's folder it would be " + Quoted(Normal(page + d.name)));
      } else {
        notes.push_back("no file of that name lies beside the including file either");
      }
    }
  } else {
    if (code == kAccessDenied && output_.Made() && output_.IsFolder(d.name)) {
      text += ": it is the output folder, which zoknit makes first";
    } else if (code == kAccessDenied && Sys().DirExists(d.name)) {
      text += ": it is a folder";
    }
    if (IsRelative(d.name, rules)) notes.push_back("that is " + Quoted(WholePath(d.name)));
  }
  Finding* f = AtDirective(id, cause, including, d, text);
  for (std::string& note : notes) AddNote(f, std::move(note));
  AddNote(f, StopNote());
}

void Prediction::Refused(const std::vector<Frame>& stack, const std::string& including,
                         const IncludeDirective& d) {
  // The files of a cycle shown at most at each of its ends, as notes at their includes.
  constexpr std::size_t kEnds = 3;
  Platform& sys = Sys();
  std::string place = Place(including, d);
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (!sys.NamesEqual(stack[i].name, d.name)) continue;
    std::size_t files = stack.size() - i;
    Finding* f = AtDirective(FindingId::kCircularInclude, place, including, d,
                             "zoknit cuts an include cycle here, back to " + Quoted(d.name) +
                                 " (" + std::to_string(files) +
                                 (files == 1 ? " file" : " files") +
                                 "), and prints \"Circular include\"");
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
      AddNote(f, stack[j].shown, entry.line, entry.column,
              Quoted(stack[j].name) + " includes " + Quoted(stack[j + 1].name));
    }
    return;
  }
  AddNote(AtDirective(FindingId::kRepeatedInclude, place, including, d,
                      "zoknit drops " + Quoted(d.name) + " here and prints \"Circular "
                      "include\": page " + Quoted(stack.front().name) + " expanded it before"),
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
  std::string neighbour = own + d.name;
  // Each pair is looked at once; every directive that names it is then a place of its own, so
  // that a comment at one of them silences that one only.
  auto [known, inserted] = neighbours_.emplace(cause, false);
  if (inserted) known->second = FileExists(neighbour) && !sys.SameFile(neighbour, d.name);
  if (!known->second) return;
  Finding* f = AtDirective(FindingId::kIncludeElsewhere, cause, including, d,
                           "zoknit takes " + Quoted(d.name) + " from the folder it runs in, not "
                           "the " + Quoted(Normal(neighbour)) + " beside the including file");
  AddNote(f, "that is " + Quoted(WholePath(d.name)) + "; if " + Quoted(Normal(neighbour)) +
                 " is meant, name it so");
}

// The lines a file adds to its page: its own, and one entry after each directive's lines.
std::uint64_t Entries(const FileScan& scan) { return scan.lines + scan.directives.size(); }
// The directive openings of a file that zoknit leaves as text.
std::uint64_t TextOpenings(const FileScan& scan) {
  return scan.openings > scan.directives.size() ? scan.openings - scan.directives.size() : 0;
}

void Prediction::Page(const std::string& entry) {
  PagePrediction& page = run_.pages.emplace_back();
  page.in_file = settings_.in_path + entry;
  page.out_file = settings_.out_path + NamePart(page.in_file, Sys().Rules());
  if (RefusedBeforeOpen(page, entry)) return;
  Walk(page);
  // Nothing is written once the run has failed, at this page or before it.
  if (!run_.fails) Write(page);
  cache_.ReleaseNamed(page.in_file);
}

bool Prediction::RefusedBeforeOpen(PagePrediction& page, const std::string& entry) {
  if (!out_entry_.empty() && entry == out_entry_) {
    FailAtPage(page, FindingId::kPageIsFolder, page.in_file, kAccessDenied,
               MessageOf(FindingId::kPageIsFolder, 0, {Quoted(settings_.pattern)}),
               {"zoknit makes the output folder before its search; make the pattern match the "
                "pages only"});
    return true;
  }
  if (NameRewrite rewrite = HostRewrite(entry, Sys().Rules()); rewrite != NameRewrite::kNone) {
    const char* why =
        rewrite == NameRewrite::kSeparator
            ? "it holds a \\, / or : that Windows reads as a separator"
        : rewrite == NameRewrite::kNotInCodePage
            ? "it holds a character outside the ANSI code page (shown as ?)"
        : rewrite == NameRewrite::kDevice
            ? "it is a device's name, which Windows opens as that device"
            : "it ends in a dot or a blank, which Windows drops from a name";
    FailAtPage(page, FindingId::kPageNameInvalid, page.in_file, kInvalidName,
               "zoknit refuses this name with " + CodeText(kInvalidName) + ": " + why,
               {"it would name another file; rename the file"});
    return true;
  }
  return false;
}

void Prediction::Walk(PagePrediction& page) {
  const FileCache::Entry& root = cache_.Get(page.in_file, true, true);
  if (root.scan.open_code != 0) {
    std::string code = CodeText(root.scan.open_code);
    if (root.scan.open_code == kAccessDenied && Sys().DirExists(page.in_file)) {
      FailAtPage(page, FindingId::kPageIsFolder, page.in_file, root.scan.open_code,
                 MessageOf(FindingId::kPageIsFolder, 1, {Quoted(settings_.pattern), code}),
                 {"make the pattern match files only, for example " + HtmPattern(settings_)});
    } else {
      FailAtPage(page, FindingId::kPageUnreadable, page.in_file, root.scan.open_code,
                 MessageOf(FindingId::kPageUnreadable, 0, {code}));
    }
    return;
  }
  visited_.Clear();
  visited_.Add(page.in_file);
  page.entries = Entries(root.scan);
  std::uint64_t held = root.scan.plain_bytes;  // the page's bytes that zoknit holds at least
  text_openings_ = TextOpenings(root.scan);
  if (keep_) page.expansions.push_back({1, page.in_file, false});
  std::vector<Frame> stack;
  stack.push_back({&root.scan, page.in_file, root.shown});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.scan->directives.size()) {
      if (frame.scan->read_code != 0) {
        std::string code = CodeText(frame.scan->read_code);
        AddNote(stack.size() == 1
                    ? findings_.Add(FindingId::kPageUnreadable, frame.shown, 1, 1,
                                    MessageOf(FindingId::kPageUnreadable, 1, {code}))
                    : findings_.Add(FindingId::kIncludeUnreadable, frame.shown, 1, 1,
                                    MessageOf(FindingId::kIncludeUnreadable, 0, {code})),
                StopNote());
        Fail(page, frame.name, frame.scan->read_code);
        return;
      }
      stack.pop_back();
      if (stack.empty()) Held(page, held);
      continue;
    }
    const IncludeDirective& d = frame.scan->directives[frame.next++];
    auto depth = static_cast<std::uint32_t>(stack.size() + 1);
    // zoknit holds every file of the chain open, besides those open before the run; a run
    // started from the same place holds the same ones.
    if (open_limit_ != 0 && depth + open_now_ > open_limit_) {
      Finding* f = findings_.Add(FindingId::kOpenFileLimit, frame.shown, d.line, d.column,
                                 "zoknit fails to open " + Quoted(d.name) +
                                     " (Too many open files)");
      AddNote(f, "the include chain is " + std::to_string(depth) + " files deep here, zoknit "
                 "holds each of them open, and the open-file limit is " +
                     std::to_string(open_limit_) + " (ulimit -n), " + std::to_string(open_now_) +
                     " of them open before the run (the standard handles among them)");
      AddNote(f, StopNote());
      AddNote(f, "raise the limit or nest less deep");
      Fail(page, d.name, kTooManyOpenFiles);
      page.failed_depth = depth;
      return;
    }
    // zoknit opens the file before it looks the name up in Visited; a refused file is opened
    // and not read.
    bool refused = visited_.Find(d.name) >= 0;
    FileCache::Entry& entry = cache_.Get(d.name, !refused);
    entry.included = true;
    include_names_.insert(SameNameKey(d.name, Sys().Rules()));
    if (entry.scan.open_code != 0) {
      IncludeFailed(frame.shown, d, entry.scan.open_code);
      Fail(page, d.name, entry.scan.open_code);
      page.failed_depth = depth;
      return;
    }
    if (keep_) page.expansions.push_back({depth, d.name, refused});
    if (refused) {
      Refused(stack, frame.shown, d);
      continue;
    }
    visited_.Add(d.name);
    CheckNeighbour(frame.shown, d);
    findings_.AlsoFrom(FindingId::kLfLineEnds, d.name, page.in_file);
    Entered(page, frame.shown, d, entry, &entry == &root);
    entry.included_by_other = entry.included_by_other || &entry != &root;
    page.entries += Entries(entry.scan);
    held += entry.scan.plain_bytes;
    text_openings_ += TextOpenings(entry.scan);
    stack.push_back({&entry.scan, d.name, entry.shown});
  }
}

// zoknit holds every entry of a page, each with its CR LF, in one block until it writes the
// page: a page that needs more than the process may map fails with EOutOfMemory.
void Prediction::Held(PagePrediction& page, std::uint64_t bytes) {
  bytes += 2 * page.entries;
  if (memory_limit_ == 0 || bytes <= memory_limit_) return;
  FailAtPage(page, FindingId::kMemoryLimit, std::string(), 0,
             "zoknit runs out of memory here: it holds " + std::to_string(bytes) +
                 " bytes or more, the limit is " + std::to_string(memory_limit_) +
                 " (ulimit -v, -d)",
             {"zoknit holds the whole expanded page, and fails with EOutOfMemory",
              "raise the limit or split the page"});
}

void Prediction::Entered(const PagePrediction& page, const std::string& including,
                         const IncludeDirective& d, const FileCache::Entry& entry, bool self) {
  if (self) {
    Finding* f = findings_.Add(FindingId::kSelfInclude, including, d.line, d.column,
                               "the page includes itself here: its lines appear twice in its "
                               "output");
    AddNote(f, "zoknit knows the page as " + Quoted(page.in_file) + ", not as " +
                   Quoted(d.name) + ", so it expands it once more (the same include inside "
                   "that copy is cut as circular)");
    AddNote(f, "include another file");
  }
  if (entry.scan.device) {
    Finding* f = AtDirective(FindingId::kDeviceName, d.name, including, d,
                             "Windows opens " + Quoted(d.name) + " as a device, not as a file");
    AddNote(f, "zoknit expands what the device sends: NUL sends nothing, the others wait for "
               "their device or fail");
    AddNote(f, "zoknit-check does not open it and takes it as empty; rename the file");
  }
  if (entry.scan.bom) {
    Finding* f = findings_.Add(FindingId::kIncludeBom, entry.shown, 1, 1,
                               "this file starts with a UTF-8 byte order mark, which zoknit "
                               "copies into the page");
    AddNote(f, "first where " + Quoted(including) + ":" + std::to_string(d.line) +
                   " includes it; browsers take the mark there for text");
    AddNote(f, "save the file without it");
  }
  if (entry.written_by != nullptr) {
    Finding* f = findings_.Add(FindingId::kIncludeWritten, including, d.line, d.column,
                               Quoted(d.name) + " is the page that zoknit writes for " +
                                   Quoted(*entry.written_by) + " earlier in this run");
    AddNote(f, "zoknit includes that output (" + std::to_string(entry.scan.lines) +
                   (entry.scan.lines == 1 ? " line" : " lines") + "), not the file that lies "
                   "there now");
    if (entry.scan.openings != 0) {
      AddNote(f, "the " + std::to_string(entry.scan.openings) + " directives that stay text in "
                 "that page begin lines of their own there and may be expanded, which this "
                 "check does not follow");
    }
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
    AddNote(findings_.Add(FindingId::kOutputIsInput,
                          "the output folder " + Quoted(settings_.out_path) +
                              " is the input folder " + Quoted(settings_.in_path) +
                              ": zoknit writes no page"),
            "it prints \"Output file same as input file\" for each page and ends with status 0; "
            "give -o another folder");
    return;
  }
  Platform& sys = Sys();
  // zoknit's guard of the page's includes, by identity: a device (Windows) has none asked.
  FileIdentity out;
  if (visited_.Count() > 1 && sys.GetFileKind(page.out_file) == FileKind::kFile &&
      sys.NameIdentity(page.out_file, &out)) {
    std::string name;
    for (std::size_t i = 1; i < visited_.Count(); ++i) {
      name.assign(visited_.Get(i));
      auto known = identities_.find(name);
      if (known == identities_.end()) {
        FileIdentity id;
        bool has = !IsDeviceName(name, sys.Rules()) && sys.NameIdentity(name, &id);
        known = identities_.emplace(name, has ? std::optional<FileIdentity>(id)
                                              : std::nullopt).first;
      }
      if (!known->second || !(*known->second == out)) continue;
      Finding* f = findings_.Add(FindingId::kOutputIsInclude, page.in_file, 1, 1,
                                 "zoknit does not write this page: its output file " +
                                     Quoted(page.out_file) + " is its include " + Quoted(name) +
                                     " under another name");
      AddNote(f, "it prints \"Output file same as input file\" and goes on, with status 0; a "
                 "hard or symbolic link joins the two names: break it (copy without -l), or give "
                 "-o another folder");
      return;
    }
  }
  if (sys.DirExists(page.out_file)) {
    FailAtPage(page, FindingId::kOutputFileBlocked, page.out_file, kAccessDenied,
               "zoknit can't write this page: " + Quoted(page.out_file) + " is a folder");
    page.fails_writing = true;
    return;
  }
  if (out_refusal_ != 0) {
    std::string code = CodeText(static_cast<std::int32_t>(out_refusal_));
    FailAtPage(page, FindingId::kOutputUnwritable, page.out_file,
               static_cast<std::int32_t>(out_refusal_),
               MessageOf(FindingId::kOutputUnwritable, 0, {Quoted(settings_.out_path), code}),
               {"give -o a folder that this user may write"});
    page.fails_writing = true;
    return;
  }
  if (std::uint32_t refusal = sys.Probes().WriteRefusal(page.out_file)) {
    std::string code = CodeText(static_cast<std::int32_t>(refusal));
    const bool held = refusal == kSharingViolation;
    FailAtPage(page, FindingId::kOutputFileUnwritable, page.out_file,
               static_cast<std::int32_t>(refusal),
               "zoknit can't write this page: its output file " + Quoted(page.out_file) +
                   (held ? " is held open (" : " exists and refuses this user (") + code + ")",
               {held ? "by the run's standard input or standard error, or by another program: "
                       "redirect them elsewhere, or let the other program end first"
                     : "make it writable or remove it"});
    page.fails_writing = true;
    return;
  }
  if (sys.GetFileKind(page.out_file) == FileKind::kFifo) {
    FailAtPage(page, FindingId::kNamedPipe, page.out_file, kFifoWithoutReader,
               MessageOf(FindingId::kNamedPipe, 1,
                         {Quoted(page.out_file), CodeText(kFifoWithoutReader)}),
               {"zoknit writes into it only while a program has it open for reading; make it a "
                "regular file or remove it"});
    page.fails_writing = true;
    return;
  }
  page.writes = true;
  cache_.Written(page, text_openings_);
}

// The output folder as zoknit will create or find it; false when its creation fails.
// *refusal: the failure code of a page's write into the folder that exists, or 0.
bool CheckOutputFolder(const RunSettings& settings, RunPrediction& run, Findings& findings,
                       std::uint32_t* refusal, bool in_site) {
  const std::string& out_path = settings.out_path;
  Platform& sys = Sys();
  if (sys.DirExists(out_path)) {
    *refusal = sys.Probes().WriteRefusal(out_path);
    return true;
  }
  // A site's build makes every folder on the way to a page's output.
  if (in_site) return run.creates_out = true;
  std::string folder = out_path.substr(0, out_path.size() - 1);
  std::string parent = DirectoryPart(folder, sys.Rules());
  if (!parent.empty() && !sys.DirExists(parent)) {
    AddNote(findings.Add(FindingId::kOutputParentMissing,
                         "the output folder " + Quoted(out_path) + " can't be made: its parent " +
                             Quoted(parent) + " does not exist"),
            "zoknit makes one folder only; it fails with Invalid filename before it reads a "
            "page (status 1)");
    return false;
  }
  if (FileExists(folder)) {
    AddNote(findings.Add(FindingId::kOutputNotFolder,
                         "the output folder " + Quoted(out_path) + " can't be made: a file of "
                         "that name exists"),
            "zoknit fails before it reads a page (status 1)");
    return false;
  }
  std::string made_in = parent.empty() ? std::string(".") + sys.Rules().separator : parent;
  if (std::uint32_t code = sys.Probes().WriteRefusal(made_in); code == kFileNotFound) {
    Finding* f = findings.Add(
        FindingId::kOutputUnwritable,
        MessageOf(FindingId::kOutputUnwritable, 1, {Quoted(out_path), Quoted(made_in)}));
    AddNote(f, "zoknit fails with " + CodeText(kFileNotFound) + " (EInOutError) before it reads "
               "a page (status 1)");
    AddNote(f, "run zoknit from a folder that exists");
    return false;
  } else if (code != 0) {
    Finding* f = findings.Add(
        FindingId::kOutputUnwritable,
        MessageOf(FindingId::kOutputUnwritable, 2, {Quoted(out_path), Quoted(made_in)}));
    AddNote(f, "zoknit fails with " + CodeText(static_cast<std::int32_t>(code)) +
                   " before it reads a page (status 1)");
    AddNote(f, "give -o a folder that this user may write");
    return false;
  }
  run.creates_out = true;
  return true;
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
  Finding* f = findings.AddRunNote(text);
  AddNote(f, "the pages are read from " + Quoted(WholePath(run.in_path)));
  AddNote(f, "they are written into " + Quoted(WholePath(run.out_path)) +
                 (run.creates_out ? ", which zoknit creates" : ""));
}

}  // namespace

RunPrediction PredictRun(const std::vector<std::string>& args, Findings& findings,
                         bool keep_expansions,
                         const std::function<void(const PagePrediction&)>& page_done,
                         bool in_site) {
  RunPrediction run;
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  const RunSettings settings = SettleRun(args, rules);
  run.verbose = settings.verbose;
  if (settings.pattern.empty()) {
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
  run.pattern = settings.pattern;
  run.in_path = settings.in_path;
  run.out_path = settings.out_path;
  if (settings.no_o) {
    AddNote(findings.Add(FindingId::kNoO, "no -o: zoknit writes the pages into " +
                                              Quoted(settings.out_path) + ", beside the program"),
            "give the output folder as -oFOLDER");
  }
  std::uint32_t out_refusal = 0;
  if (!CheckOutputFolder(settings, run, findings, &out_refusal, in_site)) {
    run.fails = run.out_fails = true;
  }

  std::vector<std::string> entries;
  std::uint32_t code = 0;
  std::string out_entry;
  if (!SearchPattern(settings, run, &entries, &code, &out_entry)) {
    NoMatch(settings, code, findings);
    run.fails = true;
    return run;
  }
  if (settings.bare) BarePattern(settings, findings);
  const bool keep = settings.verbose || keep_expansions;
  Prediction prediction(settings, keep || page_done, findings, run, out_entry, out_refusal,
                        in_site);
  run.pages.reserve(entries.size());
  for (const std::string& name : entries) {
    prediction.Page(name);
    if (!page_done) continue;
    page_done(run.pages.back());
    if (!keep) std::vector<Expansion>().swap(run.pages.back().expansions);
  }
  run.includes = prediction.Includes();
  IncludedPages(settings, run,
                [&](const std::string& name) { return prediction.IncludedByOther(name); },
                findings);
  if (!in_site) RunNote(run, args, findings);
  return run;
}

}  // namespace zoknit
