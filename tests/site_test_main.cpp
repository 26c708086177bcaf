// The site tests' main: started with the worker argument it is a page worker, as zoknit-site
// is; with "--worker-that-dies" one that reads its first batch and ends without an answer;
// with "--pages-for-ever A B OUT" one that writes the pages A and B by turns into OUT, from
// the current folder, telling its standard output after the first, until it is killed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings.h"
#include "site/page_run.h"
#include "site/workers.h"

int main(int argc, char** argv) {
  zoknit::SetProcessArguments(argc, argv);
  std::vector<std::string> args = zoknit::ProgramArguments();
  if (args.size() > 1 && args[1] == zoknit::kWorkerArgument) return zoknit::RunWorker();
  if (args.size() > 1 && args[1] == "--worker-that-dies") {
    zoknit::Platform& sys = zoknit::Sys();
    char byte;
    std::uint32_t count = 0;
    // The boundary's frame, then the first bytes of the jobs'.
    for (int i = 0;
         i < 16 && sys.Read(sys.StdHandle(zoknit::StdStream::kInput), &byte, 1, &count) &&
         count == 1;
         ++i) {
    }
    return 3;
  }
  if (args.size() > 4 && args[1] == "--pages-for-ever") {
    zoknit::Platform& sys = zoknit::Sys();
    zoknit::SiteBoundary boundary;
    std::string current;
    sys.CurrentDirectory(&current);
    boundary.allowed.push_back(current);
    for (std::size_t i = 0;; ++i) {
      zoknit::PageJob job;
      job.page = args[2 + i % 2];
      job.out_file = args[4];
      if (!zoknit::RunPage(job, boundary).written) return 2;
      std::uint32_t count = 0;
      if (i == 0 && !sys.Write(sys.StdHandle(zoknit::StdStream::kOutput), "1", 1, &count)) return 2;
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
