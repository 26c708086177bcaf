#include "check/site.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "check/scan.h"
#include "errors.h"
#include "failure_code.h"
#include "host_rules.h"
#include "main.h"
#include "platform/forwarding_platform.h"
#include "settings.h"
#include "site/build.h"
#include "site/line_ends.h"
#include "site/page_run.h"

namespace zoknit {

namespace {

// The site's files as the build reads them: each open held to the site's boundary as the
// build holds it, a name outside refused before anything of it is read, and every name opened
// or refused kept, for the directive that names it.
class BoundaryWatch : public ForwardingPlatform {
 public:
  BoundaryWatch(Platform& target, const ResolvedBoundary& boundary)
      : ForwardingPlatform(target), boundary_(boundary) {}

  Handle OpenRead(const std::string& name) override {
    own_code_ = 0;
    if (!NamedInside(name, boundary_, target_.Rules())) return Refuse(name);
    Handle handle = target_.OpenRead(name);
    if (handle == kInvalidHandle) return handle;
    if (!OpenedInside(target_, name, handle, boundary_)) {
      target_.Close(handle);
      return Refuse(name);
    }
    if (std::find(opened_.begin(), opened_.end(), name) == opened_.end()) opened_.push_back(name);
    return handle;
  }
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override {
    own_code_ = 0;
    return target_.Read(handle, buffer, size, count);
  }
  bool Close(Handle handle) override {
    own_code_ = 0;
    return target_.Close(handle);
  }
  std::uint32_t LastError() override { return own_code_ != 0 ? own_code_ : target_.LastError(); }

  const std::vector<std::string>& Opened() const { return opened_; }
  const std::vector<std::string>& Outside() const { return outside_; }

 private:
  Handle Refuse(const std::string& name) {
    if (std::find(outside_.begin(), outside_.end(), name) == outside_.end())
      outside_.push_back(name);
    own_code_ = kAccessDenied;
    return kInvalidHandle;
  }

