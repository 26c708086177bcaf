// The watch loop over the fake platform's scripted watch: what each build is asked to do.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "failure_code.h"
#include "fake_platform.h"
#include "site/watch.h"

namespace zoknit {
namespace {

using Event = FakePlatform::WatchEvent;

// The set each test passes to WatchLoop. The folders callback, where a test gives one, replaces it
// only after a build.
const WatchFolders kSite = {{"/site"}, {"/out"}};

Event Changed(std::vector<std::string> names) { return Event{WatchResult::kChanged, names}; }

// Runs the loop; the events of during[i] come while build i runs. Each build is written as
// "full" or its names joined by spaces.
struct LoopRun {
  std::vector<std::string> builds;
  int status = -1;
};
// Builds are numbered from 0 in `during`, but `folders` gets the count of builds run so far, so it
// sees 1 after the first. The fake belongs to the caller, who can still read its log and handles
// after the return.
LoopRun RunLoop(FakePlatform* fake, const std::vector<std::vector<Event>>& during,
                std::function<WatchFolders(int build)> folders = nullptr) {
  ScopedPlatform scoped(fake);
  LoopRun run;
  WatchBuild build;
  build.build = [&](const std::vector<std::string>* changed) {
    std::string line = "full";
    // A null pointer, not an empty list, stands for a full build. An empty list would be recorded
    // as an empty string and so fail the comparison with "full".
    if (changed != nullptr) {
      line.clear();
      for (const std::string& name : *changed) line += (line.empty() ? "" : " ") + name;
    }
    // Taken before the push, so the first build reads during[0].
    const std::size_t at = run.builds.size();
    run.builds.push_back(line);
    // Builds past the end of the script queue nothing. The fake then runs out of events, which is
    // how the loop comes to its end with status 0.
    if (at < during.size()) {
      for (const Event& event : during[at]) fake->watch_events.push_back(event);
    }
  };
  // The build has already pushed its line when this runs, so the size counts it too.
  if (folders) build.folders = [&] { return folders(static_cast<int>(run.builds.size())); };
  // The build's own state, written by every build, starts none.
  build.ignored = [](const std::string& name) { return name.rfind("/site/.zoknit/", 0) == 0; };
  run.status = WatchLoop(kSite, build);
  return run;
}

TEST(WatchLoop, GathersWhatComesDuringABuildIntoTheNext) {
  // Neither event carries names, so the loop can't tell what changed and has to pass null to the
  // next build.
  const Event overflow{WatchResult::kOverflow, {}};
  const Event lost{WatchResult::kLost, {}};
  struct Case {
    const char* what;
    std::vector<std::vector<Event>> during;
    std::vector<std::string> builds;
  };
  // In the overflow case, a.htm, the overflow and b.htm all arrive during build 0. They make one
  // full build with both names dropped, and c, arriving during that build, is again passed by
  // name.
  const Case cases[] = {
      {"no change: the first build only", {}, {"full"}},
      {"an editor's save (write, rename, mode) costs one build",
       {{Changed({"/site/.a.htm.tmp"}), Changed({"/site/.a.htm.tmp", "/site/a.htm"}),
         Changed({"/site/a.htm"})}},
       {"full", "/site/.a.htm.tmp /site/a.htm"}},
      {"changes during a later build wait for the one after",
       {{Changed({"/site/a.htm"})}, {Changed({"/site/b.htm"}), Changed({"/site/c.inc"})}},
       {"full", "/site/a.htm", "/site/b.htm /site/c.inc"}},
      {"an overflow among changes asks for a full check",
       {{Changed({"/site/a.htm"}), overflow, Changed({"/site/b.htm"})}, {Changed({"/site/c"})}},
       {"full", "full", "/site/c"}},
      {"a watched folder lost asks for a full check", {{lost}}, {"full", "full"}},
      {"the build's own files start no build", {{Changed({"/site/.zoknit/state"})}}, {"full"}},
      {"the build's own files are left out of the names",
       {{Changed({"/site/.zoknit/state", "/site/a.htm"})}},
       {"full", "/site/a.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    const LoopRun run = RunLoop(&fake, c.during);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.builds, c.builds);
    // Nothing is ever waited for once a change is seen: only an idle wait has no end.
    for (const std::string& line : fake.Log()) {
      if (line.rfind("ReadWatch", 0) != 0) continue;
      EXPECT_TRUE(line == "ReadWatch" || line == "ReadWatch 0") << line;
    }
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_FALSE(fake.WatchTakesInterrupts());
  }
}

TEST(WatchLoop, StartsTheWatchBeforeTheFirstBuildAndTakesInterrupts) {
  FakePlatform fake;
  bool watching_during_build = false;
  ScopedPlatform scoped(&fake);
  WatchBuild build;
  // The state is sampled inside the build because the watch is stopped by the time WatchLoop
  // returns. The one open handle is the watch.
  build.build = [&](const std::vector<std::string>*) {
    watching_during_build = fake.OpenHandles() == 1 && fake.WatchTakesInterrupts();
  };
  EXPECT_EQ(WatchLoop(kSite, build), 0);
  EXPECT_TRUE(watching_during_build);
  EXPECT_EQ(fake.Log().back(), "StopWatch");
}

// The folders may change with each build (a description edited, a link re-pointed); each
// build's set is the one watched from then on, kept by the same watch.
TEST(WatchLoop, WatchesTheFoldersEachBuildNames) {
  FakePlatform fake;
  const WatchFolders shared = {{"/site", "/shared"}, {"/out"}};
  const LoopRun run =
      RunLoop(&fake, {{Changed({"/site/zoknit.toml"})}, {Changed({"/shared/a.inc"})}},
              [&](int build) { return build == 1 ? kSite : shared; });
  EXPECT_EQ(run.builds, (std::vector<std::string>{"full", "/site/zoknit.toml", "/shared/a.inc"}));
  // One entry more than the three builds: the set the watch starts with, then one after each
  // build. The callback gives kSite for 1 and the shared set for 2 and 3.
  const std::vector<WatchFolders> covers = {kSite, kSite, shared, shared};
  EXPECT_EQ(fake.WatchCovers(), covers);
  EXPECT_EQ(fake.Calls(FakePlatform::kStartWatch), 1);
}

TEST(WatchLoop, AFailingWatchEndsTheLoopWithItsCode) {
  struct Case {
    const char* what;
    FakePlatform::Op op;
    // Builds that have run by the time the failure ends the loop.
    int builds;
  };
  const Case cases[] = {
      {"the watch does not start: nothing is built", FakePlatform::kStartWatch, 0},
      {"the watch can't take the folders after the first build", FakePlatform::kChangeWatch, 1},
      {"a wait fails", FakePlatform::kReadWatch, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    fake.FailOn(c.op, 1, kTooManyOpenFiles);
    // No folders callback is given, yet the kChangeWatch case must still fail, so the loop hands
    // the watch its folders after a build even without one.
    const LoopRun run = RunLoop(&fake, {});
    EXPECT_EQ(run.status, static_cast<int>(kTooManyOpenFiles));
    EXPECT_EQ(static_cast<int>(run.builds.size()), c.builds);
    EXPECT_EQ(fake.OpenHandles(), 0);
    EXPECT_FALSE(fake.WatchTakesInterrupts());
  }
}

TEST(WatchLoop, ABuildThatThrowsStopsTheWatchFirst) {
  FakePlatform fake;
  ScopedPlatform scoped(&fake);
  WatchBuild build;
  build.build = [](const std::vector<std::string>*) { throw std::runtime_error("build"); };
  // The exception must reach the caller unchanged, so the watch has to be stopped while the stack
  // unwinds.
  EXPECT_THROW(WatchLoop(kSite, build), std::runtime_error);
  EXPECT_EQ(fake.OpenHandles(), 0);
  EXPECT_FALSE(fake.WatchTakesInterrupts());
}

// A stop asked during a build ends the loop after it, though changes wait.
TEST(WatchLoop, AStopDuringABuildEndsTheLoopAfterIt) {
  FakePlatform fake;
  ScopedPlatform scoped(&fake);
  WatchStop stop;
  int builds = 0;
  WatchBuild build;
  build.build = [&](const std::vector<std::string>*) {
    ++builds;
    // Queued before the stop, so that a change is waiting when the build returns. Without it the
    // loop would end after one build anyway, and the test would pass even if the stop were
    // ignored.
    fake.watch_events.push_back(Changed({"/site/a.htm"}));
    stop.Stop();
  };
  EXPECT_EQ(WatchLoop(kSite, build, &stop), 0);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

}  // namespace
}  // namespace zoknit
