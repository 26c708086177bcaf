// zoknit-check against zoknit: a small file tree and arguments decoded from the input, the
// checker's prediction made on one fake platform and zoknit's run (with -v) on another.
//
// Invariants: the checker writes nothing and creates no folder; zoknit fails exactly when the
// checker predicts a failing run; the files zoknit enters and refuses, page by page up to the
// failure, are the predicted expansions; a failed open is the predicted one; the written pages
// are the predicted ones, each with the predicted number of lines.
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "check/finding.h"
#include "check/predict.h"
#include "errors.h"
#include "fake_platform.h"
#include "fuzz_input.h"
#include "main.h"

namespace zoknit {
namespace {

const char* const kFiles[] = {"site/a.htm", "site/b.htm", "site/c.inc", "inc/x.inc",
                              "inc/y.inc",  "site/sub/e.htm", "out/a.htm"};
const char* const kIncludes[] = {"site/a.htm", "site/c.inc", "inc/x.inc", "inc/y.inc", "INC/X.INC",
                                 "./inc/x.inc", "", "none.inc", "site", "nodir/x", "site/sub/e.htm"};
const char* const kDirs[] = {"out", "site/sub", "site/dir.htm"};
const char* const kPatterns[] = {"site/*.htm", "site/*", "site/?.htm", "site/*.inc", "site/zz*",
                                 "nodir/*.htm", "site/a.htm", "site/*.*", "site/sub/*.htm", "o*"};
const char* const kOuts[] = {"-oout", "-oout/", "-osite", "-oSITE/", "-onodir/out", "-oinc",
                             "-osite/a.htm", "-osite/o", "-oo"};
const char* const kEndings[] = {"\r\n", "\n", "\r", ""};
const std::string kProgramPath = "/opt/zoknit/zoknit";

struct Setup {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  std::vector<std::string> args;
  std::uint32_t seed = 0;
};

Setup Decode(FuzzInput& in) {
  Setup s;
  s.dirs = {"site", "inc", "/opt/zoknit"};
  DecodeDirs(in, kDirs, &s.dirs);
  // -v: the run's trace shows what zoknit expanded.
  s.args = {"zoknit", kPatterns[in.Below(std::size(kPatterns))], kOuts[in.Below(std::size(kOuts))],
            "-v"};
  s.seed = in.U32();
  // Bytes 0xF0 and up stand for a directive naming an include name, the byte after it for
  // the line end that follows; 0xE0 to 0xEF for markup that a directive may land in.
  s.files = DecodeFiles(in, kFiles, 240, [](const std::string& raw, std::size_t* i,
                                            std::string* content) {
    auto c = static_cast<unsigned char>(raw[*i]);
    if (c >= 0xF0 && c - 0xF0u < std::size(kIncludes)) {
      std::uint8_t style = *i + 1 < raw.size() ? static_cast<std::uint8_t>(raw[++*i]) : 0;
      *content += std::string("<!--#include file=\"") + kIncludes[c - 0xF0] +
                  (style & 4 ? "\"" : "\" -->") + kEndings[style % 4];
      return true;
    }
    if (c >= 0xE0 && c < 0xF0) {
      static const char* const kMarkup[] = {"<pre>", "</pre>", "<script>", "</script>",
                                            "<a href=\"", "\">", "<!--", "-->",
                                            "<!--#include virtual=\"x\"-->", "\x1a"};
      *content += kMarkup[(c - 0xE0) % std::size(kMarkup)];
      return true;
    }
    return false;
  });
  return s;
}

void Install(FakePlatform& fake, const Setup& s, Lcg& sizes) {
  for (const std::string& d : s.dirs) fake.AddDir(d);
  for (const auto& f : s.files) fake.AddFile(f.first, f.second);
  fake.program_path = kProgramPath;
  if (s.seed & 1) fake.read_size = [&sizes](int) { return 1 + sizes.Next() % 140; };
}

using Trace = std::vector<Expansion>;

// The files zoknit entered and refused, from its -v console, and its "**ERROR** " line.
Trace EnteredFiles(const std::string& console, std::string* failure) {
  Trace trace;
  std::size_t line_number = 0;
  for (std::size_t at = 0; at < console.size();) {
    std::size_t end = console.find("\r\n", at);
    if (end == std::string::npos) end = console.size();
    std::string line = console.substr(at, end - at);
    at = end + 2;
    if (++line_number <= 10) continue;  // the banner
    std::size_t blanks = line.find_first_not_of(' ');
    if (blanks != std::string::npos && line.compare(blanks, 4, ">>> ") == 0 &&
        line.size() >= blanks + 7 && line.compare(line.size() - 3, 3, "...") == 0) {
      trace.push_back({static_cast<std::uint32_t>(blanks + 1),
                       line.substr(blanks + 4, line.size() - blanks - 7), false});
    } else if (line == "*** ERROR ***: Circular include: " && !trace.empty()) {
      trace.back().refused = true;
    } else if (line.compare(0, 10, "**ERROR** ") == 0 && failure->empty()) {
      *failure = line.substr(10);
    }
  }
  return trace;
}

std::size_t CrLfs(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++n;
  return n;
}

}  // namespace

void FuzzTarget(FuzzInput& in) {
  const Setup s = Decode(in);

  Lcg check_sizes(s.seed);
  FakePlatform checked;
  Install(checked, s, check_sizes);
  RunPrediction run;
  {
    ScopedPlatform guard(&checked);
    ResetRun();
    Findings findings;
    run = PredictRun(s.args, findings);
    ResetRun();
  }
  FUZZ_CHECK(checked.Calls(FakePlatform::kOpenWrite) == 0);
  FUZZ_CHECK(checked.Calls(FakePlatform::kMkDir) == 0);
  FUZZ_CHECK(checked.OpenHandles() == 0);

  Lcg run_sizes(s.seed);
  FakePlatform fake;
  Install(fake, s, run_sizes);
  fake.args = s.args;
  int status;
  {
    ScopedPlatform guard(&fake);
    status = RunProgram();
  }
  FUZZ_CHECK((status == 1) == run.fails);

  Trace predicted;
  std::string predicted_failure;
  std::map<std::string, std::uint64_t> written;
  if (!run.usage && !run.out_fails) {
    for (const PagePrediction& page : run.pages) {
      predicted.insert(predicted.end(), page.expansions.begin(), page.expansions.end());
      if (page.writes) written[page.out_file] = page.entries;
      if (page.fails) {
        if (!page.fails_writing) {
          char text[32];
          predicted_failure = std::string(InOutMessage(page.code, text)) + " " + page.failed_name;
        }
        break;
      }
    }
  }
  std::string failure;
  Trace trace = EnteredFiles(fake.Stdout(), &failure);
  FUZZ_CHECK(trace.size() == predicted.size());
  for (std::size_t i = 0; i < trace.size() && i < predicted.size(); ++i) {
    FUZZ_CHECK(trace[i].depth == predicted[i].depth);
    FUZZ_CHECK(trace[i].name == predicted[i].name);
    FUZZ_CHECK(trace[i].refused == predicted[i].refused);
  }
  FUZZ_CHECK(failure == predicted_failure);
  for (const std::string& name : fake.FileNames()) {
    auto before = s.files.find(name);
    bool changed = before == s.files.end() || before->second != fake.File(name);
    auto it = written.find(name);
    if (it != written.end()) {
      FUZZ_CHECK(CrLfs(fake.File(name)) == it->second);
    } else {
      FUZZ_CHECK(!changed);
    }
  }
  for (const auto& page : written) FUZZ_CHECK(fake.HasFile(page.first));
}

}  // namespace zoknit
