// A whole run: arguments and a small file tree decoded from the input, played through banner,
// batch, expander and report on the fake platform, once without a fault and once with one, in
// the standard I/O mode and in the fast one (ZOKNIT_FAST=1, with file sizes that the system
// may report wrongly).
//
// Both modes without a fault: the same status, output files and console, but for the fast
// mode's debug line.
//
// Invariants, every run: status 0 or 1; every handle closed; the report is the last console
// line exactly when the status is 1 (unless standard output itself failed, which must give 1).
// Without a fault the output files are those of an independent model of the batch and the
// expander. With a fault that struck, status 0 is allowed only where a failure is not one by
// the rules (a search that ends early, the end of a pipe, the final console flush); otherwise
// the report names the injected error, the output files of earlier matches are complete, the
// current one holds a prefix of its lines, and no other file changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmdline.h"
#include "errors.h"
#include "fake_platform.h"
#include "fuzz_input.h"
#include "host_rules.h"
#include "main.h"
#include "textio.h"

namespace zoknit {
namespace {

const char* const kFiles[] = {
    "site/a.htm", "site/b.htm", "site/C.HTM", "site/c.htm",        "site/d.inc",
    "inc/x.inc",  "inc/y.inc",  "out/a.htm",  "/opt/zoknit/a.htm", "site/sub/e.htm",
};
// Names a directive can take: the files and names that open nothing.
const char* const kIncludes[] = {
    "site/a.htm", "site/b.htm", "site/C.HTM", "site/c.htm", "site/d.inc", "inc/x.inc",
    "inc/y.inc",  "out/a.htm",  "INC/Y.INC",  "",           "none.inc",   "site",
    "nodir/x",    "site/sub/",  "inc/x.inc\0z",
};
const char* const kDirs[] = {"out", "/opt/zoknit", "site/sub", "site/dir.htm"};
const char* const kPatterns[] = {
    "site/*.htm", "site/*", "site/?.htm", "site/*.inc", "site/zz*", "nodir/*.htm", "a.htm",
    "*.htm",      "site/a.htm", "site/*.*", "-v", "site/", "", "site/sub/*",
};
const char* const kOuts[] = {
    "", "-oout", "-oout/", "-osite", "-oSITE/", "-onodir/out", "-osite/a.htm", "-o", "-oinc",
};
const std::uint32_t kCodes[] = {kFileNotFound, kPathNotFound, kAccessDenied, kSharingViolation,
                                kBrokenPipe,   kDiskFull,     kIoDevice};
// The kinds of call a fault may strike: the fake's first fifteen, against whose failure a run
// is checked (a failed guard or probe, as SameFile, leaves a run that differs with no report).
// The corpus was written against these numbers.
constexpr int kFaultOps = FakePlatform::kReadWatch + 1;
const std::string kOpening = "<!--#include file=\"";
const std::string kProgramDir = "/opt/zoknit/";

std::string Directive(const char* name, std::size_t length, std::uint8_t style) {
  std::string d = kOpening + std::string(name, length) + "\"";
  switch (style % 3) {
    case 0: return d + "-->";
    case 1: return d + " x=1 -->";
    default: return d;  // no "-->": the rest of the line follows the included lines
  }
}

struct Setup {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::vector<std::string> args;
  FileType stdout_type = FileType::kPipe;
  bool stdout_valid = true;
  std::uint32_t seed = 0;
  bool random_reads = false;
  std::uint32_t write_limit = 0;
  int fault_op = kFaultOps;  // none
  int fault_nth = 0;
  std::uint32_t fault_code = 0;
  bool fault_persistent = false;
};

Setup Decode(FuzzInput& in) {
  Setup s;
  s.dirs = {"site", "inc"};
  DecodeDirs(in, kDirs, &s.dirs);
  const std::uint8_t flags = in.Byte();
  s.args.push_back("zoknit");
  std::string pattern = kPatterns[in.Below(std::size(kPatterns))];
  if (!pattern.empty()) s.args.push_back(pattern);
  std::string out = kOuts[in.Below(std::size(kOuts))];
  if (!out.empty() && !pattern.empty()) s.args.push_back(out);
  if (flags & 1) s.args.push_back("-v");
  if (flags & 2) s.args.push_back("-d");
  if (flags & 4) s.args.push_back("-v");  // after a root file, or as the root file itself
  // Standard output: mostly a pipe or a console, rarely a handle that cannot be written.
  const int console = (flags >> 3) & 15;
  static const FileType kTypes[] = {FileType::kPipe, FileType::kChar, FileType::kDisk};
  s.stdout_type = console == 14 ? FileType::kUnknown : kTypes[console % 3];
  s.stdout_valid = console != 15;
  s.seed = in.U32();
  s.random_reads = (s.seed & 1) != 0;
  s.write_limit = in.Byte();
  s.fault_op = static_cast<int>(in.Below(kFaultOps + 2));
  if (s.fault_op > kFaultOps) s.fault_op = kFaultOps;
  s.fault_nth = 1 + in.Byte() % 48;
  s.fault_code = kCodes[in.Below(std::size(kCodes))];
  s.fault_persistent = in.Bit();

  // Bytes 0xF0 and up stand for a directive naming one of the include names.
  s.files = DecodeFiles(in, kFiles, 200, [](const std::string& raw, std::size_t* i,
                                            std::string* content) {
    unsigned char c = static_cast<unsigned char>(raw[*i]);
    if (c < 0xF0 || c - 0xF0u >= std::size(kIncludes)) return false;
    const char* inc = kIncludes[c - 0xF0];
    std::size_t length = std::char_traits<char>::length(inc);
    if (c - 0xF0u == std::size(kIncludes) - 1) length += 2;  // the name with a NUL in it
    // The byte after the marker picks the directive's ending.
    std::uint8_t style = 0;
    if (*i + 1 < raw.size()) style = static_cast<std::uint8_t>(raw[++*i]);
    *content += Directive(inc, length, style);
    return true;
  });
  return s;
}

struct Outcome {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> files;
  std::vector<FakePlatform::Hit> hits;
  int handles = 0;
};

Outcome Play(const Setup& s, bool with_fault, bool fast) {
  FakePlatform fake;
  if (fast) {
    fake.environment["ZOKNIT_FAST"] = "1";
    // The size only sizes the buffers: a size that is wrong changes no byte.
    switch ((s.seed >> 1) & 3) {
      case 1: fake.reported_size = [](const std::string&, std::uint64_t) { return 0; }; break;
      case 2: fake.reported_size = [](const std::string&, std::uint64_t n) { return n / 2; }; break;
      case 3: fake.reported_size = [](const std::string&, std::uint64_t n) { return n + 300; }; break;
      default: break;
    }
  }
  for (const std::string& d : s.dirs) fake.AddDir(d);
  for (const auto& f : s.files) fake.AddFile(f.first, f.second);
  fake.args = s.args;
  fake.program_path = kProgramDir + "zoknit";
  fake.stdout_type = s.stdout_type;
  fake.stdout_valid = s.stdout_valid;
  Lcg sizes(s.seed);
  if (s.random_reads) fake.read_size = [&sizes](int) { return 1 + sizes.Next() % 140; };
  if (s.write_limit != 0) fake.write_limit = s.write_limit;
  if (with_fault && s.fault_op < kFaultOps) {
    fake.FailOn(static_cast<FakePlatform::Op>(s.fault_op), s.fault_nth, s.fault_code,
                s.fault_persistent);
  }
  Outcome o;
  {
    ScopedPlatform guard(&fake);
    o.status = RunProgram();
  }
  o.console = fake.Stdout();
  for (const std::string& name : fake.FileNames()) o.files[name] = fake.File(name);
  o.hits = fake.Hits();
  o.handles = fake.OpenHandles();
  return o;
}

// The expected result of a run without faults, built without the product's batch, expander
// or reader.
class Model {
 public:
  explicit Model(const Setup& s) : files_(s.files), dirs_(s.dirs) {}

