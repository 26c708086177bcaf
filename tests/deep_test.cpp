// Deep nesting on the host's real file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "expand.h"
#include "temp_dir.h"
#include "test_util.h"
#include "textio.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/resource.h>
#endif

namespace zoknit {
namespace {

// Every level holds its file open, so the process needs as many open files as levels.
#if defined(_WIN32)
constexpr int kDepth = 6000;  // beyond a 1 MB stack; Wine slows down with many open handles
#else
constexpr int kDepth = 30000;
#endif
constexpr int kSpareFiles = 64;
constexpr int kMinDepth = 6000;

// The depth the open-file limit allows, raised as far as it can go.
int AllowedDepth() {
#if defined(_WIN32)
  return kDepth;
#else
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  rlimit wanted = {kDepth + kSpareFiles, kDepth + kSpareFiles};
  if (limit.rlim_cur < wanted.rlim_cur && setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
    limit.rlim_cur = limit.rlim_max;  // as root the hard limit can rise too; else up to it
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<int>(std::min<rlim_t>(kDepth, limit.rlim_cur - kSpareFiles));
#endif
}

// Runs `body` on a stack far smaller than such a chain would need from a recursive expander:
// 1 MB, the main thread's on Windows; 256 KB in a thread of its own on POSIX.
void OnSmallStack(void (*body)()) {
#if defined(_WIN32)
  body();
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, [](void* f) -> void* {
    reinterpret_cast<void (*)()>(f)();
    return nullptr;
  }, reinterpret_cast<void*>(body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
#endif
}

int depth = 0;
std::string root;
std::size_t count = 0;
std::string first, middle, last;

class DeepNestingRealFilesTest : public HostRunFixture {};

TEST_F(DeepNestingRealFilesTest, ChainEndsInAResult) {
  depth = AllowedDepth();
  if (depth < kMinDepth) GTEST_SKIP() << "the open-file limit allows only " << depth;
  TempDir dir;
  for (int i = 0; i < depth; ++i) {
    std::string next = i + 1 < depth ? D(dir.Path("i" + std::to_string(i + 1))) : "end";
    dir.Write("i" + std::to_string(i), "<" + next + ">\r\n");
  }
  root = dir.Path("i0");
  OnSmallStack([] {
    TStringList lines;
    ProcessFile(root, lines);
    count = lines.Count();
    first = lines.Get(0);
    middle = lines.Get(depth - 1);
    last = lines.Get(count - 1);
  });
  // "<" and ">" around each level's include, and the innermost line "<end>".
  EXPECT_EQ(count, static_cast<std::size_t>(2 * (depth - 1) + 1));
  EXPECT_EQ(first, "<");
  EXPECT_EQ(middle, "<end>");
  EXPECT_EQ(last, ">");
  EXPECT_EQ(Depth, 0);
}

}  // namespace
}  // namespace zoknit
