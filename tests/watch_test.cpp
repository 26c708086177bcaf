// The host's real watch on temporary folders: what a change of each kind reports, folders made
// later, guards, a forced overflow, a lost folder, the wakes; and the loop over it.
#include "site/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zoknit {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// Wine's ReadDirectoryChangesW (8.0) watches a tree's folders made after the watch started,
// but not those that were there before (nor those moved in with it): changes in them go
// unreported. And a watched folder removed stays, pending its delete, while the watch holds
// it open, with nothing reported. What Wine lacks is not tested under it.
bool UnderWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// A wait that ends, so that a watch that misses a change fails the test instead of hanging it.
constexpr int kPatience = 10000;

std::string Join(const std::string& folder, const std::string& name) {
  std::string joined = folder + kSeparator + name;
  std::replace(joined.begin() + static_cast<std::ptrdiff_t>(folder.size()), joined.end(), '/',
               kSeparator);
  return joined;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A watch of the test's folders, stopped at the end.
class Watching {
 public:
  explicit Watching(const WatchFolders& folders) : watch_(NativePlatform().StartWatch(folders)) {}
  ~Watching() {
    if (watch_ != kInvalidHandle) NativePlatform().StopWatch(watch_);
  }
  Handle get() const { return watch_; }

  // Reads until every name of `wanted` was reported (or the watch says something else, or
  // the patience runs out); returns the last result and keeps every name seen.
  WatchResult ReadUntil(const std::vector<std::string>& wanted) {
    for (;;) {
      std::vector<std::string> changed;
      const WatchResult result = NativePlatform().ReadWatch(watch_, &changed, kPatience);
      seen.insert(changed.begin(), changed.end());
      if (result != WatchResult::kChanged) return result;
      if (std::all_of(wanted.begin(), wanted.end(),
                      [&](const std::string& name) { return seen.count(name) != 0; })) {
        return result;
      }
    }
  }

  std::set<std::string> seen;

 private:
  Handle watch_;
};

TEST(Watch, ReportsEachKindOfChangeByItsName) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> change;
    std::vector<std::string> names;  // below the tree, '/' between folders
    bool wine_misses = false;        // in a folder that was there before the watch
  };
  const Case cases[] = {
      {"a file made", [](const TempDir& d) { Write(d.Path("site/new.htm"), "x"); }, {"new.htm"}},
      {"a file written",
       [](const TempDir& d) { Write(d.Path("site/a.htm"), "changed"); },
       {"a.htm"}},
      {"a file deleted", [](const TempDir& d) { fs::remove(d.Path("site/a.htm")); }, {"a.htm"}},
      {"a file renamed",
       [](const TempDir& d) { fs::rename(d.Path("site/a.htm"), d.Path("site/b.htm")); },
       {"a.htm", "b.htm"}},
      {"a file's mode changed",
       [](const TempDir& d) {
         fs::permissions(d.Path("site/a.htm"), fs::perms::owner_write, fs::perm_options::remove);
       },
       {"a.htm"}},
      {"a file in a folder written",
       [](const TempDir& d) { Write(d.Path("site/sub/b.inc"), "y"); },
       {"sub/b.inc"},
       /*wine_misses=*/true},
      {"a folder made with a file in it",
       [](const TempDir& d) {
         fs::create_directory(d.Path("site/made"));
         Write(d.Path("site/made/c.htm"), "z");
       },
       {"made", "made/c.htm"}},
      {"a folder deleted", [](const TempDir& d) { fs::remove_all(d.Path("site/sub")); }, {"sub"}},
      {"a folder renamed",
       [](const TempDir& d) { fs::rename(d.Path("site/sub"), d.Path("site/moved")); },
       {"sub", "moved"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.wine_misses && UnderWine()) continue;
    TempDir dir;
    dir.MakeDir("site/sub");
    Write(dir.Path("site/a.htm"), "a");
    Write(dir.Path("site/sub/b.inc"), "b");
    const std::string site = dir.Path("site");
    Watching watch({{site}, {}});
    ASSERT_NE(watch.get(), kInvalidHandle);
    c.change(dir);
    std::vector<std::string> wanted;
    for (const std::string& name : c.names) wanted.push_back(Join(site, name));
    EXPECT_EQ(watch.ReadUntil(wanted), WatchResult::kChanged);
    for (const std::string& name : wanted) EXPECT_EQ(watch.seen.count(name), 1u) << name;
    std::error_code ignored;  // a file left read-only would stay behind on Windows
    fs::permissions(dir.Path("site/a.htm"), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
}

// A folder made while the watch runs is watched itself, also once it was moved in place.
TEST(Watch, WatchesFoldersMadeLater) {
  TempDir dir;
  dir.MakeDir("site");
  dir.MakeDir("elsewhere/deep");
  const std::string site = dir.Path("site");
  Watching watch({{site}, {}});
  fs::create_directories(dir.Path("site/a/b"));
  ASSERT_EQ(watch.ReadUntil({Join(site, "a/b")}), WatchResult::kChanged);
  fs::rename(dir.Path("elsewhere"), dir.Path("site/in"));
  ASSERT_EQ(watch.ReadUntil({Join(site, "in")}), WatchResult::kChanged);
  Write(dir.Path("site/a/b/page.htm"), "x");
  std::vector<std::string> wanted = {Join(site, "a/b/page.htm")};
  if (!UnderWine()) {
    Write(dir.Path("site/in/deep/page.htm"), "y");
    wanted.push_back(Join(site, "in/deep/page.htm"));
  }
  EXPECT_EQ(watch.ReadUntil(wanted), WatchResult::kChanged);
}

// A guard reports only its own loss, removed or moved away; the tree beside it goes on
// reporting by name. A guard made again is watched again, and lost again.
TEST(Watch, AGuardReportsOnlyItsLoss) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved away" : "removed");
    TempDir dir;
    dir.MakeDir("site");
    dir.MakeDir("out/sub");
    const std::string site = dir.Path("site");
    const WatchFolders folders = {{site}, {dir.Path("out")}};
    Watching watch(folders);
    Write(dir.Path("out/sub/page.htm"), "built");
    Write(dir.Path("site/page.htm"), "x");
    ASSERT_EQ(watch.ReadUntil({Join(site, "page.htm")}), WatchResult::kChanged);
    for (const std::string& name : watch.seen) EXPECT_EQ(name.rfind(site, 0), 0u) << name;
    if (moved) {
      fs::rename(dir.Path("out"), dir.Path("old-out"));
    } else {
      fs::remove_all(dir.Path("out"));
    }
    ASSERT_EQ(watch.ReadUntil({"-"}), WatchResult::kLost);
    dir.MakeDir("out");
    ASSERT_TRUE(NativePlatform().ChangeWatch(watch.get(), folders));
    fs::remove_all(dir.Path("out"));
    EXPECT_EQ(watch.ReadUntil({"-"}), WatchResult::kLost);
  }
}

