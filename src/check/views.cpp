#include "check/views.h"

#include <unordered_set>

#include "check/depfile.h"
#include "check/error_line.h"
#include "check/graph.h"
#include "check/query.h"
#include "platform/platform.h"
#include "written_file.h"

namespace zoknit {

namespace {

// The file of the run that `written` stands for, as the run names it: a page, an include, a
// page's output file; empty when none. Each name is asked once: pages share their includes.
std::string FileOfTheRun(const RunPrediction& run, const WrittenName& written) {
  std::unordered_set<std::string_view> asked;
  auto is = [&](const std::string& name) { return asked.insert(name).second && written.Is(name); };
  for (const PagePrediction& page : run.pages) {
    if (is(page.in_file)) return page.in_file;
    if (page.writes && is(page.out_file)) return page.out_file;
    for (const Expansion& expansion : page.expansions) {
      if (is(expansion.name)) return expansion.name;
    }
  }
  return std::string();
}

}  // namespace

Views::Views(const ViewOptions& options)
    : pages_using_(options.pages_using),
      findings_in_(options.findings_in),
      graph_(options.graph),
      stdin_filename_(options.stdin_filename) {}
Views::~Views() = default;

int Views::Prepare(Format format) {
  if (!pages_using_.empty() && format != Format::kGnu && format != Format::kJson) {
    PrintErrorLine("--pages-using prints its pages as text or --format=json only");
    return 2;
  }
  if (pages_using_.empty() && findings_in_.empty() && stdin_filename_.empty()) return 0;
  if (!Sys().CurrentDirectory(&current_)) {
    PrintErrorLine("the current folder can't be had (" + CodeText(Sys().LastError()) + ")");
    return 2;
  }
  if (stdin_filename_.empty()) return 0;
  std::string text;
  std::uint32_t code = 0;
  if (!ReadStandardInput(&text, &code)) {
    PrintErrorLine("can't read standard input for " + stdin_filename_ + " (" + CodeText(code) + ")");
    return 2;
  }
  buffered_ =
      std::make_unique<BufferedFilePlatform>(Sys(), stdin_filename_, current_, std::move(text));
  scope_ = std::make_unique<ScopedPlatform>(buffered_.get());
  return 0;
}

int WriteGraph(const RunPrediction& run, const std::string& file) {
  const HostRules& rules = Sys().Rules();
  std::string current;
  std::uint32_t code = 0;
  if (!Sys().CurrentDirectory(&current)) {
    PrintErrorLine("the current folder can't be had (" + CodeText(Sys().LastError()) + ")");
    return 2;
  }
  if (std::string taken = FileOfTheRun(run, WrittenName(file, current, rules)); !taken.empty()) {
    PrintErrorLine("--graph=" + file + " names a file of the run ('" + EscapedText(taken) +
                   "'): nothing is written");
    return 2;
  }
  if (!WriteWholeFile(file, GraphText(run, current, rules), &code)) {
    PrintErrorLine("can't write " + file + " (" + CodeText(code) + ")");
    return 2;
  }
  return 0;
}

int PrintPagesUsing(const RunPrediction& run, const FinishedFindings& findings,
                    const std::string& file, std::string_view current, Format format,
                    int fail_from, bool other_failed) {
  std::vector<PageUse> uses = PagesUsing(run, file, current, Sys().Rules());
  Output out;
  out.Put(format == Format::kJson ? PagesUsingJson(uses, file)
                                  : PagesUsingText(uses, run.verbose));
  if (!out.Flush()) {
    PrintErrorLine("the pages could not be written to standard output (" +
        CodeText(static_cast<std::uint32_t>(out.Code())) + ")");
    return 2;
  }
  if (other_failed) return 2;
  // A run that fails reads no page after the one it fails at, whether or not the finding
  // that says so is silenced: the list may lack them.
  // A site's build goes on after a failing page, and its list is whole.
  if (run.fails && !run.site) {
    PrintErrorLine("zoknit's run fails, and it reads no page after the one it fails at: this list may "
        "lack some; zoknit-check without --pages-using shows why");
    if (fail_from <= 2) return 2;
  }
  // The findings are not shown here; an error among them may have cut the run short.
  if (findings.Status() == 2 && fail_from <= 2 && !run.site) {
    PrintErrorLine("the check finds an error, and zoknit's run may stop before some pages; "
        "zoknit-check without --pages-using shows it");
    return 2;
  }
  return uses.empty() ? 1 : 0;
}

}  // namespace zoknit
