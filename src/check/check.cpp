#include "check/check.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "check/finding.h"
#include "check/output.h"
#include "check/predict.h"

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {

namespace {

constexpr std::string_view kHelp =
    "Usage: zoknit-check PATTERN [-oFOLDER] [-v] [-d] [--ignore=ID]... [--json] [-q]\n"
    "\n"
    "Tells, before the run, what `zoknit PATTERN [-oFOLDER] [-v] [-d]` will do, and what of it\n"
    "the author probably did not mean. It takes zoknit's own arguments, settles them by\n"
    "zoknit's own rules, reads every page and include as zoknit would, and writes nothing.\n"
    "\n"
    "Findings, one a line:  FILE:LINE:COLUMN: error|warning|note: MESSAGE [ID]\n"
    "\n"
    "  -v            also note every directive that zoknit expands\n"
    "  --ignore=ID   silence the findings of an id (repeatable)\n"
    "  --json        print the findings and the predicted run as one JSON document\n"
    "  -q            print only errors and warnings\n"
    "  --help        print this help and stop\n"
    "  --version     print the version and stop\n"
    "\n"
    "Exit status: 0 nothing found, 1 warnings, 2 an error (the zoknit run fails, writes\n"
    "nothing or writes into the root folder) or a wrong option of zoknit-check's own.\n"
    "\n"
    "Finding ids:\n";

void PrintHelp() {
  std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
  for (const FindingKind& kind : kFindingKinds) {
    std::printf("  %-24s %-7s %s\n", kind.name, SeverityName(kind.severity), kind.summary);
  }
}

}  // namespace

int RunCheck(const std::vector<std::string>& args) {
  Findings findings;
  bool json = false;
  bool quiet = false;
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
  RunPrediction run = PredictRun(zoknit_args, findings);
  if (json) {
    PrintJson(stdout, findings, run, quiet);
  } else {
    PrintText(stdout, findings, quiet);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 2;
  return findings.Status();
}

}  // namespace zoknit
