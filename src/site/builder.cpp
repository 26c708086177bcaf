#include "site/builder.h"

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

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {

namespace {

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

// Runs `run` over the site's files as the build reads them: their CR LF copy for "any".
template <typename Run>
void ReadingAsBuilt(LineEnds line_ends, Run run) {
  Platform& sys = Sys();
  std::optional<LineEndsPlatform> crlf;
  if (line_ends == LineEnds::kAny) crlf.emplace(sys);
  ScopedPlatform use(crlf ? static_cast<Platform*>(&*crlf) : &sys);
  run();
}

// A page's name as `zoknit ./FOLDER/PAGE` started in the root spells it, which the repeat guard
// counts; on Windows with backslashes, as a forward slash separates no folders there.
std::string RunName(const std::string& page) {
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
  void RemoveLeftovers();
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

bool SiteBuild::Settle(int* status) {
  Platform& sys = Sys();
  std::string folder = options_.folder;
  if (folder.empty() && !sys.CurrentDirectory(&folder)) {
    std::fprintf(stderr, "zoknit-site: the current folder can't be had (%s)\n",
                 CodeText(sys.LastError()).c_str());
    return *status = 2, false;
  }
  std::string file;
  if (!FindDescription(folder, &file)) {
    std::fprintf(stderr,
                 "zoknit-site: no zoknit.toml in %s or a folder above it; zoknit-site init "
                 "writes one\n",
                 EscapedText(folder).c_str());
    return *status = 2, false;
  }
  DescriptionError error;
  if (!ReadDescription(file, &site_, &error)) {
    std::string place = error.file.empty() ? file : error.file;
    if (error.line != 0)
      place += ":" + std::to_string(error.line) + ":" +
               std::to_string(error.column == 0 ? 1 : error.column);
    std::fprintf(stderr, "%s: error: %s\n", EscapedText(place).c_str(),
                 EscapedText(error.message).c_str());
    return *status = 2, false;
  }
  // Include names count from the site's root, as zoknit takes them from the current folder.
  if (!sys.ChangeDirectory(site_.root)) {
    std::fprintf(stderr, "zoknit-site: can't change to %s (%s)\n", EscapedText(site_.root).c_str(),
                 CodeText(sys.LastError()).c_str());
    return *status = 2, false;
  }
  std::string suffix = options_.shards == 1 ? std::string()
                                            : "-" + std::to_string(options_.shard + 1) + "-of-" +
                                                  std::to_string(options_.shards);
  lock_name_ = site_.state + "lock" + suffix;
  state_name_ = site_.state + "state" + suffix;
  settings_ = std::string("line-ends=") + (site_.line_ends == LineEnds::kCrlf ? "crlf" : "any");
  settings_ += "\noutput=" + site_.output;
  for (const std::string& folder_from : site_.include_from)
    settings_ += "\ninclude-from=" + folder_from;
  terminal_ =
      !options_.quiet && sys.GetFileType(sys.StdHandle(StdStream::kOutput)) == FileType::kChar;
  return true;
}

bool SiteBuild::Lock(int* status) {
  Platform& sys = Sys();
  std::uint32_t code = 0;
  if (!MakeParents(lock_name_, &code)) {
    std::fprintf(stderr, "zoknit-site: can't make the state's folder %s (%s)\n",
                 EscapedText(site_.state).c_str(), CodeText(code).c_str());
    return *status = 2, false;
  }
  lock_.handle_ = sys.LockFile(lock_name_, false);
  if (lock_.handle_ == kInvalidHandle && sys.LastError() == kSharingViolation) {
    if (options_.no_wait) {
      std::fprintf(stderr, "zoknit-site: another build of this site is running (--no-wait)\n");
      return *status = 2, false;
    }
    std::fprintf(stderr, "zoknit-site: waiting for another build of this site to finish\n");
    lock_.handle_ = sys.LockFile(lock_name_, true);
  }
  if (lock_.handle_ == kInvalidHandle) {
    std::fprintf(stderr, "zoknit-site: can't lock %s (%s)\n", EscapedText(lock_name_).c_str(),
                 CodeText(sys.LastError()).c_str());
    return *status = 2, false;
  }
  // The build's start by the file system's own clock: the lock file's time once written.
  // Every build writes it: another one since a watch's last build leaves another stamp.
  if (memory_ != nullptr && !sys.StampOf(lock_name_, &lock_before_)) lock_before_ = FileStamp();
  std::uint32_t count = 0;
  sys.Write(lock_.handle_, "x", 1, &count);
  FileStamp stamp;
  if (sys.StampOf(lock_name_, &stamp)) {
    start_ns_ = std::min(stamp.mtime_ns, stamp.ctime_ns);
    lock_after_ = stamp;
  }
  return true;
}

// The state read and its files stamped while the site is walked on a thread of its own: the
// walk needs nothing of the state.
void SiteBuild::ReadAndWalk() {
  std::exception_ptr failed;
  std::thread walker([&] {
    try {
      files_ = WalkSite(site_);
    } catch (...) {
      failed = std::current_exception();
    }
  });
  try {
    ReadOldState();
    if (old_loaded_ && !ByFolder()) StampOld();
  } catch (...) {
    walker.join();
    throw;
  }
  walker.join();
  if (failed) std::rethrow_exception(failed);
  if (!ByFolder()) return;
  // The site's folders and their outputs listed with their stamps, on threads.
  const HostRules& rules = Sys().Rules();
  std::vector<std::string> listed = {std::string(".") + rules.separator, OutputOf("")};
  for (const std::string& folder : files_.folders) {
    listed.push_back(NormalPath(folder + "/", rules));
    listed.push_back(OutputOf(folder + "/"));
  }
  stamps_.Prefill(listed, Workers());
  if (old_loaded_) StampOld();
}

void SiteBuild::ReadOldState() {
  StateLoad load = LoadState(state_name_, &old_);
  old_loaded_ = load == StateLoad::kLoaded;
  if (load == StateLoad::kCorrupt) {
    Note("the state " + state_name_ + " is damaged: every page is built, and nothing removed");
  } else if (load == StateLoad::kForeign) {
    Note("the state " + state_name_ +
         " is no state of this program: every page is built, and "
         "nothing removed");
  }
  IndexOldState();
}

// What the build looks up in the old state, made once it is had.
void SiteBuild::IndexOldState() {
  settings_same_ = old_loaded_ && old_.version == ZOKNIT_VERSION && old_.settings == settings_;
  old_pages_.assign(old_.files.size(), kNoId);
  new_of_old_.assign(old_.files.size(), kNoId);
  for (std::size_t i = 0; i < old_.pages.size(); ++i)
    old_pages_[old_.pages[i].source] = static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < old_.assets.size(); ++i)
    old_assets_.emplace(old_.assets[i].source, i);
  // A build mostly records what the last one did: room for as much, at once.
  new_.files.reserve(old_.files.size());
  new_.assets.reserve(old_.assets.size());
  new_.version = ZOKNIT_VERSION;
  new_.settings = settings_;
  new_.output = site_.output;
}

// True when the old state's record `old_id` (-1: none) is of a file as it was scanned then,
// stamped `stamp` now: its directives stand.
bool SiteBuild::ScannedAlike(std::int64_t old_id, const FileStamp& stamp) const {
  if (old_id < 0) return false;
  const StateFile& file = old_.files[old_id];
  return file.scanned && file.stamp == stamp && !RacyStamp(stamp, start_ns_);
}

// The walk and the state of the watch's last build, in place of a walk and of the stamps of
// the whole site, when the changes say all that differs: the files they name are stamped, and
// with them the state's names that the walk does not reach (names looked up and missed,
// includes from elsewhere) and those recorded with no stamp. False, with *why, when anything
// is doubtful: a name the last build did not know, a folder, a link, the description.
bool SiteBuild::Recall(std::string* why) {
  if (memory_ == nullptr || report_ == nullptr || report_->changed == nullptr) return false;
  auto doubt = [&](const std::string& text) { return *why = text, false; };
  if (!recalled_.valid) {
    return doubt(recalled_.why_not.empty() ? "no build of this watch to go on from"
                                           : recalled_.why_not);
  }
  if (recalled_.settings != settings_) return doubt("the settings changed");
  FileStamp state_now;
  if (!Sys().StampOf(state_name_, &state_now)) state_now = FileStamp();
  if (lock_before_ != recalled_.lock || state_now != recalled_.state_file)
    return doubt("another build of the site ran meanwhile");
  const HostRules& rules = Sys().Rules();
  SiteFiles& files = recalled_.files;
  // The walk's files by their SiteKeys: in pages (true) or others, and where.
  std::unordered_map<std::string, std::pair<bool, std::size_t>> walked;
  walked.reserve(files.pages.size() + files.others.size());
  for (std::size_t i = 0; i < files.pages.size(); ++i)
    walked.emplace(SiteKey(files.pages[i], rules), std::make_pair(true, i));
  for (std::size_t i = 0; i < files.others.size(); ++i)
    walked.emplace(SiteKey(files.others[i], rules), std::make_pair(false, i));
  std::unordered_set<std::string> folders;
  for (const std::string& folder : files.folders) folders.insert(SiteKey(folder, rules));
  const std::string description = SiteKey(site_.file, rules);
  std::unordered_set<std::string> named;  // SiteKeys of the walk's files the changes name
  std::vector<bool> gone_pages(files.pages.size()), gone_others(files.others.size());
  std::string target;
  for (const std::string& name : *report_->changed) {
    if (name.size() <= site_.root.size() || name.compare(0, site_.root.size(), site_.root) != 0)
      return doubt(name + " changed, outside the site's root");
    if (SiteKey(name, rules) == description) return doubt(name + " changed");
    const std::string key = SiteKey(name.substr(site_.root.size()), rules);
    if (folders.count(key) != 0) return doubt(name + ", a folder, changed");
    const FileStamp& now = stamps_.Of(name);
    if (now.kind == FileKind::kDirectory) return doubt(name + " is a folder now");
    if (now.kind != FileKind::kNone && now.kind != FileKind::kFile)
      return doubt(name + " is no plain file now");
    if (Sys().LinkTarget(name, &target)) return doubt(name + " is a link");
    auto found = walked.find(key);
    if (found == walked.end()) {
      // Gone again (an editor's file of the moment): nothing a build would have seen.
      if (now.kind == FileKind::kNone) continue;
      return doubt(name + " is new to the site");
    }
    if (named.insert(key).second) named_files_.push_back(name.substr(site_.root.size()));
    if (now.kind == FileKind::kNone)
      (found->second.first ? gone_pages : gone_others)[found->second.second] = true;
  }
  auto drop = [](std::vector<std::string>* list, const std::vector<bool>& gone) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (gone[i]) continue;
      if (kept != i) (*list)[kept] = std::move((*list)[i]);
      ++kept;
    }
    list->resize(kept);
  };
  drop(&files.pages, gone_pages);
  drop(&files.others, gone_others);
  files_ = std::move(files);
  old_ = std::move(recalled_.state);
  old_loaded_ = true;
  IndexOldState();
  // The outputs are as the last build left them: only the build writes there.
  now_same_.assign(old_.files.size() + old_.pages.size() + old_.assets.size(), 1);
  for (std::size_t id = 0; id < old_.files.size(); ++id) {
    const StateFile& file = old_.files[id];
    const std::string key = SiteKey(file.name, rules);
    if (file.stamp.kind != FileKind::kNone && named.count(key) == 0 && walked.count(key) != 0)
      continue;
    const FileStamp& now = stamps_.Of(file.name);
    if (now == file.stamp) continue;
    now_same_[id] = 0;
    now_other_.emplace(id, now);
  }
  return true;
}

