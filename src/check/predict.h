// The run that zoknit will make with given arguments, settled and searched by zoknit's own
// code, every page and include read as zoknit reads it, and nothing written.
#ifndef ZOKNIT_CHECK_PREDICT_H_
#define ZOKNIT_CHECK_PREDICT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "check/finding.h"

namespace zoknit {

/// A file that zoknit enters while it expands a page, or refuses as already expanded.
struct Expansion {
  std::uint32_t depth = 1;  ///< 1 for the page itself
  std::string name;
  bool refused = false;
};

/// One matched page.
struct PagePrediction {
  std::string in_file;
  std::string out_file;
  std::uint64_t entries = 0;  ///< the lines of the expanded page
  bool writes = false;        ///< its output file is written
  bool fails = false;         ///< the run fails at it
  std::int32_t code = 0;      ///< the failure code
  std::string failed_name;    ///< the name whose open failed
  bool fails_writing = false; ///< the failure is the output file's, not an open for reading
  std::uint32_t failed_depth = 0;  ///< an include's failed open: its depth, as an Expansion's
  std::vector<Expansion> expansions;  ///< with a trace or when asked for
};

/// The whole run.
struct RunPrediction {
  bool usage = false;          ///< no pattern: zoknit prints its usage and does nothing
  bool site = false;           ///< a site's build: a failing page stops no other
  bool fails = false;          ///< the run ends with status 1
  bool verbose = false;        ///< zoknit's -v: it traces the files it enters
  std::string pattern;         ///< RootHtmlFile as settled
  std::string in_path;
  std::string out_path;
  bool creates_out = false;
  bool out_fails = false;      ///< the output folder can't be made: no page is read
  std::uint64_t includes = 0;  ///< include names opened or tried, each same name once
  std::vector<PagePrediction> pages;
};

/// Predicts zoknit's run for its arguments (args[0] the program's name) and adds the findings;
/// when they switch on -v, every page's expansions are kept and every expanded directive
/// is noted; with `keep_expansions` the expansions are kept without the notes. `page_done`
/// gets each page as soon as it is predicted, its expansions with it, which are then dropped
/// unless they are kept. `in_site`: one page of a site's build, which makes the output's
/// folders and goes on after a failing page; the caller notes the run.
RunPrediction PredictRun(const std::vector<std::string>& args, Findings& findings,
                         bool keep_expansions = false,
                         const std::function<void(const PagePrediction&)>& page_done = {},
                         bool in_site = false);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_PREDICT_H_
