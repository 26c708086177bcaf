// A replacement of operator new for the test binaries that link alloc_hook.cpp: it counts the
// allocations and the bytes asked for, and can make the Nth allocation after a start point
// throw std::bad_alloc.
#ifndef ZOKNIT_TESTS_ALLOC_HOOK_H_
#define ZOKNIT_TESTS_ALLOC_HOOK_H_

#include <cstddef>

namespace zoknit {
namespace alloc {

/// Starts counting from zero; allocation number `fail_at` (from 1) throws, none when 0.
void Arm(long fail_at = 0);
/// Stops counting and failing.
void Disarm();
/// Allocations since Arm.
long Count();
/// Bytes asked for since Arm.
std::size_t Bytes();
/// True when the allocation to fail was reached.
bool Failed();

/// Allocations in its lifetime neither count nor fail (for test scaffolding).
class Pause {
 public:
  Pause();
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

 private:
  bool was_;
};

}  // namespace alloc
}  // namespace zoknit

#endif  // ZOKNIT_TESTS_ALLOC_HOOK_H_