// What this build leaves for the watch's next one, when all of it can be gone on from.
void SiteBuild::Remember() {
  BuildMemory& memory = *memory_;
  memory.valid = false;
  if (options_.shards != 1) {
    memory.why_not = "a shard is built";
  } else if (files_.links) {
    memory.why_not = "the site holds links";
  } else if (state_unwritten_) {
    memory.why_not = "the last build could not write its state";
  } else if (lock_after_.kind == FileKind::kNone) {
    memory.why_not = "the lock file has no stamp";
  } else {
    memory.why_not.clear();
  }
  if (!memory.why_not.empty()) return;
  // Racy pages need no walk: their flag runs them again, whatever the changes name.
  SiteState& state = state_kept_ ? old_ : new_;
  if (!Sys().StampOf(state_name_, &memory.state_file)) memory.state_file = FileStamp();
  memory.settings = settings_;
  memory.files = std::move(files_);
  memory.state = std::move(state);
  memory.lock = lock_after_;
  memory.valid = true;
}

// The names a file's directives include, from the state when the file is as it was scanned;
// `old_id` is the file's id in the old state (-1: none), or -2 when not known yet; `now` its
// stamp when taken already.
std::vector<std::string> SiteBuild::Directives(const std::string& name, std::int64_t old_id,
                                               const FileStamp* now) {
  if (old_id == -2) old_id = old_loaded_ ? old_.Find(name) : -1;
  const FileStamp& stamp = now != nullptr ? *now
                           : old_id >= 0  ? NowOf(static_cast<std::uint32_t>(old_id))
                                          : stamps_.Of(name);
  if (stamp.kind != FileKind::kFile) return {};
  std::vector<std::string> names;
  const bool known = ScannedAlike(old_id, stamp);
  if (known) {
    for (std::uint32_t id : old_.files[old_id].includes) names.push_back(old_.files[id].name);
  } else if (std::optional<std::vector<std::string>> read =
                 ahead_ ? ahead_->Take(name) : std::nullopt) {
    names = std::move(*read);
  } else {
    ReadAsBuilt reading(Sys(), site_.line_ends);
    names = DirectiveNames(reading, name);
  }
  bool racy = false;
  const std::uint32_t id = old_id >= 0 ? KeepOld(static_cast<std::uint32_t>(old_id), stamp, &racy)
                                       : Keep(name, stamp, &racy);
  std::vector<std::uint32_t> includes;
  includes.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    includes.push_back(known ? NewOf(old_.files[old_id].includes[i]) : new_.Intern(names[i]));
    if (named_.size() <= includes.back()) named_.resize(new_.files.size());
    named_[includes.back()] = true;
  }
  new_.files[id].scanned = !racy;
  new_.files[id].includes = std::move(includes);
  return names;
}

