// zoknit-check: what zoknit will do with these arguments, and what of it the author probably
// did not mean.
#ifndef ZOKNIT_CHECK_CHECK_H_
#define ZOKNIT_CHECK_CHECK_H_

namespace zoknit {

/// Runs the checker on the program's arguments; returns the exit status: 0 nothing found, 1
/// warnings, 2 an error (or the checker's own options are wrong, or memory ran out).
int RunCheck();

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_CHECK_H_
