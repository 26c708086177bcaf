// The Windows build's error mode adds its two flags to the mode it inherits. Alone in its
// binary, so that the platform starts inside the test.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/platform.h"

namespace zoknit {
namespace {

TEST(ErrorModeTest, AddsToTheInheritedMode) {
  SetErrorMode(SEM_NOGPFAULTERRORBOX);  // a parent's "no fault box", as the process inherits it
  NativePlatform();
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS |
                                              SEM_NOOPENFILEERRORBOX));
}

}  // namespace
}  // namespace zoknit