// Every file of the old state, and the outputs of its pages and assets, stamped on threads:
// with a state, what a build asks about is nearly all there, found by id.
void SiteBuild::StampOld() {
  const std::size_t files = old_.files.size(), pages = old_.pages.size();
  now_same_.assign(files + pages + old_.assets.size(), 0);
  std::mutex other;
  // From the folders' listings, one thread: the stamp cache is no thread's own.
  const bool listed = ByFolder();
  auto stamp_of = [&](const std::string& name, FileStamp* now) {
    if (!listed) return Sys().StampOf(name, now);
    *now = stamps_.Of(name);
    return true;
  };
  OnThreads(now_same_.size(), listed ? 1 : Workers(), 256, [&](std::size_t i) {
    FileStamp now;
    bool found = false;
    const FileStamp* recorded = nullptr;
    if (i < files) {
      recorded = &old_.files[i].stamp;
      found = stamp_of(old_.files[i].name, &now);
    } else if (i < files + pages) {
      recorded = &old_.pages[i - files].output;
      found = stamp_of(OldOutputOf(old_.pages[i - files].source), &now);
    } else {
      recorded = &old_.assets[i - files - pages].output;
      found = stamp_of(OldOutputOf(old_.assets[i - files - pages].source), &now);
    }
    if (!found) now = FileStamp();
    if (now == *recorded) {
      now_same_[i] = 1;
    } else {
      std::lock_guard<std::mutex> lock(other);
      now_other_.emplace(i, now);
    }
  });
}

