// The include graph of the predicted run as Graphviz DOT: the pages and the files they
// include as nodes, one edge for each include of one file by another, its outcome marked.
#ifndef ZOKNIT_CHECK_GRAPH_H_
#define ZOKNIT_CHECK_GRAPH_H_

#include <string>
#include <string_view>

#include "check/predict.h"
#include "host_rules.h"

namespace zoknit {

/// The graph's text, of the pages up to the one where the run fails: pages as filled boxes
/// and includes as notes, each file once however it is spelled (its node named by its first
/// spelling in the order of the pages' names, without "." steps, "/" between the steps), in one
/// cluster per folder, nested as the folders are; an edge per includer, included file and
/// outcome: expanded, "already expanded" (dashed), or the run's failure there ("File not
/// found", "Too many open files", ..., in red). The same run gives the same bytes, whatever
/// order the search found the pages in. The run's pages must keep their expansions.
std::string GraphText(const RunPrediction& run, std::string_view current, const HostRules& rules);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_GRAPH_H_
