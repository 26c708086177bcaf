#include "check/graph.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "check/error_line.h"
#include "check/file_keys.h"

namespace zoknit {

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when none does.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  std::size_t length = b < 0x80                 ? 1
                       : b >= 0xc2 && b <= 0xdf ? 2
                       : b >= 0xe0 && b <= 0xef ? 3
                       : b >= 0xf0 && b <= 0xf4 ? 4
                                                : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
  }
  // No overlong form, surrogate or code point past U+10FFFF.
  if (length == 3 && ((b == 0xe0 && byte(i + 1) < 0xa0) || (b == 0xed && byte(i + 1) >= 0xa0))) {
    return 0;
  }
  if (length == 4 && ((b == 0xf0 && byte(i + 1) < 0x90) || (b == 0xf4 && byte(i + 1) >= 0x90))) {
    return 0;
  }
  return length;
}

// A DOT string, quotes included. Graphviz reads UTF-8 and HTML entities in strings: a byte that
// is no part of UTF-8 becomes the entity of its Latin-1 character, and "&" an entity too, so
// that a name is never read as one; a control byte becomes its entity as well.
std::string DotString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t length = Utf8Length(text, i);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += text[i++];
    } else if (b == '&' || b < 0x20 || b == 0x7f || length == 0) {
      out += "&#" + std::to_string(b) + ";";
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out + "\"";
}

struct Node {
  std::string id;  // the file's first spelling, without "." steps, "/" between the steps
  bool page = false;
  bool fails = false;  // the run fails at this file
  std::string why;     // the failure, where no edge says it
};

struct Edge {
  std::string from, to;
  std::string outcome;  // empty: expanded
  bool operator<(const Edge& o) const {
    return std::tie(from, to, outcome) < std::tie(o.from, o.to, o.outcome);
  }
};

// The folders of a node's id, outermost first: "inc/sub/a.inc" => "inc/", "inc/sub/"; a name
// outside the current folder (with a root, or "..") has its whole folder as one.
std::vector<std::string> FolderPath(const std::string& id) {
  std::vector<std::string> folders;
  std::size_t last = id.rfind('/');
  if (last == std::string::npos) return folders;
  bool inside = id[0] != '/' && id.compare(0, 3, "../") != 0 && id.find(':') == std::string::npos;
  if (!inside) return {id.substr(0, last + 1)};
  for (std::size_t at = id.find('/'); at != std::string::npos; at = id.find('/', at + 1)) {
    folders.push_back(id.substr(0, at + 1));
  }
  return folders;
}

class Graph {
 public:
  Graph(std::string_view current, const HostRules& rules) : keys_(current, rules), rules_(rules) {}

  // The node of a name, made on its first spelling.
  Node& Of(const std::string& name) {
    // Pages share their includes: each name's node is looked up once.
    auto known = by_name_.find(name);
    if (known != by_name_.end()) return *known->second;
    const std::string& key = keys_.Of(name);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) {
      std::string id = ForwardSlashes(NormalPath(name, rules_), rules_);
      it = nodes_.emplace(key, Node{id, false, false, std::string()}).first;
    }
    by_name_.emplace(name, &it->second);
    return it->second;
  }
  void Add(const std::string& from, const std::string& to, std::string outcome) {
    edges_.insert({Of(from).id, Of(to).id, std::move(outcome)});
  }
  std::string Text() const;

 private:
  // A folder's nodes, by id, and the folders directly inside it.
  struct Folder {
    std::vector<const Node*> nodes;
    std::set<std::string> inside;
  };
  using Folders = std::map<std::string, Folder>;
  void Cluster(std::string& text, const std::string& folder, std::size_t level,
               const Folders& folders) const;
  static std::string NodeLine(const Node& node, std::size_t indent);

  FileKeys keys_;
  const HostRules& rules_;
  std::map<std::string, Node> nodes_;  // by the file's key
  std::unordered_map<std::string, Node*> by_name_;
  std::set<Edge> edges_;
};

std::string Graph::NodeLine(const Node& node, std::size_t indent) {
  std::string line(indent, ' ');
  std::string label = node.id.substr(node.id.rfind('/') + 1);
  line += DotString(node.id) + " [label=" + DotString(label);
  line += node.page ? ", shape=box, style=filled, fillcolor=\"#dde8f5\"" : ", shape=note";
  if (node.fails) line += ", style=dashed, color=red, fontcolor=red";
  if (!node.why.empty()) line += ", xlabel=" + DotString(node.why);
  return line + "];\n";
}