// The site's files (walked meanwhile, ReadAndWalk), its pages' directives, what is published.
void SiteBuild::Classify() {
  // A build of every page starts its workers now: their start overlaps the stamps and the scan.
  if (!settings_same_) {
    std::size_t pages = 0;
    for (const std::string& page : files_.pages) pages += InShard(page) ? 1 : 0;
    pool_.Start(WorkersFor(pages, Workers()), OwnWorkerCommand());
  }
  for (const std::string& note : files_.notes) Note(note);
  const HostRules& rules = Sys().Rules();
  // Without a state, every page stamped on threads (no output is asked about: every page is
  // new); with one, StampOld took nearly all.
  std::vector<FileStamp> page_now;
  if (!old_loaded_ && !ByFolder()) {
    page_now.resize(files_.pages.size());
    OnThreads(page_now.size(), Workers(), 256, [&](std::size_t i) {
      if (!Sys().StampOf(RunName(files_.pages[i]), &page_now[i])) page_now[i] = FileStamp();
    });
  }
  // Every page's directives, in every shard alike, whatever is built.
  // Pages by the names their runs open them under: one record a file in the state.
  std::vector<std::int64_t> old_ids(files_.pages.size(), -1);
  // The pages that are read, on threads, ahead of the walk through them below.
  std::vector<std::string> unread;
  for (std::size_t i = 0; i < files_.pages.size(); ++i) {
    std::string run_name = RunName(files_.pages[i]);
    if (old_loaded_) old_ids[i] = old_.Find(run_name);
    const FileStamp& stamp = !page_now.empty() ? page_now[i]
                             : old_ids[i] >= 0  ? NowOf(static_cast<std::uint32_t>(old_ids[i]))
                                                : stamps_.Of(run_name);
    if (stamp.kind == FileKind::kFile && !ScannedAlike(old_ids[i], stamp))
      unread.push_back(std::move(run_name));
  }
  ahead_.emplace(std::move(unread), site_.line_ends, Workers());
  std::unordered_set<std::string>& included = included_;
  included = IncludedNames(files_.pages, rules, [&](const std::string& name, std::size_t page) {
    if (page == kNotAPage) return Directives(name, -2);
    return Directives(RunName(name), old_ids[page],
                      page_now.empty() ? nullptr : &page_now[page]);
  });
  ahead_.reset();
  // An include reached through a link is the file the link leads to as well.
  const std::string root = NormalPath(site_.root, rules);
  std::string real;
  for (std::size_t id = 0; id < named_.size(); ++id) {
    if (!named_[id] || !Sys().RealPath(new_.files[id].name, &real)) continue;
    real = NormalPath(real, rules);
    if (real.size() > root.size() &&
        SiteKey(real.substr(0, root.size()), rules) == SiteKey(root, rules)) {
      included.insert(SiteKey(real.substr(root.size()), rules));
    }
  }
  if (report_ != nullptr) report_->hidden = included;
  old_published_.assign(old_.files.size(), false);
  for (std::size_t i = 0; i < files_.pages.size(); ++i) {
    if (included.count(SiteKey(files_.pages[i], rules)) != 0) continue;
    if (old_ids[i] >= 0) old_published_[old_ids[i]] = true;
    if (!InShard(files_.pages[i])) continue;
    pages_.push_back(static_cast<std::uint32_t>(i));
    pages_old_.push_back(old_ids[i]);
  }
  for (const std::string& other : files_.others) {
    if (included.count(SiteKey(other, rules)) != 0) {
      if (!BrowserFetched(other)) continue;
      if (InShard(other))
        Note(other + " is included by pages, and published too: browsers fetch it");
    }
    if (std::int64_t old_id = old_loaded_ ? old_.Find(other) : -1; old_id >= 0)
      old_published_[old_id] = true;
    if (InShard(other)) assets_.push_back(other);
  }
}

// Whether a page or asset of this SiteKey is published, in any shard: what Classify chose.
bool SiteBuild::Published(const std::string& key) {
  if (!current_made_) {
    const HostRules& rules = Sys().Rules();
    for (const std::string& page : files_.pages) {
      std::string page_key = SiteKey(page, rules);
      if (included_.count(page_key) == 0) current_.insert(std::move(page_key));
    }
    for (const std::string& other : files_.others) {
      std::string other_key = SiteKey(other, rules);
      if (included_.count(other_key) == 0 || BrowserFetched(other))
        current_.insert(std::move(other_key));
    }
    current_made_ = true;
  }
  return current_.count(key) != 0;
}

// The id of `name` in the new state with the stamp it was used with; *racy when it may have
// changed unseen during this build, or when another page saw it with another stamp.
std::uint32_t SiteBuild::Keep(const std::string& name, const FileStamp& stamp, bool* racy) {
  const std::size_t before = new_.files.size();
  const std::uint32_t id = new_.Intern(name);
  return Stamped(id, new_.files.size() > before, stamp, racy);
}

// Keep for a file of the old state, found by its id there.
std::uint32_t SiteBuild::KeepOld(std::uint32_t old_id, const FileStamp& stamp, bool* racy) {
  const std::size_t before = new_.files.size();
  const std::uint32_t id = NewOf(old_id);
  return Stamped(id, new_.files.size() > before, stamp, racy);
}

// The stamp a file of the new state was used with; `fresh` when it was added just now.
std::uint32_t SiteBuild::Stamped(std::uint32_t id, bool fresh, const FileStamp& stamp, bool* racy) {
  StateFile& file = new_.files[id];
  if (fresh || file.stamp.kind == FileKind::kNone) {
    file.stamp = stamp;
  } else if (file.stamp != stamp) {
    *racy = true;
  }
  if (stamp.kind != FileKind::kNone && RacyStamp(stamp, start_ns_)) *racy = true;
  return id;
}

