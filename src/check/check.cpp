#include "check/check.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "check/depfile.h"
#include "check/finding.h"
#include "check/output.h"
#include "check/predict.h"
#include "errors.h"
#include "platform/platform.h"

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {

namespace {

constexpr std::string_view kHelp =
    "Usage: zoknit-check PATTERN [-oFOLDER] [-v] [-d] [--ignore=ID]... [--json] [-q]\n"
    "                    [--depfile=FILE [--depfile-target=TARGET]]\n"
    "\n"
    "Tells, before the run, what `zoknit PATTERN [-oFOLDER] [-v] [-d]` will do, and what of it\n"
    "the author probably did not mean. It takes zoknit's own arguments, settles them by\n"
    "zoknit's own rules, reads every page and include as zoknit would, and writes nothing\n"
    "but the depfile that --depfile names.\n"
    "\n"
    "Findings, one a line:  FILE:LINE:COLUMN: error|warning|note: MESSAGE [ID]\n"
    "\n"
    "  -v            also note every directive that zoknit expands\n"
    "  --ignore=ID   silence the findings of an id (repeatable)\n"
    "  --json        print the findings and the predicted run as one JSON document\n"
    "  -q            print only errors and warnings\n"
    "  --depfile=FILE\n"
    "                write the dependency file that make, ninja and CMake read: a rule per\n"
    "                page written, the page and every file zoknit opens for it; written\n"
    "                only when no error is found\n"
    "  --depfile-target=TARGET\n"
    "                with --depfile, a first rule TARGET: naming every file of the run\n"
    "  --help        print this help and stop\n"
    "  --version     print the version and stop\n"
    "\n"
    "Exit status: 0 nothing found, 1 warnings, 2 an error (the zoknit run fails or writes\n"
    "nothing) or a wrong option of zoknit-check's own.\n"
    "\n"
    "Finding ids:\n";

void PrintHelp() {
  std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
  for (const FindingKind& kind : kFindingKinds) {
    std::printf("  %-24s %-7s %s\n", kind.name, SeverityName(kind.severity), kind.summary);
  }
}

// The current folder, which relative names count from.
std::string CurrentFolder() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string(".") : path.string();
}

// Writes the depfile unless an error is found; an older one then stays. False when it can't be
// written.
bool Depfile(const std::string& name, const std::string& target, const RunPrediction& run,
             Findings& findings) {
  const HostRules& rules = Sys().Rules();
  std::vector<DepfileRule> depfile = DepfileRules(run, CurrentFolder(), rules, target);
  CheckDepfileNames(depfile, findings);
  if (findings.Status() == 2) return true;
  std::uint32_t code = 0;
  if (WriteDepfile(name, DepfileText(depfile, rules), &code)) return true;
  char buffer[32];
  std::string_view text = InOutMessage(static_cast<std::int32_t>(code), buffer);
  std::fprintf(stderr, "zoknit-check: can't write %s (%.*s)\n", name.c_str(),
               static_cast<int>(text.size()), text.data());
  return false;
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
  Findings findings;
  bool json = false;
  bool quiet = false;
  std::string depfile;
  std::string depfile_target;
  // The checker's own options are taken out wherever they stand; the rest are zoknit's.
  std::vector<std::string> zoknit_args;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (i == 0) {
      zoknit_args.push_back(args[i]);
    } else if (arg == "--help") {
      PrintHelp();
      return 0;
    } else if (arg == "--version") {
      std::printf("zoknit-check %s\n", ZOKNIT_VERSION);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "-q") {
      quiet = true;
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
    } else if (arg.substr(0, 9) == "--ignore=") {
      std::string_view text = arg.substr(9);
      std::optional<FindingId> id = ParseFindingId(text);
      if (!id) {
        std::fprintf(stderr, "zoknit-check: no finding has the id '%.*s'; see zoknit-check --help\n",
                     static_cast<int>(text.size()), text.data());
        return 2;
      }
      findings.Ignore(*id);
    } else {
      zoknit_args.push_back(args[i]);
    }
  }
  if (depfile.empty() && !depfile_target.empty()) {
    std::fprintf(stderr, "zoknit-check: --depfile-target needs --depfile=FILE\n");
    return 2;
  }
  RunPrediction run = PredictRun(zoknit_args, findings, !depfile.empty());
  bool written = depfile.empty() || Depfile(depfile, depfile_target, run, findings);
  if (json) {
    PrintJson(stdout, findings, run, quiet);
  } else {
    PrintText(stdout, findings, quiet);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout) || !written) return 2;
  return findings.Status();
}

}  // namespace zoknit
