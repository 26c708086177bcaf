#include "check/check.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check/depfile.h"
#include "check/finding.h"
#include "check/output.h"
#include "check/predict.h"
#include "check/views.h"
#include "errors.h"
#include "host_rules.h"
#include "platform/platform.h"
#include "report.h"
#include "settings.h"

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {

namespace {

constexpr std::string_view kHelp =
    "Usage: zoknit-check PATTERN [-oFOLDER] [-v] [-d] [--ignore=ID]... [--format=FORMAT]\n"
    "                    [--fail-on=LEVEL] [-q] [--depfile=FILE [--depfile-target=TARGET]]\n"
    "                    [--graph=FILE] [--pages-using=FILE] [--findings-in=FILE]\n"
    "                    [--stdin-filename=FILE]\n"
    "\n"
    "Tells, before the run, what `zoknit PATTERN [-oFOLDER] [-v] [-d]` will do, and what of it\n"
    "the author probably did not mean. It takes zoknit's own arguments, settles them by\n"
    "zoknit's own rules, reads every page and include as zoknit would, and writes nothing\n"
    "but the depfile and the graph that --depfile and --graph name.\n"
    "\n"
    "Findings, each a line and its notes:  FILE:LINE:COLUMN: error|warning|note: MESSAGE [ID]\n"
    "                                      FILE:LINE:COLUMN: note: NOTE  or  zoknit-check: note: NOTE\n"
    "\n"
    "  -v            also note every directive that zoknit expands\n"
    "  --ignore=ID   silence the findings of an id (repeatable)\n"
    "  --format=gnu  the findings one a line, each followed by its note: lines (the default)\n"
    "  --format=github  as GitHub workflow commands: ::error file=F,line=L,col=C,title=ID::...\n"
    "  --format=json    the findings and the predicted run as one JSON document (--json)\n"
    "  --format=sarif   one SARIF 2.1.0 log\n"
    "  --fail-on=error    exit with 0 on warnings, 2 on an error\n"
    "  --fail-on=warning  exit with 1 on warnings, 2 on an error (the default)\n"
    "  --fail-on=never    exit with 0 whatever is found\n"
    "  -q            print only errors and warnings (with their notes)\n"
    "  --depfile=FILE\n"
    "                write the dependency file that make, ninja and CMake read: a rule per\n"
    "                page written, the page and every file zoknit opens for it; written\n"
    "                only when no error is found, silenced or not\n"
    "  --depfile-target=TARGET\n"
    "                with --depfile, a first rule TARGET: naming every file of the run\n"
    "  --graph=FILE  write the include graph as Graphviz DOT: pages and includes, an edge\n"
    "                per include, marked where a file is missing, already expanded or cut\n"
    "                by the open-file limit\n"
    "  --pages-using=FILE\n"
    "                print the pages whose run opens FILE (named from the current folder) at\n"
    "                any depth, one a line, and no findings; with -v the includes from each\n"
    "                page to it; status 0 when a page reaches it, 1 when none does\n"
    "  --findings-in=FILE\n"
    "                print only the findings in FILE, as an editor shows them in its buffer\n"
    "  --stdin-filename=FILE\n"
    "                read FILE's text from standard input, in place of the file on disk\n"
    "  --help        print this help and stop\n"
    "  --version     print the version and stop\n"
    "\n"
    "In a page, <!-- zoknit-check ignore ID[,ID] --> silences ids on the next line, and\n"
    "<!-- zoknit-check ignore-file ID[,ID] --> in the whole file.\n"
    "\n"
    "Exit status: 0 nothing found, 1 warnings, 2 an error (the zoknit run fails, writes\n"
    "nothing or writes into the root folder) or a wrong option of zoknit-check's own;\n"
    "--fail-on changes the first two.\n"
    "\n"
    "Finding ids:\n";

// The text padded with blanks to `width` bytes.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

void PrintHelp(Output& out) {
  out.Put(kHelp);
  for (const FindingKind& kind : kFindingKinds) {
    out.Put("  " + Padded(kind.name, 24) + " " + Padded(SeverityName(kind.severity), 7) + " " +
            kind.summary + "\n");
  }
}

// Writes out what `out` gathered, `what` in the words of the line that a failed write puts on
// standard error; false then.
bool WrittenOut(Output& out, const char* what) {
  if (out.Flush()) return true;
  char buffer[32];
  std::string_view why = InOutMessage(out.Code(), buffer);
  std::fprintf(stderr, "zoknit-check: %s could not be written to standard output (%.*s)\n", what,
               static_cast<int>(why.size()), why.data());
  return false;
}

// The lowest status that --fail-on=LEVEL lets through: error 2, warning 1, never none.
std::optional<int> ParseFailOn(std::string_view level) {
  if (level == "error") return 2;
  if (level == "warning") return 1;
  if (level == "never") return 3;
  return std::nullopt;
}

int WrongOption(std::string_view what, std::string_view value) {
  std::fprintf(stderr, "zoknit-check: %.*s '%.*s'; see zoknit-check --help\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(value.size()),
               value.data());
  return 2;
}

// Writes the depfile of the rules gathered unless an error is found; an older one then stays.
// False when it is not written for another reason: it can't be, a name can't be carried
// (`carried` false), or an error is silenced.
bool Depfile(const std::string& name, const DepfileBuilder& depfile, bool carried,
             const Findings& findings) {
  // Nothing is written when an error is predicted, which the finding says, nor when a name
  // can't be carried or an error is silenced, which only this line says: the run still
  // fails there, or the depfile would be misread, and a build would go on with an old one.
  if (findings.Status() == 2) return true;
  std::set<FindingId> silenced = findings.SilencedErrors();
  if (!carried) silenced.insert(FindingId::kDepfileName);
  if (!silenced.empty()) {
    std::string ids;
    for (FindingId id : silenced) ids += (ids.empty() ? "" : ", ") + std::string(IdName(id));
    std::fprintf(stderr, "zoknit-check: --depfile=%s is not written: an error is silenced (%s)\n",
                 name.c_str(), ids.c_str());
    return false;
  }
  std::string taken = depfile.FileOfTheRun(name);
  if (!taken.empty()) {
    std::fprintf(stderr, "zoknit-check: --depfile=%s names a file of the run ('%s'): nothing "
                 "is written\n", name.c_str(), EscapedText(taken).c_str());
    return false;
  }
  std::uint32_t code = 0;
  if (WriteDepfile(name, depfile, &code)) return true;
  char buffer[32];
  std::string_view text = InOutMessage(static_cast<std::int32_t>(code), buffer);
  std::fprintf(stderr, "zoknit-check: can't write %s (%.*s)\n", name.c_str(),
               static_cast<int>(text.size()), text.data());
  return false;
}

// Out of memory: one line, which needs no memory, and the status of an error.
int OutOfMemoryEnd() {
  std::fputs("zoknit-check: out of memory: the check was not finished\n", stderr);
  return 2;
}

int Check(const std::vector<std::string>& args) {
  Findings findings;
  Format format = Format::kGnu;
  int fail_from = 1;
  std::string depfile;
  std::string depfile_target;
  // The checker's own options are taken out wherever they stand; the rest are zoknit's.
  std::vector<std::string> zoknit_args;
  Views views;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (i == 0) {
      zoknit_args.push_back(args[i]);
    } else if (arg == "--help") {
      Output out;
      PrintHelp(out);
      return WrittenOut(out, "the help") ? 0 : 2;
    } else if (arg == "--version") {
      Output out;
      out.Put("zoknit-check " ZOKNIT_VERSION "\n");
      return WrittenOut(out, "the version") ? 0 : 2;
    } else if (arg == "--json") {
      format = Format::kJson;
    } else if (arg.substr(0, 9) == "--format=") {
      std::optional<Format> named = ParseFormat(arg.substr(9));
      if (!named) return WrongOption("no format is named", arg.substr(9));
      format = *named;
    } else if (arg.substr(0, 10) == "--fail-on=") {
      std::optional<int> level = ParseFailOn(arg.substr(10));
      if (!level) return WrongOption("--fail-on takes error, warning or never, not", arg.substr(10));
      fail_from = *level;
    } else if (arg == "-q") {
      findings.LeaveOutNotes();
    } else if (arg.substr(0, 10) == "--depfile=") {
      depfile = arg.substr(10);
      if (depfile.empty()) {
        std::fprintf(stderr, "zoknit-check: --depfile= needs a file name\n");
        return 2;
      }
    } else if (arg.substr(0, 17) == "--depfile-target=") {
      depfile_target = arg.substr(17);
      if (depfile_target.empty()) {
        std::fprintf(stderr, "zoknit-check: --depfile-target= needs a target\n");
        return 2;
      }
    } else if (int taken = views.Take(arg); taken >= 0) {
      if (taken != 0) return taken;
    } else if (arg.substr(0, 9) == "--ignore=") {
      std::string_view text = arg.substr(9);
      std::optional<FindingId> id = ParseFindingId(text);
      if (!id) return WrongOption("no finding has the id", text);
      findings.Ignore(*id);
    } else {
      zoknit_args.push_back(args[i]);
    }
  }
  if (depfile.empty() && !depfile_target.empty()) {
    std::fprintf(stderr, "zoknit-check: --depfile-target needs --depfile=FILE\n");
    return 2;
  }
  if (int wrong = views.Prepare(format)) return wrong;
  // The depfile's rules are gathered page by page, so that no page keeps its expansions for
  // them.
  std::unique_ptr<DepfileBuilder> rules;
  bool no_current = false;
  auto page_done = [&](const PagePrediction& page) {
    if (!page.writes || no_current) return;
    if (rules == nullptr) {
      std::string here;
      if (!Sys().CurrentDirectory(&here)) {
        no_current = true;  // told below
        return;
      }
      rules = std::make_unique<DepfileBuilder>(std::move(here), Sys().Rules());
    }
    AddPredictedPage(page, *rules);
  };
  RunPrediction run;
  try {
    run = PredictRun(zoknit_args, findings, views.KeepExpansions(),
                     depfile.empty() ? std::function<void(const PagePrediction&)>() : page_done);
  } catch (const EInOutError& error) {
    // The program's own path, which zoknit fails on too where it needs it, and which the
    // system could not give: no prediction can stand on the current folder instead.
    std::fprintf(stderr,
                 "zoknit-check: the program's own path can't be had (%.*s), and zoknit, beside "
                 "it, fails the same way: give the pattern a folder and give -o\n",
                 static_cast<int>(error.Message().size()), error.Message().data());
    return 2;
  }
  // In a GitHub workflow, SARIF and the workflow commands name files from the repository's
  // folder, as GitHub attaches them.
  std::string workspace;
  bool in_workspace = (format == Format::kSarif || format == Format::kGithub) &&
                      Sys().GetEnvironment("GITHUB_WORKSPACE", &workspace) && !workspace.empty();
  // The depfile's names and SARIF's base folder are whole from the current folder; no other
  // folder may stand in for it.
  std::string current;
  if ((!depfile.empty() || format == Format::kSarif || in_workspace) &&
      !Sys().CurrentDirectory(&current)) {
    char buffer[32];
    std::string_view why = InOutMessage(static_cast<std::int32_t>(Sys().LastError()), buffer);
    std::fprintf(stderr, "zoknit-check: the current folder can't be had (%.*s)\n",
                 static_cast<int>(why.size()), why.data());
    return 2;
  }
  // The last findings: the depfile's names that no depfile carries. Then the one finishing
  // pass, and what follows only reads its list.
  bool carried = true;
  if (!depfile.empty()) {
    if (rules == nullptr) rules = std::make_unique<DepfileBuilder>(current, Sys().Rules());
    if (!depfile_target.empty()) rules->Stamp(depfile_target);
    carried = CheckDepfileNames(*rules, findings);
  }
  findings.Finish();
  bool written = depfile.empty() || Depfile(depfile, *rules, carried, findings);
  if (int shown = views.Show(run, findings, format, fail_from); shown >= 0) return shown;
  OutputContext context;
  context.run = &run;
  context.rules = &Sys().Rules();
  context.cwd = current;
  if (in_workspace) context.base = WholePath(workspace, current, Sys().Rules());
  Output out;
  PrintFindings(out, format, findings, context);
  if (!WrittenOut(out, "the findings")) return 2;
  if (!written || views.Failed()) return 2;
  int status = findings.Status();
  return status >= fail_from ? status : 0;
}

}  // namespace

// The arguments too are read under the reserve: before it, not even the exception of a failed
// allocation could be had.
int RunCheck() {
  // The checker's own output is no file of the run it predicts.
  Sys().ForgetStandardOutput();
  MemoryReserve reserve;
  if (!reserve.Held()) return OutOfMemoryEnd();
  try {
    return Check(ProgramArguments());
  } catch (const std::bad_alloc&) {
    return OutOfMemoryEnd();
  } catch (const std::length_error&) {
    return OutOfMemoryEnd();
  }
}

}  // namespace zoknit