  int status = 0;
  bool open_failed = false;  // a file that could not be opened ended the run
  std::vector<std::pair<std::string, std::string>> outputs;  // in the order written
  std::map<std::string, std::string> final_files() const { return files_; }

  void Run(const Setup& s) {
    if (s.stdout_type == FileType::kUnknown || !s.stdout_valid) {
      status = 1;  // the banner cannot be written
      return;
    }
    Switches sw = ParseSwitches(s.args, kPosixRules);
    if (sw.root.empty()) return;
    std::string root = sw.root;
    std::string in_path = DirectoryPart(root, kPosixRules);
    if (in_path.empty()) {
      in_path = kProgramDir;
      root = in_path + root;
    }
    std::string out_path = sw.out_path.empty() ? kProgramDir + "zoknit-out/" : sw.out_path;
    if (!IsDir(out_path)) {
      std::string dir = Strip(out_path);
      if (files_.count(dir) != 0 || !IsDir(Parent(dir))) {
        status = 1;
        return;
      }
      dirs_.insert(dir);
    }
    std::string dir = Parent(root + "x");
    std::string wanted = root.substr(dir.empty() ? 0 : dir.size() + 1);
    if (!IsDir(dir)) {
      status = 1;
      return;
    }
    std::vector<std::string> matches;
    std::string prefix = dir.empty() ? std::string() : dir + "/";
    auto consider = [&](const std::string& full) {
      if (full.compare(0, prefix.size(), prefix) != 0) return;
      std::string rest = full.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos) return;
      if (MatchesPattern(wanted, rest)) matches.push_back(rest);
    };
    for (const auto& f : files_) consider(f.first);
    for (const auto& d : dirs_) consider(d);
    if (matches.empty()) {
      status = 1;
      return;
    }
    std::sort(matches.begin(), matches.end(),
              [](const std::string& a, const std::string& b) { return SearchOrderLess(a, b); });
    for (const std::string& entry : matches) {
      std::string in_file = in_path + entry;
      std::vector<std::string> lines;
      std::vector<std::string> visited;
      if (!Expand(in_file, lines, visited)) {
        status = 1;
        open_failed = true;
        return;
      }
      std::string out_file = out_path + entry;
      if (UpperAscii(out_file) == UpperAscii(in_file)) continue;
      // An output file that exists and is one of the page's includes is not written over.
      if (files_.count(out_file) != 0 && visited.size() > 1 &&
          std::find(visited.begin() + 1, visited.end(), out_file) != visited.end()) {
        continue;
      }
      if (IsDir(out_file) || !IsDir(Parent(out_file))) {
        status = 1;
        return;
      }
      std::string bytes;
      for (const std::string& l : lines) bytes += l + "\r\n";
      files_[out_file] = bytes;
      outputs.emplace_back(out_file, bytes);
    }
  }

