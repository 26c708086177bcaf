// The current platform; no system calls here.
#include "platform/platform.h"

namespace zoknit {

namespace {
Platform* current = nullptr;
}  // namespace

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