// A tree's root removed is lost; made again, the next ChangeWatch watches it again.
TEST(Watch, ARootRemovedIsLostAndWatchedAgainOnceBack) {
  if (UnderWine()) GTEST_SKIP() << "Wine keeps a watched folder removed until the watch ends";
  TempDir dir;
  dir.MakeDir("site");
  const std::string site = dir.Path("site");
  Watching watch({{site}, {}});
  fs::remove_all(site);
  ASSERT_EQ(watch.ReadUntil({"-"}), WatchResult::kLost);
  dir.MakeDir("site");
  ASSERT_TRUE(NativePlatform().ChangeWatch(watch.get(), {{site}, {}}));
  Write(dir.Path("site/back.htm"), "x");
  EXPECT_EQ(watch.ReadUntil({Join(site, "back.htm")}), WatchResult::kChanged);
}

// Folders added are watched, those left out no longer report.
TEST(Watch, ChangeWatchAddsAndLetsGoOfTrees) {
  TempDir dir;
  dir.MakeDir("site");
  dir.MakeDir("shared");
  const std::string site = dir.Path("site");
  const std::string shared = dir.Path("shared");
  Watching watch({{site}, {}});
  ASSERT_TRUE(NativePlatform().ChangeWatch(watch.get(), {{site, shared}, {}}));
  Write(dir.Path("shared/a.inc"), "x");
  ASSERT_EQ(watch.ReadUntil({Join(shared, "a.inc")}), WatchResult::kChanged);
  ASSERT_TRUE(NativePlatform().ChangeWatch(watch.get(), {{shared}, {}}));
  Write(dir.Path("site/page.htm"), "x");
  Write(dir.Path("shared/b.inc"), "x");
  watch.seen.clear();
  ASSERT_EQ(watch.ReadUntil({Join(shared, "b.inc")}), WatchResult::kChanged);
  EXPECT_EQ(watch.seen.count(Join(site, "page.htm")), 0u);
}