void SiteBuild::PlanPages() {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    const std::string& page = files_.pages[pages_[i]];
    const std::string run_name = RunName(page);
    const StatePage* record = OldPageOf(pages_old_[i]);
    std::string output = OutputOf(page);
    // A page with no record is built whatever its output is.
    const FileStamp& output_now =
        record != nullptr ? NowAt(old_.files.size() + (record - old_.pages.data()), record->output)
                          : FileStamp();
    Reason reason = WhyBuild(old_, record, settings_same_, output_now,
                             [&](std::uint32_t id) { return NowOf(id); });
    if (reason.why == Why::kUpToDate) {
      // The record goes on as it was, its files in the new table; the record itself is made
      // only when the state is written (SaveNewState).
      bool racy = false;
      KeepOld(record->source, old_.files[record->source].stamp, &racy);
      for (std::uint32_t id : record->opened) KeepOld(id, old_.files[id].stamp, &racy);
      for (std::uint32_t id : record->missing) NewOf(id);
      StatePage flags_only;
      flags_only.flags = record->flags;
      // Under --fail-on=warning a page's warnings count whether or not it is built again.
      if (options_.fail_from == 1 &&
          ((record->flags & kPagePredicted) == 0 || (record->flags & kPageWarned) != 0)) {
        PageJob known;
        known.page = run_name;
        known.out_file = output;
        Warnings(known, &flags_only);
      }
      plan_.push_back(static_cast<std::uint32_t>(kept_.size()));
      kept_.push_back({static_cast<std::uint32_t>(record - old_.pages.data()), flags_only.flags});
      ++up_to_date_;
      continue;
    }
    if (options_.explain) {
      out_.Put("zoknit-site: explain: " + EscapedText(run_name) + ": " +
               EscapedText(ExplainReason(reason)) + "\n");
    }
    PageJob job;
    job.page = run_name;
    job.out_file = output;
    job.line_ends = site_.line_ends;
    job.verbose = options_.verbose;
    plan_.push_back(kRun | static_cast<std::uint32_t>(jobs_.size()));
    jobs_.push_back(job);
  }
}

void SiteBuild::Progress(std::size_t done, std::size_t total, bool last) {
  if (!terminal_) return;
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char line[96];
  std::snprintf(line, sizeof line, "\r%zu of %zu pages built, %.1f s", done, total, seconds);
  out_.Put(line);
  if (last) out_.Put("\r                                                            \r");
  out_.Flush();
}

