#include "check/query.h"

#include "check/depfile.h"
#include "check/file_keys.h"
#include "check/output.h"
#include "platform/platform.h"

namespace zoknit {

std::vector<PageUse> PagesUsing(const RunPrediction& run, std::string_view file,
                                std::string_view current, const HostRules& rules) {
  FileKeys keys(current, rules);
  const std::string target = keys.Of(std::string(file));
  auto matches = [&](const std::string& name) { return keys.Of(name) == target; };
  std::vector<PageUse> uses;
  // Without a pattern, or an output folder, zoknit reads no page.
  if (run.usage || run.out_fails) return {};
  for (const PagePrediction& page : run.pages) {
    // The files open at each depth as the page's expansions go: stack[d - 1] at depth d.
    std::vector<const std::string*> stack;
    for (const Expansion& e : page.expansions) {
      stack.resize(e.depth - 1);
      stack.push_back(&e.name);
      if (!matches(e.name)) continue;
      PageUse& use = uses.emplace_back();
      use.page = page.in_file;
      for (const std::string* name : stack) use.chain.push_back(*name);
      break;
    }
    // zoknit reads no page after the one its run fails at; a site's build goes on.
    if (page.fails && !run.site) break;
  }
  return uses;
}

std::string PagesUsingText(const std::vector<PageUse>& uses, bool chains) {
  std::string text;
  for (const PageUse& use : uses) {
    if (!chains) {
      text += use.page;
    } else {
      for (std::size_t i = 0; i < use.chain.size(); ++i) {
        if (i != 0) text += " -> ";
        text += use.chain[i];
      }
    }
    text += '\n';
  }
  return text;
}

std::string PagesUsingJson(const std::vector<PageUse>& uses, std::string_view file) {
  std::string text = "{\"file\": " + JsonString(file) + ", \"pages\": [";
  for (std::size_t i = 0; i < uses.size(); ++i) {
    text += i != 0 ? ",\n  {" : "\n  {";
    text += "\"page\": " + JsonString(uses[i].page) + ", \"chain\": [";
    for (std::size_t j = 0; j < uses[i].chain.size(); ++j) {
      text += (j != 0 ? ", " : "") + JsonString(uses[i].chain[j]);
    }
    text += "]}";
  }
  text += uses.empty() ? "]}\n" : "\n]}\n";
  return text;
}

}  // namespace zoknit
