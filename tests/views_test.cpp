// The views of zoknit-check's predicted run: the pages a file reaches, the include graph, and
// what an editor asks for (a file's findings, its unsaved text), on the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/editor.h"
#include "check/finding.h"
#include "check/graph.h"
#include "check/predict.h"
#include "check/query.h"
#include "check/views.h"
#include "failure_code.h"
#include "test_util.h"

namespace zoknit {
namespace {

// The lines, each followed by LF.
std::string Lines(const Strings& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A site with a page that includes a file twice (the second refused), files in a folder and
// one inside that, a page whose include is missing, and a page after it that zoknit never
// reads.
class ViewsTest : public RunFixture {
 protected:
  void SetUp() override {
    fake.AddDir("out");
    fake.AddDir("s");
    fake.AddDir("inc");
    fake.AddDir("inc/sub");
    fake.AddFile("s/a.htm", CrLf({"A", D("inc/head.inc"), D("./inc/head.inc"), D("inc/head.inc")}));
    fake.AddFile("s/b.htm", CrLf({D("inc/sub/../sub/x.inc"), D("gone.inc")}));
    fake.AddFile("s/c.htm", CrLf({D("inc/head.inc")}));
    fake.AddFile("inc/head.inc", CrLf({D("inc/sub/x.inc")}));
    fake.AddFile("./inc/head.inc", CrLf({"the same file to the system"}));
    fake.AddFile("inc/sub/x.inc", "x\r\n");
    fake.AddFile("inc/sub/../sub/x.inc", "x\r\n");
  }
  RunPrediction Run() {
    Findings findings;
    RunPrediction run = PredictRun({"zoknit", "s/*.htm", "-oout/"}, findings, true);
    EXPECT_TRUE(run.fails);
    return run;
  }
};

TEST_F(ViewsTest, PagesUsing) {
  RunPrediction run = Run();
  struct Case {
    const char* file;
    Strings text;
  } cases[] = {
      {"inc/sub/x.inc",
       {"s/a.htm -> inc/head.inc -> inc/sub/x.inc", "s/b.htm -> inc/sub/../sub/x.inc"}},
      {"/w/inc/../inc/head.inc", {"s/a.htm -> inc/head.inc"}},
      {"s/b.htm", {"s/b.htm"}},
      {"gone.inc", {}},  // its open fails: zoknit opens it for no page
      {"s/c.htm", {}},   // the run stops before it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<PageUse> uses = PagesUsing(run, c.file, "/w", kPosixRules);
    std::string text;
    for (const std::string& line : c.text) text += line + "\n";
    EXPECT_EQ(PagesUsingText(uses, true), text);
    std::string pages;
    for (const PageUse& use : uses) pages += use.page + "\n";
    EXPECT_EQ(PagesUsingText(uses, false), pages);
  }
  EXPECT_EQ(PagesUsingJson(PagesUsing(run, "inc/head.inc", "/w", kPosixRules), "inc/head.inc"),
            "{\"file\": \"inc/head.inc\", \"pages\": [\n"
            "  {\"page\": \"s/a.htm\", \"chain\": [\"s/a.htm\", \"inc/head.inc\"]}\n]}\n");
  EXPECT_EQ(PagesUsingJson({}, "x\".inc"), "{\"file\": \"x\\\".inc\", \"pages\": []}\n");
}

// The pages-using view shows the includes to the file as the run's own -v asks, whatever
// zoknit's settings were left at, and its status tells whether a page reaches the file.
TEST_F(ViewsTest, PagesUsingViewTakesTheRunsVerbose) {
  RunPrediction run = Run();
  struct Case {
    bool verbose;
    const char* file;
    const char* printed;
    int status;
  } cases[] = {
      {true, "inc/head.inc", "s/a.htm -> inc/head.inc\n", 0},
      {false, "inc/head.inc", "s/a.htm\n", 0},
      {true, "gone.inc", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    run.verbose = c.verbose;
    const std::size_t before = fake.Stdout().size();
    EXPECT_EQ(PrintPagesUsing(run, FinishedFindings(), c.file, "/w", Format::kGnu, 3, false),
              c.status);
    EXPECT_EQ(fake.Stdout().substr(before), c.printed);
  }
  // A file another option names was not written: the list is printed, and the status is 2.
  EXPECT_EQ(PrintPagesUsing(run, FinishedFindings(), "inc/head.inc", "/w", Format::kGnu, 3, true),
            2);
}

TEST_F(ViewsTest, Graph) {
  RunPrediction run = Run();
  std::string graph = GraphText(run, "/w", kPosixRules);
  // The second spelling of head.inc is the same file: its include is refused there.
  EXPECT_EQ(
      graph,
      Lines({
          "digraph \"zoknit\" {",
          "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11];",
          "  node [fontname=\"Helvetica\", fontsize=10];",
          "  edge [fontname=\"Helvetica\", fontsize=9];",
          "  \"gone.inc\" [label=\"gone.inc\", shape=note, style=dashed, color=red, "
          "fontcolor=red];",
          "  subgraph \"cluster_inc/\" {",
          "    label=\"inc/\"; style=rounded; color=\"#999999\";",
          "    \"inc/head.inc\" [label=\"head.inc\", shape=note];",
          "    subgraph \"cluster_inc/sub/\" {",
          "      label=\"inc/sub/\"; style=rounded; color=\"#999999\";",
          "      \"inc/sub/x.inc\" [label=\"x.inc\", shape=note];",
          "    }",
          "  }",
          "  subgraph \"cluster_s/\" {",
          "    label=\"s/\"; style=rounded; color=\"#999999\";",
          "    \"s/a.htm\" [label=\"a.htm\", shape=box, style=filled, fillcolor=\"#dde8f5\"];",
          "    \"s/b.htm\" [label=\"b.htm\", shape=box, style=filled, fillcolor=\"#dde8f5\"];",
          "  }",
          "  \"inc/head.inc\" -> \"inc/sub/x.inc\";",
          "  \"inc/head.inc\" -> \"inc/sub/x.inc\" [style=dashed, color=\"#888888\", "
          "fontcolor=\"#666666\", label=\"already expanded\"];",
          "  \"s/a.htm\" -> \"inc/head.inc\";",
          "  \"s/a.htm\" -> \"inc/head.inc\" [style=dashed, color=\"#888888\", "
          "fontcolor=\"#666666\", label=\"already expanded\"];",
          "  \"s/b.htm\" -> \"gone.inc\" [color=red, fontcolor=red, penwidth=2, label=\"File not "
          "found\"];",
          "  \"s/b.htm\" -> \"inc/sub/x.inc\";",
          "}",
      }));
  // The same run found in another order gives the same bytes.
  RunPrediction ac = run, ca = run;
  ac.pages = {run.pages[0], run.pages[2]};
  ca.pages = {run.pages[2], run.pages[0]};
  EXPECT_EQ(GraphText(ca, "/w", kPosixRules), GraphText(ac, "/w", kPosixRules));
  EXPECT_NE(GraphText(ac, "/w", kPosixRules).find("s/c.htm"), std::string::npos);
}

// Names as DOT strings: quotes and backslashes escaped, "&", control bytes and bytes that are
// no part of UTF-8 as entities, UTF-8 as it is; on Windows one node for every case of a name.
TEST(GraphTest, NamesAndHosts) {
  RunPrediction run;
  PagePrediction& page = run.pages.emplace_back();
  page.in_file = ".\\a\"b.htm";
  page.expansions = {{1, page.in_file, false},   {2, "x\\y&z.inc", false},
                     {2, "X\\Y&Z.INC", true},    {2, "caf\xc3\xa9\x01.inc", false},
                     {2, "l\xe9gal.inc", false}, {2, "..\\up.inc", false}};
  page.fails = true;
  page.code = kTooManyOpenFiles;
  page.failed_name = "deep.inc";
  page.failed_depth = 3;
  std::string graph = GraphText(run, "C:\\w", kWindowsRules);
  for (const char* line : {
           "  \"a\\\"b.htm\" [label=\"a\\\"b.htm\", shape=box",
           "  \"caf\xc3\xa9&#1;.inc\" [label=\"caf\xc3\xa9&#1;.inc\", shape=note];",
           "  \"l&#233;gal.inc\" [label=\"l&#233;gal.inc\", shape=note];",
           "  subgraph \"cluster_x/\" {",
           "    \"x/y&#38;z.inc\" [label=\"y&#38;z.inc\", shape=note];",
           "  subgraph \"cluster_../\" {",
           "  \"a\\\"b.htm\" -> \"x/y&#38;z.inc\" [style=dashed",
           "  \"../up.inc\" -> \"deep.inc\" [color=red, fontcolor=red, penwidth=2, "
           "label=\"Too many open files\"];",
       }) {
    SCOPED_TRACE(line);
    EXPECT_NE(graph.find(std::string(line)), std::string::npos) << graph;
  }
  EXPECT_EQ(graph.find("X/Y"), std::string::npos);
}

// The editor's case: an include's text in the buffer, not saved (no file of that name on the
// disk), is what the run reads; the findings shown are the include's, however it is spelled.
TEST_F(ViewsTest, BufferedFileAndItsFindings) {
  fake.current_directory = "/w";
  fake.AddFile("s/d.htm", CrLf({D("inc/new.inc")}));
  BufferedFilePlatform buffered(fake, "/w/inc/./new.inc", "/w", CrLf({"x", D("nothere.inc")}));
  ScopedPlatform guard(&buffered);
  Findings findings;
  RunPrediction run = PredictRun({"zoknit", "s/d.htm", "-oout/"}, findings, true);
  ASSERT_TRUE(run.fails);
  EXPECT_EQ(run.pages[0].failed_name, "nothere.inc");
  FinishedFindings finished = findings.Finish();
  FinishedFindings in = FindingsIn(finished, "inc/new.inc", "/w", kPosixRules);
  ASSERT_EQ(in.size(), 1u);
  const Finding& f = in[0];
  EXPECT_EQ(f.id, FindingId::kIncludeNotFound);
  EXPECT_EQ(f.file, "inc/new.inc");
  EXPECT_EQ(f.line, 2u);
  EXPECT_EQ(f.severity, Severity::kError);
  EXPECT_FALSE(f.notes.empty());
  EXPECT_EQ(in.Status(), 2);
  EXPECT_TRUE(FindingsIn(finished, "s/d.htm", "/w", kPosixRules).empty());
  // The buffer is closed as it is opened, and the disk never asked for the file.
  EXPECT_EQ(std::count(fake.Log().begin(), fake.Log().end(), "OpenRead inc/new.inc"), 0);
}

// One file under four names: zoknit's guard counts names, so each is expanded; the views know
// the file by its identity, so every page that reaches it is listed and it is drawn once.
TEST_F(RunFixture, NamesOfOneFile) {
  fake.current_directory = "/w";
  fake.AddDir("out");
  fake.AddDir("inc");
  fake.AddDir("shared");
  fake.AddDir("s");
  const std::string a = CrLf({"A"});
  // The fake keeps a file per name: each name of the file has its bytes and its identity.
  for (const char* name : {"inc/a.inc", "./inc/a.inc", "inc/lnk.inc", "inc/hard.inc",
                           "shared/x.inc"}) {
    fake.AddFile(name, a);
    if (name != std::string("inc/a.inc")) fake.Link(name, "inc/a.inc");
  }
  fake.AddFile("s/p.htm", CrLf({D("inc/a.inc"), D("./inc/a.inc"), D("inc/lnk.inc"),
                              D("inc/hard.inc")}));
  fake.AddFile("s/q.htm", CrLf({D("inc/lnk.inc")}));
  fake.AddFile("s/r.htm", CrLf({D("shared/x.inc")}));
  Findings findings;
  RunPrediction run = PredictRun({"zoknit", "s/*.htm", "-oout/"}, findings, true);
  ASSERT_FALSE(run.fails);
  EXPECT_EQ(run.includes, 5u);  // four names in s/p.htm, one more in s/r.htm
  ASSERT_EQ(run.pages.size(), 3u);
  ASSERT_EQ(run.pages[0].expansions.size(), 5u);
  for (const Expansion& e : run.pages[0].expansions) EXPECT_FALSE(e.refused) << e.name;
  for (const char* file : {"inc/a.inc", "inc/hard.inc", "shared/x.inc"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(PagesUsingText(PagesUsing(run, file, "/w", kPosixRules), true),
              Lines({"s/p.htm -> inc/a.inc", "s/q.htm -> inc/lnk.inc",
                     "s/r.htm -> shared/x.inc"}));
  }
  std::string graph = GraphText(run, "/w", kPosixRules);
  EXPECT_NE(graph.find("\"inc/a.inc\" [label=\"a.inc\", shape=note];"), std::string::npos);
  for (const char* other : {"lnk.inc", "hard.inc", "x.inc", "cluster_shared"}) {
    EXPECT_EQ(graph.find(other), std::string::npos) << other << "\n" << graph;
  }
  for (const char* page : {"p", "q", "r"}) {
    EXPECT_NE(graph.find("\"s/" + std::string(page) + ".htm\" -> \"inc/a.inc\";"),
              std::string::npos) << graph;
  }
}

}  // namespace
}  // namespace zoknit