// The order the workers take the jobs in: a run of one output folder's pages, then a run of
// the next folder's, and round again, so that the workers write into different folders at
// once (a folder takes its new entries one at a time). The jobs' own order where the order
// of recording shows: -v prints each page's lines, --fail-on=warning reports its findings.
std::vector<std::size_t> SiteBuild::DispatchOrder() const {
  std::vector<std::size_t> order(jobs_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (options_.verbose || options_.fail_from == 1) return order;
  const HostRules& rules = Sys().Rules();
  std::vector<std::vector<std::size_t>> folders;
  std::unordered_map<std::string, std::size_t> folder_of;
  for (std::size_t i = 0; i < jobs_.size(); ++i) {
    auto found = folder_of.emplace(DirectoryPart(jobs_[i].out_file, rules), folders.size());
    if (found.second) folders.emplace_back();
    folders[found.first->second].push_back(i);
  }
  if (folders.size() < 2) return order;
  constexpr std::size_t kRun = 64;  // a worker's largest batch
  order.clear();
  for (std::size_t start = 0; order.size() < jobs_.size(); start += kRun) {
    for (const std::vector<std::size_t>& folder : folders) {
      for (std::size_t k = start; k < folder.size() && k < start + kRun; ++k) {
        order.push_back(folder[k]);
      }
    }
  }
  return order;
}

void SiteBuild::RunJobs() {
  SiteBoundary boundary;
  boundary.allowed.push_back(site_.root);
  for (const std::string& folder : site_.include_from) boundary.allowed.push_back(folder);
  const unsigned workers = Workers();
  const std::vector<std::size_t> order = DispatchOrder();
  std::vector<PageJob> dispatch;
  dispatch.reserve(jobs_.size());
  for (std::size_t i : order) dispatch.push_back(std::move(jobs_[i]));
  std::size_t done = 0;
  // Each outcome recorded as it comes, in the order given out: the few that come before their
  // turn wait, so that what is recorded is the same at any -j. The records go into the state
  // in the jobs' order, and the failures are looked into after the run, in that order too.
  std::map<std::size_t, PageOutcome> early;
  std::size_t next = 0;
  std::vector<StatePage> pages(jobs_.size());
  std::map<std::size_t, PageOutcome> failures;  // by the job's index
  const OutcomeTaker record = [&](std::size_t index, PageOutcome&& outcome) {
    Progress(++done, dispatch.size(), false);
    early.emplace(index, std::move(outcome));
    for (auto first = early.begin(); first != early.end() && first->first == next;
         first = early.begin()) {
      const std::size_t job = order[next];
      if (Record(dispatch[next++], first->second, &pages[job])) {
        failures.emplace(job, std::move(first->second));
      }
      early.erase(first);
    }
  };
  RunPagesTo(dispatch, boundary, workers, record, &pool_);
  if (!dispatch.empty()) Progress(dispatch.size(), dispatch.size(), true);
  for (std::size_t k = 0; k < order.size(); ++k) jobs_[order[k]] = std::move(dispatch[k]);
  for (const auto& [job, outcome] : failures) Gate(jobs_[job], outcome);
  built_pages_ = std::move(pages);
}

// A page's outcome into its record of the new state; true when its failures are to be
// looked into (Gate).
bool SiteBuild::Record(const PageJob& job, const PageOutcome& outcome, StatePage* record) {
  if (options_.verbose) {
    for (const std::string& line : outcome.console) out_.Put(EscapedText(line) + "\n");
  }
  stamps_.Forget(job.out_file);
  bool racy = false;
  StatePage& page = *record;
  page.source = Keep(
      job.page, outcome.opened.empty() ? stamps_.Of(job.page) : outcome.opened[0].stamp, &racy);
  for (const OpenedFile& opened : outcome.opened)
    page.opened.push_back(Keep(opened.name, opened.stamp, &racy));
  if (page.opened.empty()) page.opened.push_back(page.source);
  for (const std::string& missing : outcome.missing) page.missing.push_back(new_.Intern(missing));
  bool gate =
      outcome.failed || outcome.error_line || outcome.directive_left || !outcome.outside.empty();
  if (outcome.written) {
    page.output = outcome.output;
    if (report_ != nullptr)
      report_->rewritten.push_back(ForwardSlashes(job.page.substr(2), Sys().Rules()));
  } else {
    // A page that failed keeps its last output, which the build can still prove it wrote.
    if (const StatePage* old = OldPage(job.page)) page.output = old->output;
  }
  if (gate) {
    page.flags |= kPageFailed;
    ++failed_;
  } else {
    ++built_;
    if (options_.fail_from == 1) Warnings(job, &page);
  }
  if (racy) page.flags |= kPageRacy;
  return gate;
}

// The checker's prediction of zoknit's run for the page, its notes left out.
FinishedFindings SiteBuild::Predict(const PageJob& job) {
  Findings page_findings;
  ReadingAsBuilt(site_.line_ends, [&] {
    // The output's folder as the run would find it, so that no finding is about its absence.
    std::uint32_t code = 0;
    MakeParents(job.out_file, &code);
    std::vector<std::string> args = {"zoknit", job.page,
                                     "-o" + DirectoryPart(job.out_file, Sys().Rules())};
    try {
      PredictRun(args, page_findings, false, {}, /*in_site=*/true);
    } catch (const Exception&) {
      // The program's own path, which no page's run needs: nothing is predicted then.
    }
    ResetRun();
  });
  return page_findings.Finish();
}

// Adds the warnings and errors of a prediction to the build's findings; true when any.
bool SiteBuild::Report(const FinishedFindings& predicted) {
  bool any = false;
  for (const Finding& finding : predicted) {
    if (finding.severity == Severity::kNote) continue;
    any = true;
    Finding* added =
        findings_.Add(finding.id, finding.file, finding.line, finding.column, finding.message);
    if (added == nullptr) continue;
    for (const zoknit::Note& note : finding.notes) {
      AddNote(added, note.file, note.line, note.column, note.message);
    }
  }
  return any;
}

// The prediction of a page that was built well, for its warnings, remembered in its flags.
void SiteBuild::Warnings(const PageJob& job, StatePage* page) {
  page->flags = static_cast<std::uint8_t>(page->flags | kPagePredicted);
  page->flags = static_cast<std::uint8_t>(page->flags & ~kPageWarned);
  if (Report(Predict(job))) page->flags = static_cast<std::uint8_t>(page->flags | kPageWarned);
}

// An include refused as outside the site, at the directive that names it: in the page or in
// a file the page's run opened.
void SiteBuild::Outside(const PageJob& job, const PageOutcome& outcome, const std::string& name) {
  SiteError error{job.page, 0, 0, {}, "include-outside-site"};
  std::vector<std::string> files = {job.page};
  for (const OpenedFile& opened : outcome.opened) files.push_back(opened.name);
  ReadingAsBuilt(site_.line_ends, [&] {
    for (const std::string& file : files) {
      Findings ignored;
      for (const IncludeDirective& directive : ScanFile(file, true, ignored).directives) {
        if (directive.name != name || error.line != 0) continue;
        error.file = file;
        error.line = directive.line;
        error.column = directive.column;
      }
      if (error.line != 0) break;
    }
  });
  error.message = "the include " + Quoted(name) +
                  " lies outside the site's root: it is refused, and the page is not published";
  if (error.file != job.page) error.message += " (from the page " + job.page + ")";
  error.message += "; include-from in zoknit.toml names the folders a site may include from";
  Error(std::move(error));
}

// A page that failed, printed an error line or left a directive as text: the checker's
// prediction of zoknit's run for it says where and why.
void SiteBuild::Gate(const PageJob& job, const PageOutcome& outcome) {
  for (const std::string& name : outcome.outside) Outside(job, outcome, name);
  if (!outcome.outside.empty() && !outcome.error_line && !outcome.directive_left) return;
  FinishedFindings predicted = Predict(job);
  bool explained = false;
  for (const Finding& finding : predicted) {
    explained = explained || finding.severity == Severity::kError ||
                (outcome.directive_left && finding.severity == Severity::kWarning);
  }
  Report(predicted);
  if (explained) return;
  if (outcome.failed) {
    Error({job.page, 0, 0,
           "zoknit's run of this page fails: " + CodeText(static_cast<std::uint32_t>(outcome.code)),
           "page-failed"});
  } else if (outcome.error_line) {
    Error({job.page, 0, 0, "zoknit prints an error line for this page", "error-line"});
  } else {
    Error({job.page, 0, 0, "the written page still holds a directive as text", "directive-left"});
  }
}

void SiteBuild::CopyAssets() {
  for (const std::string& asset : assets_) {
    std::string output = OutputOf(asset);
    std::int64_t old_id = old_loaded_ ? old_.Find(asset) : -1;
    const FileStamp& source =
        old_id >= 0 ? NowOf(static_cast<std::uint32_t>(old_id)) : stamps_.Of(asset);
    auto found =
        old_id >= 0 ? old_assets_.find(static_cast<std::uint32_t>(old_id)) : old_assets_.end();
    const StateAsset* record = found == old_assets_.end() ? nullptr : &old_.assets[found->second];
    FileStamp recorded = old_id >= 0 ? old_.files[old_id].stamp : FileStamp();
    StateAsset kept;
    bool racy = false;
    const FileStamp& output_now =
        record != nullptr
            ? NowAt(old_.files.size() + old_.pages.size() + found->second, record->output)
            : FileStamp();  // copied whatever the output is
    if (!settings_same_ || CopyAgain(record, recorded, source, output_now)) {
      std::uint32_t code = 0;
      if (!MakeParents(output, &code) || !CopyOver(asset, output, &code)) {
        Error({asset, 0, 0, "can't be copied to " + output + ": " + CodeText(code), "copy-failed"});
        continue;
      }
      ++copied_;
      stamps_.Forget(output);
    } else {
      kept.output = record->output;
    }
    kept.source = Keep(asset, source, &racy);
    // A source that may have changed unseen gets no stamp: it is copied again next time.
    if (racy) new_.files[kept.source].stamp = FileStamp();
    if (kept.output.kind == FileKind::kNone) kept.output = stamps_.Of(output);
    new_.assets.push_back(kept);
  }
}

// The files a stopped build left beside outputs and the state: none is any build's now, as
// this one holds the lock.
void SiteBuild::RemoveLeftovers() {
  std::vector<std::string> folders = {site_.output, site_.state};
  for (const std::string& folder : files_.folders) folders.push_back(OutputOf(folder + "/"));
  // A listing costs little an entry: threads repay their start only on a large site.
  const bool large = files_.pages.size() + files_.others.size() > 16384;
  OnThreads(folders.size(), large ? Workers() : 1, 1, [&](std::size_t i) {
    std::vector<FolderEntry> entries;
    if (!Sys().ListFolder(folders[i], &entries)) return;
    for (const FolderEntry& entry : entries) {
      if (entry.kind == FileKind::kFile && !entry.is_link && IsBesideName(entry.name)) {
        Sys().RemoveFile(folders[i] + entry.name);
      }
    }
  });
}

// Outputs whose page or asset is gone, when they are still what the build wrote.
void SiteBuild::RemoveGone() {
  if (!old_loaded_ || old_.output != site_.output) return;
  const HostRules& rules = Sys().Rules();
  auto remove = [&](std::uint32_t source, const FileStamp& written) {
    // A source of the same name that is published now: its output stays.
    if (old_published_[source]) return;
    std::string name = old_.files[source].name;
    if (name.compare(0, 2, "./") == 0 || name.compare(0, 2, ".\\") == 0) name.erase(0, 2);
    if (Published(SiteKey(name, rules)) || !InShard(ForwardSlashes(name, rules))) return;
    std::string output = OutputOf(name);
    const FileStamp& now = stamps_.Of(output);
    if (now.kind == FileKind::kNone) return;
    if (now != written) {
      Note("kept " + output + ": its source is gone, and it was changed since the build wrote it");
      return;
    }
    if (Sys().RemoveFile(output)) {
      ++removed_;
      stamps_.Forget(output);
      RemoveEmptied(output);
    }
  };
  for (const StatePage& page : old_.pages) remove(page.source, page.output);
  for (const StateAsset& asset : old_.assets) remove(asset.source, asset.output);
}

// The folders of the output that a removal emptied, up to the output folder itself.
void SiteBuild::RemoveEmptied(std::string file) {
  const HostRules& rules = Sys().Rules();
  std::string root = NormalPath(site_.output, rules);
  for (;;) {
    std::string folder = DirectoryPart(file, rules);
    if (folder.size() <= root.size() || folder.compare(0, root.size(), root) != 0) return;
    if (!Sys().RemoveFolder(folder)) return;
    file = folder.substr(0, folder.size() - 1);
  }
}

// True when the new state's pages would be the old state's: every page kept, in its place,
// its flags and its files' ids as they were.
bool SiteBuild::KeptAsTheyWere() const {
  if (!built_pages_.empty() || kept_.size() != old_.pages.size()) return false;
  auto same_id = [&](std::uint32_t id) { return new_of_old_[id] == id; };
  for (std::size_t k = 0; k < kept_.size(); ++k) {
    const StatePage& page = old_.pages[k];
    if (kept_[k].record != k || kept_[k].flags != page.flags || !same_id(page.source) ||
        !std::all_of(page.opened.begin(), page.opened.end(), same_id) ||
        !std::all_of(page.missing.begin(), page.missing.end(), same_id)) {
      return false;
    }
  }
  return true;
}

// A build that changed nothing leaves the state file as it is.
void SiteBuild::SaveNewState() {
  if (old_loaded_ && KeptAsTheyWere() && SameStateButPages(new_, old_)) {
    state_kept_ = true;
    return;
  }
  // Every page run, in its order: the records as they came, with no second table.
  bool all_run = kept_.empty();
  for (std::size_t k = 0; all_run && k < plan_.size(); ++k) all_run = plan_[k] == (kRun | k);
  if (all_run) {
    new_.pages = std::move(built_pages_);
  } else {
    new_.pages.reserve(plan_.size());
    for (std::uint32_t planned : plan_) {
      if ((planned & kRun) != 0) {
        new_.pages.push_back(std::move(built_pages_[planned & ~kRun]));
        continue;
      }
      // The old state's last use: its records are taken, not copied.
      const KeptPage& kept = kept_[planned];
      StatePage page = std::move(old_.pages[kept.record]);
      page.flags = kept.flags;
      page.source = new_of_old_[page.source];
      for (std::uint32_t& id : page.opened) id = new_of_old_[id];
      for (std::uint32_t& id : page.missing) id = new_of_old_[id];
      new_.pages.push_back(std::move(page));
    }
  }
  std::uint32_t code = 0;
  if (!SaveState(state_name_, new_, &code)) {
    state_unwritten_ = true;
    Error({state_name_, 0, 0, "the state can't be written: " + CodeText(code), "state-unwritten"});
  }
}

// What a watch needs to know of this build, once it is done.
void SiteBuild::Tell(const FinishedFindings& findings) {
  for (auto hidden = report_->hidden.begin(); hidden != report_->hidden.end();) {
    hidden = Published(*hidden) ? report_->hidden.erase(hidden) : std::next(hidden);
  }
  report_->others_changed = copied_ != 0 || removed_ != 0;
  for (const Finding& f : findings) {
    if (f.severity != Severity::kNote)
      report_->failures.push_back({f.file, f.line, f.column, f.message});
  }
  for (const SiteError& e : errors_)
    report_->failures.push_back({e.file, e.line, e.column, e.message});
}

int SiteBuild::Run() {
  int status = 0;
  // What the last build of a watch left is this build's alone: a build that ends early
  // leaves nothing for the next.
  if (memory_ != nullptr) recalled_ = std::move(*memory_), memory_->valid = false;
  if (!Settle(&status)) return status;
  if (report_ != nullptr) {
    report_->described = true;
    report_->root = site_.root;
    report_->output = site_.output;
    report_->state = site_.state;
    report_->include_from = site_.include_from;
    if (report_->describe_only) return 0;
  }
  if (!Lock(&status)) return status;
  std::string why;
  partial_ = Recall(&why);
  if (!partial_) ReadAndWalk();
  if (options_.explain && report_ != nullptr && report_->changed != nullptr) {
    std::string text = "the site walked and stamped whole: " + why;
    if (partial_) {
      constexpr std::size_t kNamed = 8;  // named on the line; the others counted
      text = "the site not walked again, only what the changes name stamped:";
      if (named_files_.empty()) text += " nothing";
      for (std::size_t i = 0; i < named_files_.size() && i < kNamed; ++i)
        text += (i == 0 ? " " : ", ") + named_files_[i];
      if (named_files_.size() > kNamed)
        text += ", and " + Thousands(named_files_.size() - kNamed) + " more";
    }
    out_.Put("zoknit-site: explain: " + EscapedText(text) + "\n");
  }
  Classify();
  PlanPages();
  // A stopped build's leftovers: none since the watch's last build, which ran to its end and
  // after which no other build ran.
  if (!partial_) RemoveLeftovers();
  // Removals first: a page turned into a folder of its name, or back, needs the room.
  RemoveGone();
  RunJobs();
  CopyAssets();
  SaveNewState();
  const FinishedFindings findings = findings_.Finish();
  bool failed = failed_ != 0 || !errors_.empty() || findings.Status() == 2;
  PrintBuildFailures(out_, options_.format, findings, errors_, failed_ != 0 || !errors_.empty());
  if (report_ != nullptr) Tell(findings);
  if (!options_.quiet && options_.format != Format::kJson) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - started_)
                  .count();
    std::string summary;
    if (options_.clock) {
      std::time_t now = std::time(nullptr);
      char clock[16];
      if (std::strftime(clock, sizeof clock, "%H:%M:%S ", std::localtime(&now)) != 0)
        summary = clock;
    }
    summary += "built " + Thousands(built_ + failed_) + " of " + Thousands(pages_.size()) +
               " pages, " + Thousands(up_to_date_) + " up to date";
    if (failed_ != 0) summary += ", " + Thousands(failed_) + " failed";
    summary += ", removed " + Thousands(removed_) + ", copied " + Thousands(copied_) +
               " files in " + Thousands(static_cast<std::uint64_t>(ms)) + " ms\n";
    out_.Put(summary);
  }
  if (memory_ != nullptr) Remember();
  int worst = failed ? 2 : findings.Status();
  return worst >= options_.fail_from ? 1 : 0;
}

}  // namespace

int BuildSite(const SiteOptions& options, Output& out, BuildReport* report, BuildMemory* memory) {
  return SiteBuild(options, out, report, memory).Run();
}

}  // namespace zoknit
