#include "site/builder.h"

#include "site/site_build.h"

namespace zoknit {
namespace site_build {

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
  Aside walker([this] { files_ = WalkSite(site_); });
  ReadOldState();
  if (old_loaded_ && !ByFolder()) StampOld();
  walker.Join();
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
  OnThreads(now_same_.size(), listed ? 1 : Workers(), 128, [&](std::size_t i) {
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
  // A stopped build's leftovers, looked for while the pages are classified and planned (which
  // ask nothing of the output folder): none since the watch's last build, which ran to its
  // end and after which no other build ran.
  std::optional<Aside> leftovers;
  if (!partial_) leftovers.emplace([this, &sys = Sys()] { RemoveLeftovers(sys); });
  Classify();
  PlanPages();
  if (leftovers) leftovers->Join();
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

// The old and the new state's tables and the walk's lists, left to the process's end: freed
// one allocation at a time they cost about a twentieth of a no-op of 2,000 pages.
void SiteBuild::LeaveTables() {
  struct Tables {
    SiteState old_state, new_state;
    SiteFiles files;
  };
  static auto* const left = new std::vector<Tables>();
  left->push_back({std::move(old_), std::move(new_), std::move(files_)});
}

}  // namespace site_build

int BuildSite(const SiteOptions& options, Output& out, BuildReport* report, BuildMemory* memory) {
  site_build::SiteBuild build(options, out, report, memory);
  const int status = build.Run();
  // No watch: the process ends after this build, and frees its tables at once.
  if (report == nullptr && memory == nullptr) build.LeaveTables();
  return status;
}

}  // namespace zoknit
