/*
 * Sends the replaced forms of operator new through Allocate, which counts only while armed and not
 * paused, then calls malloc. Arm resets the shared counters and Disarm leaves them readable.
 */
#include "alloc_hook.h"

#include <cstdlib>
#include <new>

namespace zoknit {
namespace alloc {
namespace {
// The tests run on one thread.
bool armed = false;
bool paused = false;
long count = 0;
long fail_at = 0;
bool failed = false;
std::size_t bytes = 0;
}  // namespace

void Arm(long nth) {
  count = 0;
  bytes = 0;
  failed = false;
  fail_at = nth;
  armed = true;
}

void Disarm() { armed = false; }
long Count() { return count; }
std::size_t Bytes() { return bytes; }
bool Failed() { return failed; }

// Keeps the earlier state, so an inner Pause that ends leaves an outer one in force.
Pause::Pause() : was_(paused) { paused = true; }
Pause::~Pause() { paused = was_; }

void* Allocate(std::size_t size) {
  if (armed && !paused) {
    ++count;
    bytes += size;
    // The count is already raised: after Arm(3) the third allocation throws and the fourth
    // succeeds, and 0 never matches.
    if (count == fail_at) {
      failed = true;
      throw std::bad_alloc();
    }
  }
  // malloc(0) may return null, which would look like exhaustion.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace alloc
}  // namespace zoknit

void* operator new(std::size_t size) { return zoknit::alloc::Allocate(size); }
void* operator new[](std::size_t size) { return zoknit::alloc::Allocate(size); }
// An exception leaving a noexcept function would terminate, so failure becomes null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zoknit::alloc::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return zoknit::alloc::Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
