// One deliberate memory or arithmetic fault per argument, for the test that a sanitizer
// report ends the test run rather than scrolling past.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* kind = argv[1];
  volatile int index = argc + 14;  // 16, out of bounds of a 16-byte block
  if (std::strcmp(kind, "heap-overflow") == 0) {
    char* p = static_cast<char*>(std::malloc(16));
    p[index] = 1;
    std::free(p);
  } else if (std::strcmp(kind, "use-after-free") == 0) {
    char* p = static_cast<char*>(std::malloc(16));
    std::free(p);
    std::printf("%d\n", p[index - 16]);
  } else if (std::strcmp(kind, "leak") == 0) {
    char* p = static_cast<char*>(std::malloc(64));
    p[0] = 0;
    p = nullptr;
  } else if (std::strcmp(kind, "shift-overflow") == 0) {
    volatile int shift = index * 2;  // 32
    std::printf("%d\n", 1 << shift);
  } else if (std::strcmp(kind, "signed-overflow") == 0) {
    volatile int big = INT_MAX - 15 + index;  // INT_MAX + 1
    std::printf("%d\n", big);
  } else {
    return 2;
  }
  return 0;
}