 private:
  static std::string Strip(std::string name) {
    while (!name.empty() && name.back() == '/') name.pop_back();
    return name;
  }
  static std::string Parent(const std::string& name) {
    std::string s = Strip(name);
    std::size_t cut = s.rfind('/');
    return cut == std::string::npos ? std::string() : s.substr(0, cut);
  }
  bool IsDir(const std::string& name) const {
    std::string s = Strip(name);
    return s.empty() || dirs_.count(s) != 0;
  }

  // Lines end at CR LF or CR; a byte 26 ends the data.
  static std::vector<std::string> SplitLines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < data.size() && data[p] != '\x1a') {
      std::size_t q = p;
      while (q < data.size() && data[q] != '\r' && data[q] != '\x1a') ++q;
      lines.push_back(data.substr(p, q - p));
      p = q;
      if (p < data.size() && data[p] == '\r') {
        ++p;
        if (p < data.size() && data[p] == '\n') ++p;
      }
    }
    return lines;
  }

  bool Expand(const std::string& name, std::vector<std::string>& lines,
              std::vector<std::string>& visited) {
    if (name.empty() || name.find('\0') != std::string::npos || IsDir(name) ||
        files_.count(name) == 0) {
      return false;
    }
    for (const std::string& v : visited) {
      if (EqualsIgnoringAsciiCase(v, name)) return true;  // refused: the report, no lines
    }
    visited.push_back(name);
    for (const std::string& line : SplitLines(files_.at(name))) {
      std::size_t at = line.find(kOpening);
      if (at == std::string::npos) {
        lines.push_back(line);
        continue;
      }
      lines.push_back(line.substr(0, at));
      std::string rest = line.substr(at + kOpening.size());
      std::size_t quote = rest.find('"');
      if (quote == std::string::npos) return false;  // the empty name opens nothing
      if (!Expand(rest.substr(0, quote), lines, visited)) return false;
      std::size_t end = rest.find("-->", quote);
      lines.push_back(end == std::string::npos ? rest.substr(quote + 1) : rest.substr(end + 3));
    }
    return true;
  }

  std::map<std::string, std::string> files_;
  std::set<std::string> dirs_;
};

