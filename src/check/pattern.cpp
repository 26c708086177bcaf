/*
 * Runs the pattern's search and turns its outcome into findings that say which pattern to write
 * instead. PredictRun calls SearchPattern once the output folder is settled, since the result
 * depends on whether the run creates it; a search without entries goes to NoMatch and ends the
 * run, otherwise BarePattern may follow. IncludedPages comes after the last page, when it is known
 * which files were included, and gets its advice from PatternWithout. Nothing is kept between
 * calls.
 */
#include "check/pattern.h"

#include <algorithm>

#include "batch.h"
#include "check/error_line.h"
#include "failure_code.h"
#include "host_rules.h"
#include "platform/platform.h"

namespace zoknit {

std::string PatternName(const RunSettings& settings) {
  return NamePart(settings.pattern, Sys().Rules());
}

std::string HerePattern(const RunSettings& settings) {
  const HostRules& rules = Sys().Rules();
  std::string name = PatternName(settings);
  if (rules.windows) std::replace(name.begin(), name.end(), '/', '\\');
  return DirectoryPart(name, rules).empty() ? std::string(".") + rules.separator + name : name;
}

bool SearchPattern(const RunSettings& settings, const RunPrediction& run,
                   std::vector<std::string>* entries, std::uint32_t* code,
                   std::string* out_entry) {
  Platform& sys = Sys();
  std::string entry;
  Handle search = sys.FindFirst(settings.pattern, &entry);
  if (search == kInvalidHandle) {
    *code = sys.LastError();
  } else {
    // FindFirst has already delivered the first entry, so it is stored before FindNext overwrites
    // it.
    do {
      entries->push_back(entry);
    } while (sys.FindNext(search, &entry));
    sys.FindClose(search);
  }
  // The code is set above only when the search fails but read here in either case, so the caller
  // must start it at another value, as PredictRun does with 0. Where the pattern's folder is
  // missing, the output folder can't lie in it.
  if (run.creates_out && *code != kPathNotFound) {
    // Without its final separator "site/out/" splits into the parent "site/" and the name "out".
    std::string folder = settings.out_path.substr(0, settings.out_path.size() - 1);
    std::string name = NamePart(folder, sys.Rules());
    std::string parent = DirectoryPart(folder, sys.Rules());
    if (parent.empty()) parent = std::string(".") + sys.Rules().separator;
    // The same guard as for a page and its output file: the same name, or the same folder.
    if (IsInputFile(parent, settings.in_path) && MatchesPattern(PatternName(settings), name)) {
      // The entries must already be in SearchOrderLess order, or the folder would land at the
      // wrong place among the pages.
      auto at = std::lower_bound(entries->begin(), entries->end(), name, SearchOrderLess);
      entries->insert(at, name);
      *out_entry = name;
    }
  }
  // This can be true with a failure code set: the search found nothing, but the folder to be made
  // matches.
  return !entries->empty();
}

void NoMatch(const RunSettings& settings, std::uint32_t code, Findings& findings) {
  Platform& sys = Sys();
  const std::string& in_path = settings.in_path;
  const std::string pattern = PatternName(settings);
  std::string text;
  FindingId id = FindingId::kNoMatch;
  if (code == kPathNotFound) {
    id = FindingId::kInputFolderMissing;
    text = sys.DirExists(in_path) ? "the pattern " + Quoted(pattern) + " names a folder "
                                    "that does not exist in " + Quoted(in_path)
                                  : "the folder " + Quoted(in_path) + " of the pattern does not "
                                    "exist";
  } else {
    text = "the pattern " + Quoted(pattern) + " matches nothing in " + Quoted(in_path) +
           (code == kFileNotFound ? "" : " (" + CodeText(static_cast<std::int32_t>(code)) + ")");
  }
  Finding* f = findings.Add(id, text);
  if (settings.bare) {
    std::string why = "that is the program's folder, where zoknit looks for a pattern without a "
                      "folder";
    if (sys.Rules().windows && pattern.find('/') != std::string::npos) {
      why += " (on Windows a forward slash separates no folders for zoknit)";
    }
    AddNote(f, why);
    // The advice is given only after a search shows that it matches; one entry is enough.
    std::string here = HerePattern(settings);
    std::string name;
    Handle search = sys.FindFirst(here, &name);
    if (search != kInvalidHandle) {
      sys.FindClose(search);
      AddNote(f, Quoted(here) + " matches in the current folder: write that");
    }
  }
  AddNote(f, "zoknit fails with \"Win32 Error\" (status 1)");
}

std::string PatternWithout(const RunSettings& settings, const std::vector<std::string>& pages,
                           const std::vector<std::string>& others) {
  // The pages must not be empty. Both ends start as the whole first name and shrink with each
  // further one: "p1.htm" and "p2.htm" leave "p" and ".htm".
  std::string prefix = pages.front();
  std::string suffix = pages.front();
  for (const std::string& name : pages) {
    std::size_t p = 0;
    while (p < prefix.size() && p < name.size() && prefix[p] == name[p]) ++p;
    prefix.resize(p);
    std::size_t q = 0;
    while (q < suffix.size() && q < name.size() &&
           suffix[suffix.size() - 1 - q] == name[name.size() - 1 - q]) {
      ++q;
    }
    suffix.erase(0, suffix.size() - q);
  }
  // Cut at dots, so that a single page gives "index*" and "*.html" rather than its name.
  if (std::size_t dot = prefix.rfind('.'); dot != std::string::npos) prefix.resize(dot);
  if (std::size_t dot = suffix.find('.'); dot != std::string::npos) suffix.erase(0, dot);
  // The loosest forms come first. With "x.htm" to leave out, "*.htm" fails and "p*" is taken; with
  // "p.inc" as well, only "p*.htm" is left. The pages are tested too, since prefix and suffix may
  // overlap: "a.b.htm" alone gives "a.b*.b.htm", which doesn't match it.
  for (const std::string& candidate : {"*" + suffix, prefix + "*", prefix + "*" + suffix}) {
    auto matches = [&](const std::string& name) { return MatchesPattern(candidate, name); };
    if (std::all_of(pages.begin(), pages.end(), matches) &&
        std::none_of(others.begin(), others.end(), matches)) {
      return std::string(DirectoryPart(settings.pattern, Sys().Rules())) + candidate;
    }
  }
  return std::string();
}

void IncludedPages(const RunSettings& settings, const RunPrediction& run,
                   const std::function<bool(const std::string&)>& included_by_other,
                   Findings& findings) {
  const HostRules& rules = Sys().Rules();
  // Most runs have none: the names of a large run are gathered only when there is one.
  if (std::none_of(run.pages.begin(), run.pages.end(), [&](const PagePrediction& page) {
        return page.writes && included_by_other(page.in_file);
      })) {
    return;
  }
  std::vector<std::string> pages;
  std::vector<std::string> included;
  for (const PagePrediction& page : run.pages) {
    // A page that isn't written neither counts as an include here nor has to be matched by the
    // suggested pattern.
    if (!page.writes) continue;
    std::string name(NamePart(page.in_file, rules));
    (included_by_other(page.in_file) ? included : pages).push_back(name);
  }
  if (included.empty()) return;
  std::string list;
  for (std::size_t i = 0; i < included.size() && i < 3; ++i) {
    list += (i ? ", " : "") + Quoted(included[i]);
  }
  if (included.size() > 3) list += ", ...";
  const char* them = included.size() == 1 ? "it" : "them";
  Finding* f = findings.Add(
      FindingId::kIncludeIsPage,
      "the pattern " + Quoted(settings.pattern) + " also matches " +
          std::to_string(included.size()) +
          (included.size() == 1 ? " file that pages include (" : " files that pages include (") +
          list + ")");
  AddNote(f, std::string("zoknit writes ") + (included.size() == 1 ? "it" : "each") +
                 " as a page of its own too");
  // When every written page is also an include, no name is left to build a pattern from, and
  // PatternWithout can't take an empty list.
  std::string pattern = pages.empty() ? std::string() : PatternWithout(settings, pages, included);
  if (!pattern.empty()) {
    AddNote(f, Quoted(pattern) + " leaves " + them + " out");
  } else {
    // "menu.htm" gives "menu.inc"; a name without a dot is kept whole and gets ".inc" added.
    AddNote(f, std::string("no pattern leaves ") + them + " out, so give includes a name of "
               "their own, such as " +
               Quoted(included.front().substr(0, included.front().rfind('.')) + ".inc"));
  }
}

void BarePattern(const RunSettings& settings, Findings& findings) {
  const std::string pattern = PatternName(settings);
  Finding* f = findings.Add(FindingId::kBarePattern,
                            "zoknit looks for " + Quoted(pattern) + " in the program's "
                            "folder " + Quoted(settings.in_path) + ", not in the current folder");
  if (Sys().Rules().windows && pattern.find('/') != std::string::npos) {
    AddNote(f, "on Windows a forward slash separates no folders for zoknit");
  }
  AddNote(f, "write " + HerePattern(settings) + " for the current folder");
}

}  // namespace zoknit
