// The checker's options that show the predicted run in other ways than its findings: the
// pages a file reaches, the include graph, and what an editor asks for.
#ifndef ZOKNIT_CHECK_VIEWS_H_
#define ZOKNIT_CHECK_VIEWS_H_

#include <memory>
#include <string>

#include "check/editor.h"
#include "check/finding.h"
#include "check/options.h"
#include "check/output.h"
#include "check/predict.h"

namespace zoknit {

class Views {
 public:
  explicit Views(const ViewOptions& options);
  ~Views();
  /// The prediction must keep every page's expansions.
  bool KeepExpansions() const { return !pages_using_.empty() || !graph_.empty(); }
  /// Before the prediction: reads standard input for --stdin-filename and puts it in place of
  /// the file. 0, or 2 when that fails (said on standard error).
  int Prepare(Format format);
  /// After the prediction: writes the graph, and either prints the pages a file reaches and
  /// returns the status, or leaves `findings` those of --findings-in and returns -1.
  int Show(const RunPrediction& run, Findings& findings, Format format, int fail_from);
  /// A file that an option names could not be written.
  bool Failed() const { return failed_; }

 private:
  std::string pages_using_;
  std::string graph_;
  std::string findings_in_;
  std::string stdin_filename_;
  std::string current_;
  std::unique_ptr<BufferedFilePlatform> buffered_;
  std::unique_ptr<ScopedPlatform> scope_;
  bool failed_ = false;
};

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_VIEWS_H_
