// The current platform and the rules of the two hosts; no system calls here.
#include "platform/platform.h"

namespace zoknit {

namespace {
Platform* current = nullptr;
}  // namespace

const HostRules kWindowsRules = {true, '\\', "zoknit\\", nullptr};
const HostRules kPosixRules = {false, '/', "zoknit-out/", nullptr};

std::uint64_t HashKey(std::string_view key, bool fold_ascii) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : key) {
    if (fold_ascii && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    hash = (hash ^ c) * 1099511628211ull;
  }
  return hash;
}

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
