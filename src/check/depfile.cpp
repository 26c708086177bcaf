#include "check/depfile.h"

namespace zoknit {

namespace {

// The finding of a rule's first name that no depfile carries; false when there is one.
bool CheckRule(std::string_view page, const std::vector<std::string_view>& names,
               Findings& findings) {
  for (std::string_view name : names) {
    std::size_t at = UncarriedByte(name);
    if (at == std::string_view::npos) continue;
    char c = name[at];
    std::string byte = c == '\r' ? "a CR" : c == '\n' ? "an LF" : Quoted(std::string(1, c));
    std::string text = "the depfile can't name " + Quoted(name) + ": make or ninja reads " +
                       byte + " otherwise there";
    Finding* f = page.empty()
                     ? findings.Add(FindingId::kDepfileName, text)
                     : findings.Add(FindingId::kDepfileName, std::string(page), 1, 1, text);
    AddNote(f, "--depfile writes nothing; rename the file");
    return false;
  }
  return true;
}

}  // namespace

void AddPredictedPage(const PagePrediction& page, DepfileBuilder& depfile) {
  if (!page.writes) return;
  depfile.Page(page.out_file, page.in_file);
  // The first expansion is the page itself. A refused file is one expanded before in this
  // page under a name equal by the host's rule, the same file: it adds no prerequisite.
  for (std::size_t i = 1; i < page.expansions.size(); ++i) {
    if (!page.expansions[i].refused) depfile.Opened(page.expansions[i].name);
  }
}

std::vector<DepfileRule> DepfileRules(const RunPrediction& run, std::string_view current,
                                      const HostRules& rules, const std::string& stamp) {
  DepfileBuilder builder(std::string(current), rules);
  if (!stamp.empty()) builder.Stamp(stamp);
  for (const PagePrediction& page : run.pages) AddPredictedPage(page, builder);
  return builder.Rules();
}

bool CheckDepfileNames(const DepfileBuilder& depfile, Findings& findings) {
  bool carried = true;
  depfile.ForEachRule([&](std::string_view target, std::string_view page,
                          const std::vector<std::string_view>& names) {
    std::vector<std::string_view> all = {target};
    all.insert(all.end(), names.begin(), names.end());
    carried = CheckRule(page, all, findings) && carried;
    return true;
  });
  return carried;
}

bool CheckDepfileNames(const std::vector<DepfileRule>& rules, Findings& findings) {
  bool carried = true;
  for (const DepfileRule& rule : rules) {
    std::vector<std::string_view> all = {rule.target};
    all.insert(all.end(), rule.prerequisites.begin(), rule.prerequisites.end());
    carried = CheckRule(rule.page, all, findings) && carried;
  }
  return carried;
}

}  // namespace zoknit
