// One build of a site as its steps, shared by the files that hold them: builder.cpp (the
// description, the lock, the walk, the state read, the stamps, the scan, the plan and the
// outline) and build_steps.cpp (the pages run and recorded, the gate, the assets copied, the
// outputs of what is gone removed, the state written). Only those two include it.
#ifndef ZOKNIT_SITE_SITE_BUILD_H_
#define ZOKNIT_SITE_SITE_BUILD_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include "check/error_line.h"
#include "check/finding.h"
#include "check/output.h"
#include "check/predict.h"
#include "check/scan.h"
#include "errors.h"
#include "failure_code.h"
#include "host_rules.h"
#include "main.h"
#include "platform/platform.h"
#include "report.h"
#include "settings.h"
#include "site/build.h"
#include "site/build_report.h"
#include "site/description.h"
#include "site/line_ends.h"
#include "site/page_run.h"
#include "site/scan_ahead.h"
#include "site/site_files.h"
#include "site/stamp_cache.h"
#include "site/state.h"
#include "site/walk.h"
#include "site/workers.h"
#include "site/builder.h"

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {
namespace site_build {

// Runs work(i) for every i below `count` on up to `threads` threads, each taking `run` of them
// at a time. A thread costs about what a few runs do: a small count runs on this one alone.
template <typename Work>
void OnThreads(std::size_t count, unsigned threads, std::size_t run, const Work& work) {
  std::atomic<std::size_t> next{0};
  auto take = [&] {
    for (std::size_t begin; (begin = next.fetch_add(run)) < count;) {
      for (std::size_t i = begin; i < std::min(count, begin + run); ++i) work(i);
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min<std::size_t>(threads, count / (4 * run));
  for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(take);
  take();
  for (std::thread& helper : helpers) helper.join();
}

// Work on a thread of its own beside the build's, joined before what needs it is done; run
// on the caller's thread when no thread is to be had. Its exception comes out of Join.
class Aside {
 public:
  template <typename Work>
  explicit Aside(Work work) {
    try {
      thread_ = std::thread([this, work] { Guarded(work); });
    } catch (const std::system_error&) {
      Guarded(work);
    }
  }
  ~Aside() {
    if (thread_.joinable()) thread_.join();
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  }

 private:
  template <typename Work>
  void Guarded(const Work& work) {
    try {
      work();
    } catch (...) {
      failed_ = std::current_exception();
    }
  }
  std::thread thread_;
  std::exception_ptr failed_;
};

// A page's name as `zoknit ./FOLDER/PAGE` started in the root spells it, which the repeat guard
// counts; on Windows with backslashes, as a forward slash separates no folders there.
inline std::string RunName(const std::string& page) {
  std::string name = "./" + page;
  if (Sys().Rules().windows) std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// The lock on the state, held for the build's length.
class StateLock {
 public:
  ~StateLock() {
    if (handle_ != kInvalidHandle) Sys().Close(handle_);
  }
  Handle handle_ = kInvalidHandle;
};

class SiteBuild {
 public:
  SiteBuild(const SiteOptions& options, Output& out, BuildReport* report, BuildMemory* memory)
      : options_(options), out_(out), report_(report), memory_(memory) {}
  int Run();
  void LeaveTables();

 private:
  void Note(const std::string& text) {
    if (!options_.quiet) out_.Put("zoknit-site: note: " + EscapedText(text) + "\n");
  }
  void Error(SiteError error) { errors_.push_back(std::move(error)); }
  bool Settle(int* status);
  bool Lock(int* status);
  void ReadAndWalk();
  void ReadOldState();
  void IndexOldState();
  bool Recall(std::string* why);
  void Remember();
  std::vector<std::string> Directives(const std::string& name, std::int64_t old_id,
                                      const FileStamp* now = nullptr);
  bool ScannedAlike(std::int64_t old_id, const FileStamp& stamp) const;
  void Classify();
  void PlanPages();
  void RunJobs();
  std::vector<std::size_t> DispatchOrder() const;
  bool Record(const PageJob& job, const PageOutcome& outcome, StatePage* record);
  void Gate(const PageJob& job, const PageOutcome& outcome);
  FinishedFindings Predict(const PageJob& job);
  bool Report(const FinishedFindings& predicted);
  void Outside(const PageJob& job, const PageOutcome& outcome, const std::string& name);
  void RemoveLeftovers(Platform& sys);
  void Warnings(const PageJob& job, StatePage* page);
  const StatePage* OldPage(const std::string& name) const {
    return OldPageOf(old_loaded_ ? old_.Find(name) : -1);
  }
  const StatePage* OldPageOf(std::int64_t id) const {
    if (id < 0 || old_pages_[id] == kNoId) return nullptr;
    return &old_.pages[old_pages_[id]];
  }
  void CopyAssets();
  void RemoveGone();
  void RemoveEmptied(std::string file);
  bool Published(const std::string& key);
  void SaveNewState();
  bool KeptAsTheyWere() const;
  void Progress(std::size_t done, std::size_t total, bool last);
  std::uint32_t Keep(const std::string& name, const FileStamp& stamp, bool* racy);
  std::uint32_t KeepOld(std::uint32_t old_id, const FileStamp& stamp, bool* racy);
  std::uint32_t Stamped(std::uint32_t id, bool fresh, const FileStamp& stamp, bool* racy);
  // The new state's id of the old state's file `old_id`.
  std::uint32_t NewOf(std::uint32_t old_id) {
    std::uint32_t& id = new_of_old_[old_id];
    if (id == kNoId) id = new_.Intern(old_.files[old_id].name);
    return id;
  }
  // The stamp now of the old state's file `old_id` (StampOld).
  const FileStamp& NowOf(std::uint32_t old_id) const {
    return NowAt(old_id, old_.files[old_id].stamp);
  }
  // The stamp now of StampOld's `at`, which recorded `recorded`.
  const FileStamp& NowAt(std::size_t at, const FileStamp& recorded) const {
    return now_same_[at] != 0 ? recorded : now_other_.at(at);
  }
  void StampOld();
  // On Windows a name's stamp costs an open of the file, and a folder's listing gives each of
  // its entries' at once: there the stamps are taken a folder at a time, and found by name.
  bool ByFolder() const { return Sys().Rules().windows; }
  // The output of the old state's page or asset whose source is `old_id`.
  std::string OldOutputOf(std::uint32_t old_id) const {
    std::string name = old_.files[old_id].name;
    if (name.compare(0, 2, "./") == 0 || name.compare(0, 2, ".\\") == 0) name.erase(0, 2);
    return OutputOf(name);
  }
  std::string OutputOf(const std::string& name) const {
    return NormalPath(site_.output + name, Sys().Rules());
  }
  // Pages run at once, and threads that ask stamps: -j, or every core.
  unsigned Workers() const {
    return options_.jobs != 0 ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
  }
  bool InShard(const std::string& name) const {
    return options_.shards == 1 || ShardOf(name, options_.shards) == options_.shard;
  }

  void Tell(const FinishedFindings& findings);

  const SiteOptions& options_;
  Output& out_;
  BuildReport* report_;   // for a watch: what it needs to know of this build
  BuildMemory* memory_;   // for a watch: what its last build left, and this one leaves
  BuildMemory recalled_;  // what memory_ held when this build started
  bool partial_ = false;  // the walk and the state are recalled, only named files stamped
  std::vector<std::string> named_files_;  // the walk's files the changes name (Recall)
  FileStamp lock_before_, lock_after_;    // the lock file's, before and after this build wrote it
  bool state_kept_ = false;               // the state file left as it was
  bool state_unwritten_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  SiteDescription site_;
  StateLock lock_;
  std::string lock_name_;
  std::string state_name_;
  std::string settings_;
  std::int64_t start_ns_ = 0;
  SiteState old_;
  static constexpr std::uint32_t kNoId = UINT32_MAX;
  std::vector<std::uint32_t> old_pages_;   // by the old state's file id: index in pages, or kNoId
  std::vector<std::uint32_t> new_of_old_;  // by the old state's file id: its new id, as asked
  // The stamps now of the old state's files, then of its pages' outputs, then of its assets'
  // outputs: whether each is the one recorded, and those that are not.
  std::vector<std::uint8_t> now_same_;
  std::unordered_map<std::size_t, FileStamp> now_other_;
  std::vector<bool> named_;  // by the new state's id: a name that directives include
  std::unordered_map<std::uint32_t, std::size_t> old_assets_;  // by source id: index in assets
  bool old_loaded_ = false;
  bool settings_same_ = false;
  SiteState new_;  // its pages made when it is written, in the pages' order (plan_)
  struct KeptPage {
    std::uint32_t record;  // in the old state's pages
    std::uint8_t flags;
  };
  std::vector<KeptPage> kept_;          // pages up to date, in their order
  std::vector<StatePage> built_pages_;  // pages run, by their jobs' places
  static constexpr std::uint32_t kRun = 0x80000000u;
  std::vector<std::uint32_t> plan_;  // each page in turn: its place in kept_, or kRun | its job's
  StampCache stamps_;
  SiteFiles files_;
  std::vector<std::uint32_t> pages_;          // of this shard: their places in files_.pages
  std::vector<std::int64_t> pages_old_;       // their ids in the old state, or -1
  std::vector<std::string> assets_;           // of this shard
  std::unordered_set<std::string> included_;  // the SiteKey of every file that pages include
  std::vector<bool> old_published_;  // by the old state's id: a page or asset published now
  // The SiteKey of every page and asset published, made when first asked (Published).
  std::unordered_set<std::string> current_;
  bool current_made_ = false;
  std::optional<ScanAhead> ahead_;  // the pages' directives, read ahead
  WorkerPool pool_;                 // workers started before the pages are known
  std::vector<PageJob> jobs_;
  std::vector<std::string> job_names_;
  std::size_t up_to_date_ = 0;
  std::size_t built_ = 0;
  std::size_t failed_ = 0;
  std::size_t copied_ = 0;
  std::size_t removed_ = 0;
  bool terminal_ = false;
  Findings findings_;
  std::vector<SiteError> errors_;
};

}  // namespace site_build
}  // namespace zoknit

#endif  // ZOKNIT_SITE_SITE_BUILD_H_
