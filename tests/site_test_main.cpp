// The site tests' main: started with the worker argument it is a page worker, as zoknit-site
// is; with "--worker-that-dies" one that reads its first batch and ends without an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "settings.h"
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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
