// zoknit-check's prediction of a site's build on the fake platform: every page predicted
// after a failing one, the site's line ends, and the boundary refused before anything of it
// is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "check/finding.h"
#include "check/site.h"
#include "test_util.h"

namespace zoknit {
namespace {

// An LF site in /site, the current folder: a page at the root, and in news/ a page whose
// include is missing, one after it, and one that includes from outside the root.
class SiteCheckTest : public RunFixture {
 protected:
  SiteCheckTest() {
    fake.current_directory = "/site";
    for (const char* dir : {"/site", ".", "./news", "inc", "/out"}) fake.AddDir(dir);
    fake.AddFile("./index.html", "<p>home</p>\n" + D("inc/head.inc") + "\n");
    fake.AddFile("./news/a.html", D("inc/gone.inc") + "\n");
    fake.AddFile("./news/b.html", D("inc/head.inc") + "\n" + D("inc/head.inc") + "\n");
    fake.AddFile("./news/c.html", "<p>c</p>\n" + D("/secret.inc") + "\n");
    fake.AddFile("inc/head.inc", "<head>\n");
    fake.AddFile("/secret.inc", "secret\n");
    site.root = "/site/";
    site.output = "/out/";
  }

  RunPrediction Predict(LineEnds line_ends = LineEnds::kAny) {
    site.line_ends = line_ends;
    return PredictSite(site, {"index.html", "news/a.html", "news/b.html", "news/c.html"}, {},
                       findings, &silenced);
  }

  // The finished findings as "FILE:LINE:COL id".
  std::set<std::string> Found() const {
    std::set<std::string> found;
    for (const Finding& f : findings.Finish()) {
      found.insert(f.file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + " " +
                   IdName(f.id));
    }
    return found;
  }

  SiteDescription site;
  Findings findings;
  std::set<FindingId> silenced;
};

TEST_F(SiteCheckTest, EveryPageAfterAFailingOne) {
  RunPrediction run = Predict();
  ASSERT_EQ(run.pages.size(), 4u);
  EXPECT_TRUE(run.site);
  EXPECT_TRUE(run.pages[1].fails);
  EXPECT_TRUE(run.pages[2].writes) << "the page after the failing one is built";
  EXPECT_EQ(run.pages[2].out_file, "/out/news/b.html");
  std::set<std::string> found = Found();
  EXPECT_EQ(found.count("./news/a.html:1:1 include-not-found"), 1u);
  EXPECT_EQ(found.count("./news/b.html:2:1 repeated-include"), 1u);
  for (const Finding& f : findings.Finish()) {
    for (const Note& note : f.notes) {
      EXPECT_EQ(note.message.find("nor the pages after it"), std::string::npos) << note.message;
    }
  }
}

TEST_F(SiteCheckTest, AnIncludeOutsideTheRootIsRefusedUnread) {
  RunPrediction run = Predict();
  EXPECT_EQ(Found().count("./news/c.html:2:1 include-outside-site"), 1u);
  EXPECT_TRUE(run.pages[3].fails);
  EXPECT_FALSE(run.pages[3].writes);
  for (const std::string& line : fake.Log()) EXPECT_EQ(line.find("/secret.inc"), std::string::npos);

  // Named in include-from, the folder is part of the site's boundary.
  findings = Findings();
  site.include_from = {"/"};
  Predict();
  EXPECT_EQ(Found().count("./news/c.html:2:1 include-outside-site"), 0u);
}

TEST_F(SiteCheckTest, TheSiteLineEnds) {
  // "any" reads each file as its CR LF copy; "crlf" as it is, where LF lines hide directives.
  struct Case {
    LineEnds line_ends;
    bool lf_finding;
  } cases[] = {{LineEnds::kAny, false}, {LineEnds::kCrlf, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lf_finding ? "crlf" : "any");
    findings = Findings();
    ResetRun();
    Predict(c.line_ends);
    bool lf = false;
    for (const Finding& f : findings.Finish()) lf = lf || f.id == FindingId::kLfLineEnds;
    EXPECT_EQ(lf, c.lf_finding);
  }
}

}  // namespace
}  // namespace zoknit