// More events than the system keeps while nobody reads: an overflow, not a partial list.
TEST(Watch, ManyEventsUnreadOverflow) {
  TempDir dir;
  dir.MakeDir("site");
  const std::string site = dir.Path("site");
  Watching watch({{site}, {}});
#ifdef _WIN32
  // Each file made adds a record of its name to the folder's buffer of changes.
  for (int i = 0; i < 3000; ++i)
    Write(dir.Path("site/page-with-a-long-name-" + std::to_string(i) + ".htm"), "");
#else
  // Writes that alternate between two files are not merged: two events each time, past the
  // kernel's queue (16384 events by default).
  const int a = open(dir.Path("site/a").c_str(), O_WRONLY | O_CREAT, 0644);
  const int b = open(dir.Path("site/b").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  for (int i = 0; i < 40000; ++i) {
    ASSERT_EQ(write(a, "x", 1), 1);
    ASSERT_EQ(write(b, "x", 1), 1);
  }
  close(a);
  close(b);
#endif
  EXPECT_EQ(watch.ReadUntil({"-"}), WatchResult::kOverflow);
  // The watch goes on after it.
  Write(dir.Path("site/after.htm"), "x");
  watch.seen.clear();
  EXPECT_EQ(watch.ReadUntil({Join(site, "after.htm")}), WatchResult::kChanged);
}

TEST(Watch, WakesFromAnotherThreadAndStaysAwake) {
  TempDir dir;
  dir.MakeDir("site");
  Watching watch({{dir.Path("site")}, {}});
  std::thread waker([&] { NativePlatform().WakeWatch(watch.get()); });
  std::vector<std::string> changed;
  EXPECT_EQ(NativePlatform().ReadWatch(watch.get(), &changed, -1), WatchResult::kStopped);
  waker.join();
  EXPECT_EQ(NativePlatform().ReadWatch(watch.get(), &changed, -1), WatchResult::kStopped);
}

TEST(Watch, AWaitWithNothingToReportTimesOut) {
  TempDir dir;
  dir.MakeDir("site");
  Watching watch({{dir.Path("site")}, {}});
  std::vector<std::string> changed;
  EXPECT_EQ(NativePlatform().ReadWatch(watch.get(), &changed, 0), WatchResult::kTimeout);
  EXPECT_TRUE(changed.empty());
}

#ifndef _WIN32
// SIGTERM and SIGINT wake the watch that takes them, and end the process again once it stops.
TEST(Watch, InterruptsWakeTheWatchUntilItStops) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    dir.MakeDir("site");
    struct sigaction before;
    sigaction(signal_number, nullptr, &before);
    {
      Watching watch({{dir.Path("site")}, {}});
      ASSERT_TRUE(NativePlatform().WakeWatchOnInterrupt(watch.get()));
      raise(signal_number);
      std::vector<std::string> changed;
      EXPECT_EQ(NativePlatform().ReadWatch(watch.get(), &changed, -1), WatchResult::kStopped);
    }
    struct sigaction after;
    sigaction(signal_number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}
#endif

// The loop on the real watch: a save made during the first build (a temporary file written,
// renamed over the page, its mode changed) is built once, by name; a stop from another thread,
// or SIGTERM or Ctrl-C sent to the process, then ends the loop, and the signals end the
// process again.
TEST(Watch, TheLoopBuildsASaveMadeDuringABuild) {
  struct Case {
    const char* what;
    int signal_number;  // 0: a stop from another thread
  };
  std::vector<Case> cases = {{"a stop", 0}};
#ifndef _WIN32
  cases.push_back({"SIGTERM", SIGTERM});
  cases.push_back({"SIGINT", SIGINT});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.MakeDir("site");
    dir.MakeDir("out");
    Write(dir.Path("site/page.htm"), "old");
    const std::string site = dir.Path("site");
    std::vector<std::vector<std::string>> builds;
    WatchStop stop;
    WatchBuild build;
    build.build = [&](const std::vector<std::string>* changed) {
      builds.push_back(changed != nullptr ? *changed : std::vector<std::string>{"full"});
      if (builds.size() == 1) {
        Write(dir.Path("site/.page.htm.tmp"), "new");
        fs::rename(dir.Path("site/.page.htm.tmp"), dir.Path("site/page.htm"));
        fs::permissions(dir.Path("site/page.htm"), fs::perms::owner_read | fs::perms::owner_write);
      } else if (std::find(changed->begin(), changed->end(), Join(site, "page.htm")) ==
                 changed->end()) {
        return;  // Windows may hand the save over in parts: the loop goes on until it is seen
      } else if (c.signal_number == 0) {
        std::thread([&] { stop.Stop(); }).join();
      } else {
#ifndef _WIN32
        kill(getpid(), c.signal_number);
#endif
      }
    };
#ifndef _WIN32
    struct sigaction before;
    if (c.signal_number != 0) sigaction(c.signal_number, nullptr, &before);
#endif
    int status = -1;
    std::promise<void> ended;
    std::thread loop([&] {
      status = WatchLoop({{site}, {dir.Path("out")}}, build, &stop);
      ended.set_value();
    });
    // A loop that never sees the save fails the test instead of hanging it.
    if (ended.get_future().wait_for(std::chrono::milliseconds(kPatience)) !=
        std::future_status::ready) {
      ADD_FAILURE() << "the save was never built";
      stop.Stop();
    }
    loop.join();
    EXPECT_EQ(status, 0);
    ASSERT_GE(builds.size(), 2u);
    EXPECT_EQ(builds[0], std::vector<std::string>{"full"});
#ifndef _WIN32
    // inotify queues each event by the time its call returns: the whole save is one build.
    EXPECT_EQ(builds.size(), 2u);
#endif
#ifndef _WIN32
    if (c.signal_number != 0) {
      struct sigaction after;
      sigaction(c.signal_number, nullptr, &after);
      EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
#endif
  }
}

}  // namespace
}  // namespace zoknit