  const ResolvedBoundary& boundary_;
  std::vector<std::string> opened_;
  std::vector<std::string> outside_;
  std::uint32_t own_code_ = 0;
};

// A page's name as `zoknit ./FOLDER/PAGE` started in the root spells it, which the repeat guard
// counts; on Windows with backslashes, as a forward slash separates no folders there.
std::string RunName(const std::string& page, const HostRules& rules) {
  std::string name = "./" + page;
  if (rules.windows) std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Runs `run` with the site's files read as the build reads them: the CR LF copy for "any".
template <typename Run>
void AsBuilt(LineEnds line_ends, Platform& below, Run run) {
  ReadAsBuilt reading(below, line_ends);
  ScopedPlatform use(&reading.Reads());
  run();
}

// The findings of one page's prediction added to the site's, with their notes.
void Merge(const FinishedFindings& page, Findings& site) {
  for (const Finding& finding : page) {
    Finding* added = site.Add(finding.id, finding.file, finding.line, finding.column,
                              finding.message);
    if (added == nullptr) continue;
    for (const Note& note : finding.notes) {
      AddNote(added, note.file, note.line, note.column, note.message);
    }
  }
}

// The errors of a page that includes from outside the site's boundary, each at the first
// directive that names the include, in the page or in a file its run opened.
void OutsideFindings(const std::string& page, const BoundaryWatch& watch, LineEnds line_ends,
                     Findings& site) {
  std::vector<std::string> files = {page};
  files.insert(files.end(), watch.Opened().begin(), watch.Opened().end());
  for (const std::string& name : watch.Outside()) {
    std::string file = page;
    std::uint64_t line = 0, column = 0;
    AsBuilt(line_ends, Sys(), [&] {
      for (const std::string& scanned : files) {
        Findings ignored;
        for (const IncludeDirective& d : ScanFile(scanned, true, ignored).directives) {
          if (d.name != name || line != 0) continue;
          file = scanned;
          line = d.line;
          column = d.column;
        }
        if (line != 0) break;
      }
    });
    std::string message = "the include " + Quoted(name) +
                          " lies outside the site's root: it is refused, and the page is not "
                          "published";
    if (file != page) message += " (from the page " + page + ")";
    message += "; include-from in zoknit.toml names the folders a site may include from";
    // One finding a directive, the other pages that reach it named in its note.
    site.AddCause(FindingId::kIncludeOutsideSite,
                  file + ':' + std::to_string(line) + ':' + std::to_string(column), page, file,
                  line, column, message);
  }
}

}  // namespace

std::vector<std::string> BuiltPages(const SiteDescription& site, const SiteFiles& files) {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  std::vector<std::string> run_names;
  for (const std::string& page : files.pages) run_names.push_back(RunName(page, rules));
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> included =
      IncludedNames(run_names, rules, [&](const std::string& name) {
        std::vector<std::string> found;
        if (sys.GetFileKind(name) != FileKind::kFile) return found;
        AsBuilt(site.line_ends, sys, [&] {
          Findings ignored;
          for (IncludeDirective& d : ScanFile(name, true, ignored).directives)
            found.push_back(std::move(d.name));
        });
        names.insert(found.begin(), found.end());
        return found;
      });
  // An include named through a link is the page the link leads to, too.
  const std::string root = NormalPath(site.root, rules);
  const std::string root_key = SiteKey(root, rules);
  for (const std::string& name : names) {
    std::string real;
    if (!sys.RealPath(name, &real)) continue;
    real = NormalPath(real, rules);
    if (real.size() > root.size() && SiteKey(real.substr(0, root.size()), rules) == root_key)
      included.insert(SiteKey(real.substr(root.size()), rules));
  }
  std::vector<std::string> pages;
  for (const std::string& page : files.pages) {
    if (included.count(SiteKey(page, rules)) == 0) pages.push_back(page);
  }
  return pages;
}

RunPrediction PredictSite(const SiteDescription& site, const std::vector<std::string>& pages,
                          const SiteCheck& check, Findings& findings,
                          std::set<FindingId>* silenced_errors) {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  SiteBoundary allowed;
  allowed.allowed.push_back(site.root);
  allowed.allowed.insert(allowed.allowed.end(), site.include_from.begin(),
                         site.include_from.end());
  const ResolvedBoundary boundary = ResolveBoundary(allowed);
  RunPrediction run;
  run.site = true;
  run.verbose = check.verbose;
  run.in_path = site.root;
  run.out_path = site.output;
  run.creates_out = !sys.DirExists(site.output);
  std::unordered_set<std::string> include_names;  // by SameNameKey, each once in the site
  std::size_t silenced = 0, written = 0, failed = 0;
  for (const std::string& page : pages) {
    const std::string run_name = RunName(page, rules);
    std::vector<std::string> args = {
        "zoknit", run_name, "-o" + DirectoryPart(NormalPath(site.output + page, rules), rules)};
    if (check.verbose) args.push_back("-v");
    Findings page_findings;
    for (FindingId id : check.ignored) page_findings.Ignore(id);
    BoundaryWatch watch(sys, boundary);
    RunPrediction one;
    AsBuilt(site.line_ends, watch, [&] {
      try {
        one = PredictRun(args, page_findings, true, {}, /*in_site=*/true);
      } catch (const Exception&) {
        // The program's own path, which no page of a site needs: nothing is predicted then.
      }
      ResetRun();
    });
    if (!watch.Outside().empty()) {
      OutsideFindings(run_name, watch, site.line_ends, findings);
    } else {
      const FinishedFindings finished = page_findings.Finish();
      Merge(finished, findings);
      silenced += finished.Silenced();
      const std::set<FindingId>& errors = finished.SilencedErrors();
      silenced_errors->insert(errors.begin(), errors.end());
    }
    for (PagePrediction& predicted : one.pages) {
      for (const Expansion& expansion : predicted.expansions) {
        if (expansion.depth > 1) include_names.insert(SameNameKey(expansion.name, rules));
      }
      if (!watch.Outside().empty()) {
        predicted.fails = true;
        predicted.writes = false;
      }
      written += predicted.writes ? 1 : 0;
      failed += predicted.fails ? 1 : 0;
      run.fails = run.fails || predicted.fails;
      if (check.page_done) check.page_done(predicted);
      if (!check.keep_expansions && !check.verbose)
        std::vector<Expansion>().swap(predicted.expansions);
      run.pages.push_back(std::move(predicted));
    }
  }
  run.includes = include_names.size();
  std::string text = "zoknit-site build reads " + std::to_string(run.pages.size()) +
                     (run.pages.size() == 1 ? " page" : " pages") + " with " +
                     std::to_string(run.includes) +
                     (run.includes == 1 ? " include file" : " include files") + " and writes " +
                     std::to_string(written) + (written == 1 ? " page" : " pages");
  if (failed != 0) text += "; " + std::to_string(failed) + " failed (status 1)";
  if (silenced != 0) text += "; " + std::to_string(silenced) + " silenced by comments";
  Finding* note = findings.AddRunNote(text);
  AddNote(note, "the pages are read from " + Quoted(site.root));
  AddNote(note, "they are written into " + Quoted(site.output) +
                    (run.creates_out ? ", which zoknit-site creates" : ""));
  return run;
}

}  // namespace zoknit