std::string LastLine(const std::string& console) {
  if (console.size() < 2 || console.compare(console.size() - 2, 2, "\r\n") != 0) return "";
  std::string body = console.substr(0, console.size() - 2);
  std::size_t cut = body.rfind("\r\n");
  return cut == std::string::npos ? body : body.substr(cut + 2);
}

bool IsReport(const std::string& line) {
  return line.rfind("Exception ", 0) == 0 &&
         line.find(" in module zoknit at 00401000.\n") != std::string::npos;
}

bool StdoutStruck(const Outcome& o) {
  for (const auto& hit : o.hits) {
    if (hit.op == FakePlatform::kStdoutWrite) return true;
  }
  return false;
}

std::string Expected(const Setup& s) {
  if (s.fault_op == FakePlatform::kFindFirst) {
    std::string code = std::to_string(s.fault_code);
    return "Exception EWin32Error in module zoknit at 00401000.\nWin32 Error.  Code: " + code +
           ".\nFake system text " + code + ".";
  }
  char buffer[32];
  return "Exception EInOutError in module zoknit at 00401000.\n" +
         std::string(InOutMessage(static_cast<std::int32_t>(s.fault_code), buffer)) + ".";
}

bool ConsoleWorks(const Setup& s) { return s.stdout_type != FileType::kUnknown && s.stdout_valid; }

void CheckCommon(const Outcome& o, const Setup& s) {
  FUZZ_CHECK(o.status == 0 || o.status == 1);
  FUZZ_CHECK(o.handles == 0);
  if (!ConsoleWorks(s)) {
    FUZZ_CHECK(o.status == 1 && o.console.empty());
    return;
  }
  if (StdoutStruck(o)) return;  // judged against the fault-free run
  FUZZ_CHECK(o.console.size() >= 2 && o.console.compare(o.console.size() - 2, 2, "\r\n") == 0);
  FUZZ_CHECK(IsReport(LastLine(o.console)) == (o.status == 1));
}

// Shows a run on stderr, for a look at what a corpus entry does.
void Dump(const Outcome& o, const char* what) {
  std::fprintf(stderr, "--- %s: status %d\n", what, o.status);
  for (const auto& hit : o.hits) std::fprintf(stderr, "fault: op %d on %s\n", hit.op, hit.target.c_str());
  std::fwrite(o.console.data(), 1, o.console.size(), stderr);
  for (const auto& f : o.files) {
    std::fprintf(stderr, "[%s] %zu bytes\n", f.first.c_str(), f.second.size());
    std::fwrite(f.second.data(), 1, f.second.size(), stderr);
    std::fprintf(stderr, "\n");
  }
}

const std::string kFastLine = "ZOKNIT_FAST=1: disk files in blocks of up to 64 KB\r\n";

// The console of a fast run as the standard mode writes it: without its debug line.
std::string WithoutFastLine(std::string console) {
  std::size_t at = console.find("\r\n" + kFastLine);
  if (at != std::string::npos) console.erase(at + 2, kFastLine.size());
  return console;
}

void Check(const Setup& s, const Model& model, bool fast, const Outcome& ref);

void Run(FuzzInput& in) {
  const Setup s = Decode(in);
  Model model(s);
  model.Run(s);
  const Outcome standard = Play(s, false, false);
  Check(s, model, false, standard);
  const Outcome fast = Play(s, false, true);
  Check(s, model, true, fast);

  FUZZ_CHECK(fast.status == standard.status);
  FUZZ_CHECK(fast.files == standard.files);
  FUZZ_CHECK(WithoutFastLine(fast.console) == standard.console);
  bool debug = std::find(s.args.begin(), s.args.end(), "-d") != s.args.end();
  if (!debug || !ConsoleWorks(s)) FUZZ_CHECK(fast.console == standard.console);
}

