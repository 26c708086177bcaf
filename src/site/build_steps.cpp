#include "site/site_build.h"

namespace zoknit {
namespace site_build {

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
  {
    ReadAsBuilt reading(Sys(), site_.line_ends);
    ScopedPlatform use(&reading.Reads());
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
  }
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
  {
    ReadAsBuilt reading(Sys(), site_.line_ends);
    ScopedPlatform use(&reading.Reads());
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
  }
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
// this one holds the lock. `sys` is the build's platform, not Sys(): this runs beside steps
// that swap Sys() for a reading of their own.
void SiteBuild::RemoveLeftovers(Platform& sys) {
  std::vector<std::string> folders = {site_.output, site_.state};
  for (const std::string& folder : files_.folders)
    folders.push_back(NormalPath(site_.output + folder + "/", sys.Rules()));
  // A listing costs little an entry: threads repay their start only on a large site.
  const bool large = files_.pages.size() + files_.others.size() > 16384;
  OnThreads(folders.size(), large ? Workers() : 1, 1, [&](std::size_t i) {
    std::vector<FolderEntry> entries;
    if (!sys.ListFolder(folders[i], &entries)) return;
    for (const FolderEntry& entry : entries) {
      if (entry.kind == FileKind::kFile && !entry.is_link && IsBesideName(entry.name)) {
        sys.RemoveFile(folders[i] + entry.name);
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

}  // namespace site_build
}  // namespace zoknit