void Graph::Cluster(std::string& text, const std::string& folder, std::size_t level,
                    const Folders& folders) const {
  std::string indent(2 * level, ' ');
  std::size_t inner = level;
  if (!folder.empty()) {
    text += indent + "subgraph " + DotString("cluster_" + folder) + " {\n";
    text += indent + "  label=" + DotString(folder) + "; style=rounded; color=\"#999999\";\n";
    ++inner;
  }
  auto it = folders.find(folder);
  if (it != folders.end()) {
    for (const Node* node : it->second.nodes) text += NodeLine(*node, 2 * inner);
    for (const std::string& sub : it->second.inside) Cluster(text, sub, inner, folders);
  }
  if (!folder.empty()) text += indent + "}\n";
}

std::string Graph::Text() const {
  std::string text =
      "digraph \"zoknit\" {\n"
      "  graph [rankdir=LR, fontname=\"Helvetica\", fontsize=11];\n"
      "  node [fontname=\"Helvetica\", fontsize=10];\n"
      "  edge [fontname=\"Helvetica\", fontsize=9];\n";
  // The nodes in their innermost folder, sorted by id within it; "" holds the outermost.
  std::vector<const Node*> sorted;
  for (const auto& [key, node] : nodes_) sorted.push_back(&node);
  std::sort(sorted.begin(), sorted.end(),
            [](const Node* a, const Node* b) { return a->id < b->id; });
  Folders folders;
  for (const Node* node : sorted) {
    std::vector<std::string> path = FolderPath(node->id);
    folders[path.empty() ? std::string() : path.back()].nodes.push_back(node);
    for (std::size_t i = 0; i < path.size(); ++i) {
      folders[i == 0 ? std::string() : path[i - 1]].inside.insert(path[i]);
    }
  }
  Cluster(text, std::string(), 1, folders);
  for (const Edge& edge : edges_) {
    text += "  " + DotString(edge.from) + " -> " + DotString(edge.to);
    if (edge.outcome == "already expanded") {
      text += " [style=dashed, color=\"#888888\", fontcolor=\"#666666\", label=" +
              DotString(edge.outcome) + "]";
    } else if (!edge.outcome.empty()) {
      text += " [color=red, fontcolor=red, penwidth=2, label=" + DotString(edge.outcome) + "]";
    }
    text += ";\n";
  }
  return text + "}\n";
}

}  // namespace

std::string GraphText(const RunPrediction& run, std::string_view current, const HostRules& rules) {
  // The pages in the order of their names: the same site gives the same first spellings.
  // zoknit reads no page after the one its run fails at.
  std::vector<const PagePrediction*> pages;
  // Without a pattern, or an output folder, zoknit reads no page.
  if (run.usage || run.out_fails) return Graph(current, rules).Text();
  for (const PagePrediction& page : run.pages) {
    pages.push_back(&page);
    if (page.fails && !run.site) break;  // a site's build goes on
  }
  std::stable_sort(
      pages.begin(), pages.end(),
      [](const PagePrediction* a, const PagePrediction* b) { return a->in_file < b->in_file; });
  Graph graph(current, rules);
  for (const PagePrediction* page : pages) graph.Of(page->in_file).page = true;
  for (const PagePrediction* page : pages) {
    // The file open at each depth: stack[d - 1] at depth d.
    std::vector<const std::string*> stack;
    for (const Expansion& e : page->expansions) {
      stack.resize(e.depth - 1);
      if (!stack.empty()) graph.Add(*stack.back(), e.name, e.refused ? "already expanded" : "");
      stack.push_back(&e.name);
    }
    if (!page->fails || page->fails_writing) continue;
    std::string message = CodeText(page->code);
    Node& failed = graph.Of(page->failed_name);
    failed.fails = true;
    if (page->failed_depth >= 2 && page->failed_depth - 2 < stack.size()) {
      // An include that can't be opened: the edge from the file that names it says why.
      stack.resize(page->failed_depth - 1);
      graph.Add(*stack.back(), page->failed_name, message);
    } else {
      // A page that can't be opened, or a file that can't be read.
      failed.why = message;
    }
  }
  return graph.Text();
}

}  // namespace zoknit