// `ref` is the fault-free run in the same mode.
void Check(const Setup& s, const Model& model, bool fast, const Outcome& ref) {
  if (std::getenv("ZOKNIT_FUZZ_DUMP") != nullptr) Dump(ref, "without fault");
  CheckCommon(ref, s);
  FUZZ_CHECK(ref.hits.empty());
  FUZZ_CHECK(ref.status == model.status);
  FUZZ_CHECK(ref.files == model.final_files());
  if (model.open_failed) FUZZ_CHECK(ref.console.find("\r\n**ERROR** ") != std::string::npos);
  if (s.fault_op == kFaultOps) return;

  const Outcome run = Play(s, true, fast);
  if (std::getenv("ZOKNIT_FUZZ_DUMP") != nullptr) Dump(run, "with fault");
  CheckCommon(run, s);
  if (run.hits.empty()) {
    FUZZ_CHECK(run.status == ref.status && run.console == ref.console && run.files == ref.files);
    return;
  }
  const FakePlatform::Op op = run.hits.front().op;
  const bool no_failure = op == FakePlatform::kFindNext ||
                          (op == FakePlatform::kRead && s.fault_code == kBrokenPipe);
  if (run.status == 0) {
    if (StdoutStruck(run)) {
      // Only the final flush of the console may fail unreported, losing at most its block.
      FUZZ_CHECK(ref.status == 0 && run.files == ref.files);
      FUZZ_CHECK(ref.console.compare(0, run.console.size(), run.console) == 0);
      FUZZ_CHECK(ref.console.size() - run.console.size() <= 128);
      return;
    }
    // Any other failure that struck must end the run with status 1.
    FUZZ_CHECK(no_failure);
  } else if (!no_failure && !StdoutStruck(run) && ConsoleWorks(s)) {
    FUZZ_CHECK(LastLine(run.console) == Expected(s));
  }
  if (op == FakePlatform::kRead && s.fault_code == kBrokenPipe) return;  // shorter inputs

  // Output files: those of earlier matches complete, the current one as the failure left it
  // (unchanged, or a prefix of its bytes and perhaps the CR LF of the line that failed), no
  // other file touched.
  for (const auto& f : run.files) {
    bool known = s.files.count(f.first) != 0 || ref.files.count(f.first) != 0;
    FUZZ_CHECK(known);
  }
  auto before = [&](const std::string& name) -> const std::string* {
    auto it = s.files.find(name);
    return it == s.files.end() ? nullptr : &it->second;
  };
  auto now = [&](const std::string& name) -> const std::string* {
    auto it = run.files.find(name);
    return it == run.files.end() ? nullptr : &it->second;
  };
  auto same = [](const std::string* a, const std::string* b) {
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && *a == *b);
  };
  std::size_t k = 0;
  while (k < model.outputs.size() && now(model.outputs[k].first) != nullptr &&
         *now(model.outputs[k].first) == model.outputs[k].second) {
    ++k;
  }
  if (k < model.outputs.size()) {
    const std::string& name = model.outputs[k].first;
    const std::string& full = model.outputs[k].second;
    const std::string* got = now(name);
    bool untouched = same(got, before(name));
    bool partial = false;
    if (got != nullptr) {
      std::string g = *got;
      if (g.size() >= 2 && g.compare(g.size() - 2, 2, "\r\n") == 0 &&
          full.compare(0, g.size(), g) != 0) {
        g.resize(g.size() - 2);
      }
      partial = full.compare(0, g.size(), g) == 0;
    }
    FUZZ_CHECK(untouched || partial || no_failure);
    for (std::size_t j = k + 1; j < model.outputs.size(); ++j) {
      FUZZ_CHECK(same(now(model.outputs[j].first), before(model.outputs[j].first)));
    }
  }
  for (const auto& f : s.files) {
    bool is_output = false;
    for (const auto& o : model.outputs) is_output = is_output || o.first == f.first;
    if (!is_output) FUZZ_CHECK(same(now(f.first), &f.second));
  }
}

}  // namespace

void FuzzTarget(FuzzInput& in) { Run(in); }

}  // namespace zoknit
