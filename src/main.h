// The outline of a run: its state reset, the main block, the normal or the failure end.
#ifndef ZOKNIT_MAIN_H_
#define ZOKNIT_MAIN_H_

namespace zoknit {

/// Runs the whole program and returns its exit status, 0 or 1.
int RunProgram();

/// Puts every piece of a run's state back to where a run starts: the console, the pending
/// code, the settings, Lines, Visited and Depth.
void ResetRun();

}  // namespace zoknit

#endif  // ZOKNIT_MAIN_H_
