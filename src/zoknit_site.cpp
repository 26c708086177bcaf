// zoknit-site starts here; what it does is RunSite in site/site_main.cpp.
#include "platform/platform.h"
#include "site/site_main.h"

int main(int argc, char** argv) {
  zoknit::SetProcessArguments(argc, argv);
  return zoknit::RunSite();
}
