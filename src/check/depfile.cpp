#include "check/depfile.h"

namespace zoknit {

namespace {

// The finding of a rule's first name that no depfile carries; false when there is one.
bool CheckRule(std::string_view page, const std::vector<std::string_view>& names,
               const HostRules& host, Findings& findings) {
  for (std::string_view name : names) {
    std::size_t at = UncarriedByte(name, host);
    if (at == std::string_view::npos) continue;
    // A blank or a colon is refused only as the name's last byte.
    char c = name[at];
    std::string text =
        c == ' '   ? MessageOf(FindingId::kDepfileName, 1, {Quoted(name)})
        : c == ':' ? MessageOf(FindingId::kDepfileName, 2, {Quoted(name)})
                   : MessageOf(FindingId::kDepfileName, 0,
                               {Quoted(name), c == '\r'   ? std::string("a CR")
                                              : c == '\n' ? std::string("an LF")
                                                           : Quoted(std::string(1, c))});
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
    carried = CheckRule(page, all, depfile.Host(), findings) && carried;
    return true;
  });
  return carried;
}

bool CheckDepfileNames(const std::vector<DepfileRule>& rules, const HostRules& host,
                       Findings& findings) {
  bool carried = true;
  for (const DepfileRule& rule : rules) {
    std::vector<std::string_view> all = {rule.target};
    all.insert(all.end(), rule.prerequisites.begin(), rule.prerequisites.end());
    carried = CheckRule(rule.page, all, host, findings) && carried;
  }
  return carried;
}

}  // namespace zoknit
