// zoknit-check starts here; what it does is RunCheck in check/check.cpp.
#include "check/check.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  zoknit::SetProcessArguments(argc, argv);
  return zoknit::RunCheck();
}
