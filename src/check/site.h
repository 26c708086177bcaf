// The build of a whole site as the checker predicts it: each page that zoknit-site builds, run
// as the build runs it, its files read as the build reads them, its includes held to the
// site's boundary.
#ifndef ZOKNIT_CHECK_SITE_H_
#define ZOKNIT_CHECK_SITE_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "check/finding.h"
#include "check/predict.h"
#include "site/description.h"
#include "site/walk.h"

namespace zoknit {

/// How the site is predicted.
struct SiteCheck {
  bool verbose = false;             ///< zoknit's -v: every expanded directive noted
  bool keep_expansions = false;     ///< the pages keep their expansions for the views
  std::vector<FindingId> ignored;   ///< --ignore
  std::function<void(const PagePrediction&)> page_done;  ///< each page once predicted
};

/// The pages of `files` that the build runs: those that no page includes, at any depth, as
/// named or through a link. From the site's root (the current folder).
std::vector<std::string> BuiltPages(const SiteDescription& site, const SiteFiles& files);

/// Predicts the build of the site from its root (the current folder): each built page as
/// `zoknit ./FOLDER/PAGE -oOUTPUT/FOLDER` runs there, under the site's line ends; a page that
/// includes from outside the site's boundary gets only its include-outside-site errors, as
/// the build refuses it. The findings go into `findings`, the ids that comments silenced
/// among errors into *silenced_errors.
RunPrediction PredictSite(const SiteDescription& site, const std::vector<std::string>& pages,
                          const SiteCheck& check, Findings& findings,
                          std::set<FindingId>* silenced_errors);

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_SITE_H_
