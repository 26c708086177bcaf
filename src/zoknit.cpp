// The program starts here; the outline of a run is RunProgram in main.cpp.
#include "main.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  zoknit::SetProcessArguments(argc, argv);
  return zoknit::RunProgram();
}
