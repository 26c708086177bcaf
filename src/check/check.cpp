#include "check/check.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check/depfile.h"
#include "check/editor.h"
#include "check/error_line.h"
#include "check/finding.h"
#include "check/options.h"
#include "check/output.h"
#include "check/predict.h"
#include "check/site.h"
#include "check/views.h"
#include "errors.h"
#include "cmdline.h"
#include "host_rules.h"
#include "platform/platform.h"
#include "report.h"
#include "settings.h"
#include "site/description.h"
#include "site/walk.h"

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
    "       zoknit-check [-v] [OPTION]...   (no pattern: the site of zoknit.toml here or above)\n"
    "\n"
    "Tells, before the run, what `zoknit PATTERN [-oFOLDER] [-v] [-d]` will do, and what of it\n"
    "the author probably did not mean. It takes zoknit's own arguments, settles them by\n"
    "zoknit's own rules, reads every page and include as zoknit would, and writes nothing\n"
    "but the depfile and the graph that --depfile and --graph name.\n"
    "\n"
    "With no pattern, in a folder of a site (a zoknit.toml there or above), it tells what\n"
    "`zoknit-site build` will do: every page of every folder, each as `zoknit ./FOLDER/PAGE\n"
    "-oOUTPUT/FOLDER` runs from the site's root, its files read with the site's line-ends,\n"
    "exclude honoured, an include outside the site's root refused; names given to the options\n"
    "count from the current folder.\n"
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
  PrintErrorLine(std::string(what) + " could not be written to standard output (" +
                 CodeText(static_cast<std::uint32_t>(out.Code())) + ")");
  return false;
}

// Writes the depfile of the rules gathered unless an error is found; an older one then stays.
// False when it is not written for another reason: it can't be, a name can't be carried
// (`carried` false), or an error is silenced.
bool Depfile(const std::string& name, const DepfileBuilder& depfile, bool carried,
             const FinishedFindings& findings, const std::set<FindingId>& also_silenced) {
  // Nothing is written when an error is predicted, which the finding says, nor when a name
  // can't be carried or an error is silenced, which only this line says: the run still
  // fails there, or the depfile would be misread, and a build would go on with an old one.
  if (findings.Status() == 2) return true;
  std::set<FindingId> silenced = findings.SilencedErrors();
  silenced.insert(also_silenced.begin(), also_silenced.end());
  if (!carried) silenced.insert(FindingId::kDepfileName);
  if (!silenced.empty()) {
    std::string ids;
    for (FindingId id : silenced) ids += (ids.empty() ? "" : ", ") + std::string(IdName(id));
    PrintErrorLine("--depfile=" + name + " is not written: an error is silenced (" + ids + ")");
    return false;
  }
  std::string taken = depfile.FileOfTheRun(name);
  if (!taken.empty()) {
    PrintErrorLine("--depfile=" + name + " names a file of the run ('" + EscapedText(taken) +
                   "'): nothing is written");
    return false;
  }
  std::uint32_t code = 0;
  if (WriteDepfile(name, depfile, &code)) return true;
  PrintErrorLine("can't write " + name + " (" + CodeText(code) + ")");
  return false;
}

// True when zoknit's arguments name no pattern and switch on at most -v: the check is then of
// the site around the current folder, if there is one. *verbose: -v is among them.
bool SiteArguments(const std::vector<std::string>& args, const HostRules& rules, bool* verbose) {
  *verbose = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || !IsSwitchChar(arg[0], rules) || arg[1] != 'v') return false;
    *verbose = true;
  }
  return true;
}

// The site around the current folder, read and walked, and the names the options give made
// whole, as the check goes on from the site's root. 0 and *found false when there is no
// zoknit.toml here or above; 2 when the site can't be read (said on standard error).
int SettleSite(CheckOptions* options, SiteDescription* site, std::vector<std::string>* pages,
               bool* found) {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  *found = false;
  std::string current, file;
  if (!sys.CurrentDirectory(&current) || !FindDescription(current, &file)) return 0;
  *found = true;
  // The description's faults as a compiler's lines, which editors and CI logs take up.
  auto print = [](DescriptionError error, const std::string& file) {
    if (error.file.empty()) error.file = file;
    std::fprintf(stderr, "%s\n", EscapedText(DescriptionErrorText(error)).c_str());
  };
  DescriptionError error;
  if (!ReadDescription(file, site, &error)) {
    print(error, file);
    return 2;
  }
  SiteFiles files = WalkSite(*site);
  for (const DescriptionError& unmatched : files.unmatched) print(unmatched, file);
  if (!files.unmatched.empty()) return 2;
  for (std::string* name : {&options->depfile, &options->views.graph, &options->views.pages_using,
                            &options->views.findings_in, &options->views.stdin_filename}) {
    if (!name->empty()) *name = WholePath(*name, current, rules);
  }
  // Include names count from the site's root, as the build takes them from there.
  if (!sys.ChangeDirectory(site->root)) {
    PrintErrorLine("can't change to " + site->root + " (" + CodeText(sys.LastError()) + ")");
    return 2;
  }
  *pages = BuiltPages(*site, files);
  return 0;
}

