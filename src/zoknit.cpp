#include "platform/platform.h"
#include "report.h"

int main(int argc, char** argv) {
  zoknit::SetProcessArguments(argc, argv);
  return zoknit::RunProgram();
}
