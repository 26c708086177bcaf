// The current platform and the rules of the two hosts; no system calls here.
#include "platform/platform.h"

namespace zoknit {

namespace {
Platform* current = nullptr;
}  // namespace

const HostRules kWindowsRules = {true, '\\', "zoknit\\", nullptr};
const HostRules kPosixRules = {false, '/', "zoknit-out/", nullptr};

Platform& Sys() {
  if (current == nullptr) current = &NativePlatform();
  return *current;
}

Platform* SetPlatform(Platform* platform) {
  Platform* previous = current;
  current = platform;
  return previous;
}

}  // namespace zoknit