// Out of memory: one line, which needs no memory, and the status of an error.
int OutOfMemoryEnd() {
  PrintErrorLine("out of memory: the check was not finished");
  return 2;
}

int Check(const std::vector<std::string>& args) {
  CheckOptions options;
  switch (ReadOptions(args, &options)) {
    case OptionsRead::kHelp: {
      Output out;
      PrintHelp(out);
      return WrittenOut(out, "the help") ? 0 : 2;
    }
    case OptionsRead::kVersion: {
      Output out;
      out.Put("zoknit-check " ZOKNIT_VERSION "\n");
      return WrittenOut(out, "the version") ? 0 : 2;
    }
    case OptionsRead::kWrong:
      return 2;
    case OptionsRead::kCheck:
      break;
  }
  // With no pattern, the site whose zoknit.toml is here or above: its whole build.
  SiteDescription site;
  std::vector<std::string> site_pages;
  bool in_site = false, site_verbose = false;
  if (SiteArguments(options.zoknit_args, Sys().Rules(), &site_verbose)) {
    if (int wrong = SettleSite(&options, &site, &site_pages, &in_site)) return wrong;
  }
  const Format format = options.format;
  const int fail_from = options.fail_from;
  const std::string& depfile = options.depfile;
  Findings findings;
  if (options.quiet) findings.LeaveOutNotes();
  for (FindingId id : options.ignored) findings.Ignore(id);
  Views views(options.views);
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
  std::set<FindingId> site_silenced;
  try {
    if (in_site) {
      SiteCheck check;
      check.verbose = site_verbose;
      check.keep_expansions = views.KeepExpansions();
      check.ignored = options.ignored;
      if (!depfile.empty()) check.page_done = page_done;
      run = PredictSite(site, site_pages, check, findings, &site_silenced);
    } else {
      run = PredictRun(options.zoknit_args, findings, views.KeepExpansions(),
                       depfile.empty() ? std::function<void(const PagePrediction&)>() : page_done);
    }
  } catch (const EInOutError& error) {
    // The program's own path, which zoknit fails on too where it needs it, and which the
    // system could not give: no prediction can stand on the current folder instead.
    PrintErrorLine("the program's own path can't be had (" + std::string(error.Message()) +
                   "), and zoknit, beside it, fails the same way: give the pattern a folder and "
                   "give -o");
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
    PrintErrorLine("the current folder can't be had (" + CodeText(Sys().LastError()) + ")");
    return 2;
  }
  // The last findings: the depfile's names that no depfile carries. Then the one finishing
  // pass, and what follows only reads its list.
  bool carried = true;
  if (!depfile.empty()) {
    if (rules == nullptr) rules = std::make_unique<DepfileBuilder>(current, Sys().Rules());
    if (!options.depfile_target.empty()) rules->Stamp(options.depfile_target);
    carried = CheckDepfileNames(*rules, findings);
  }
  const FinishedFindings finished = findings.Finish();
  bool written = depfile.empty() || Depfile(depfile, *rules, carried, finished, site_silenced);
  const ViewOptions& asked = options.views;
  const bool graph_failed = !asked.graph.empty() && WriteGraph(run, asked.graph) != 0;
  if (!asked.pages_using.empty()) {
    return PrintPagesUsing(run, finished, asked.pages_using, views.Current(), format, fail_from,
                           graph_failed);
  }
  // --findings-in: the findings in the editor's file, a finished list of their own.
  const FinishedFindings in_file =
      asked.findings_in.empty()
          ? FinishedFindings()
          : FindingsIn(finished, asked.findings_in, views.Current(), Sys().Rules());
  const FinishedFindings& shown = asked.findings_in.empty() ? finished : in_file;
  OutputContext context;
  context.run = &run;
  context.rules = &Sys().Rules();
  context.cwd = current;
  if (in_workspace) context.base = WholePath(workspace, current, Sys().Rules());
  Output out;
  PrintFindings(out, format, shown, context);
  if (!WrittenOut(out, "the findings")) return 2;
  if (!written || graph_failed) return 2;
  int status = shown.Status();
  return status >= fail_from ? status : 0;
}

}  // namespace

int RunCheck() { return RunWithReserve(Check, OutOfMemoryEnd); }

}  // namespace zoknit
