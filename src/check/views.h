// The checker's options that show the predicted run in other ways than its findings: the
// pages a file reaches, the include graph, and what an editor asks for.
#ifndef ZOKNIT_CHECK_VIEWS_H_
#define ZOKNIT_CHECK_VIEWS_H_

#include <memory>
#include <string>
#include <string_view>

#include "check/editor.h"
#include "check/finding.h"
#include "check/options.h"
#include "check/output.h"
#include "check/predict.h"

namespace zoknit {

/// What the views need from before the prediction: the current folder, and for
/// --stdin-filename the text of standard input put in place of the file while this lives.
class Views {
 public:
  explicit Views(const ViewOptions& options);
  ~Views();
  /// The prediction must keep every page's expansions.
  bool KeepExpansions() const { return !pages_using_.empty() || !graph_.empty(); }
  /// Before the prediction: reads standard input for --stdin-filename and puts it in place of
  /// the file. 0, or 2 when that fails (said on standard error).
  int Prepare(Format format);
  /// The current folder as Prepare found it, for --pages-using and --findings-in.
  const std::string& Current() const { return current_; }

 private:
  std::string pages_using_;
  std::string findings_in_;
  std::string graph_;
  std::string stdin_filename_;
  std::string current_;
  std::unique_ptr<BufferedFilePlatform> buffered_;
  std::unique_ptr<ScopedPlatform> scope_;
};

/// --graph: writes the run's include graph into `file`, unless it names a file of the run.
/// 0, or 2 when nothing is written (said on standard error).
int WriteGraph(const RunPrediction& run, const std::string& file);

/// --pages-using: prints the pages whose run opens `file` (named from `current`) in `format`,
/// and with the run's -v the includes to it. 0 when a page reaches it, 1 when none does, 2 when
/// the list can't be printed or can't be trusted (said on standard error), or when
/// `other_failed` (a file another option names was not written; said already).
int PrintPagesUsing(const RunPrediction& run, const FinishedFindings& findings,
                    const std::string& file, std::string_view current, Format format,
                    int fail_from, bool other_failed);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_VIEWS_H_
