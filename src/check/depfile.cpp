#include "check/depfile.h"

namespace zoknit {

std::vector<DepfileRule> DepfileRules(const RunPrediction& run, std::string_view current,
                                      const HostRules& rules, const std::string& stamp) {
  DepfileBuilder builder(std::string(current), rules);
  for (const PagePrediction& page : run.pages) {
    if (!page.writes) continue;
    builder.Page(page.out_file, page.in_file);
    // A refused file is one expanded before in this page under a name equal by the host's
    // rule, the same file: it adds no prerequisite.
    for (const Expansion& expansion : page.expansions) {
      if (!expansion.refused) builder.Opened(expansion.name);
    }
  }
  std::vector<DepfileRule>& pages = builder.Rules();
  if (stamp.empty()) return std::move(pages);
  std::vector<DepfileRule> all;
  all.push_back({WholeName(stamp, current, rules), DepfilePrerequisites(pages), std::string()});
  all.insert(all.end(), pages.begin(), pages.end());
  return all;
}

bool CheckDepfileNames(const std::vector<DepfileRule>& rules, Findings& findings) {
  bool carried = true;
  for (const DepfileRule& rule : rules) {
    std::vector<const std::string*> names = {&rule.target};
    for (const std::string& name : rule.prerequisites) names.push_back(&name);
    for (const std::string* name : names) {
      std::size_t at = UncarriedByte(*name);
      if (at == std::string::npos) continue;
      carried = false;
      char c = (*name)[at];
      std::string byte = c == '\r' ? "a CR" : c == '\n' ? "an LF" : Quoted(std::string(1, c));
      std::string text = "the depfile can't name " + Quoted(*name) + ": make or ninja reads " +
                         byte + " otherwise there";
      Finding* f = rule.page.empty() ? findings.Add(FindingId::kDepfileName, text)
                                     : findings.Add(FindingId::kDepfileName, rule.page, 1, 1, text);
      AddNote(f, "--depfile writes nothing; rename the file");
      break;
    }
  }
  return carried;
}

}  // namespace zoknit
