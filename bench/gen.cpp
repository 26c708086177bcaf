// Writes the benchmark sites: deterministic (fixed seeds), CR LF text, include names relative to
// the site folder. For every site it also writes the expected expanded pages and a manifest that
// tells the floor program which files to open, in which order, how far each enclosing file has
// been read when a nested one is opened, and how many bytes each output page has.
//
// Usage: bench_gen ROOT [--scale F] [--only NAME[,NAME...]]
//   ROOT/sites/NAME/       the site (pages *.htm, includes under inc/)
//   ROOT/expected/NAME/    the expanded pages as zoknit must write them
//   ROOT/manifest/NAME.txt the floor's manifest
// A site whose stamp (generator version, scale) is current is not written again.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kVersion = "zoknit-bench-sites 3";
constexpr const char* kOpening = "<!--#include file=\"";

// splitmix64: small, fast, and the same sequence everywhere.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  bool Chance(int percent) { return Range(1, 100) <= percent; }
};

// One source line: plain text, or text + directive + text. The directive is written as
// opening, name, closing quote, junk (what stands before "-->"), "-->".
struct Line {
  std::string before;
  int inc = -1;  // index of the included file in Site::files, -1 for a plain line
  std::string junk;
  std::string after;
};

struct SrcFile {
  std::string name;  // the include name as written, or the page's file name
  std::vector<Line> lines;
};

struct Site {
  std::string name;
  std::vector<SrcFile> files;
  std::vector<int> pages;  // indices of root files, in the order zoknit meets them (sorted names)
  int Add(std::string name) {
    files.push_back(SrcFile{std::move(name), {}});
    return static_cast<int>(files.size()) - 1;
  }
};

const char* const kWords[] = {
    "the",     "site",    "page",   "news",     "update",  "release", "notes",    "about",  "contact",
    "product", "service", "help",   "support",  "archive", "summer",  "winter",   "report", "index",
    "table",   "data",    "value",  "server",   "include", "header",  "footer",   "menu",   "link",
    "image",   "caf\xC3\xA9", "na\xC3\xAFve", "\xE2\x80\x93", "2024", "42", "&amp;", "&nbsp;", "a",
    "of",      "and",     "for",    "with",     "from",    "into",    "across",   "under",  "river",
    "city",    "market",  "school", "library",  "station", "garden",  "festival", "museum", "bridge"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

void Words(Rng& r, std::string& s, int bytes) {
  size_t end = s.size() + static_cast<size_t>(bytes);
  bool first = true;
  while (s.size() < end) {
    if (!first) s += ' ';
    first = false;
    s += kWords[r.Range(0, kWordCount - 1)];
  }
}

// A line of HTML-like text of about `bytes` bytes (never a CR, never byte 26, never the opening).
std::string TextLine(Rng& r, int bytes) {
  static const char* const kTags[] = {"p", "li", "td", "span", "div", "h2", "a", "em"};
  std::string s(static_cast<size_t>(r.Range(0, 4) * 2), ' ');
  if (bytes < 12) {
    Words(r, s, bytes);
    return s;
  }
  const char* tag = kTags[r.Range(0, 7)];
  s += '<';
  s += tag;
  if (r.Chance(30)) s += " class=\"c" + std::to_string(r.Range(1, 99)) + "\"";
  s += '>';
  Words(r, s, bytes - 10);
  // Now and then a lone LF, which is part of the line, or a tab.
  if (r.Chance(1)) s += '\n';
  if (r.Chance(3)) s += '\t';
  s += "</";
  s += tag;
  s += '>';
  return s;
}

// Typical HTML line lengths, with a rare long one.
int LineLength(Rng& r) {
  int p = r.Range(1, 1000);
  if (p <= 100) return 0;
  if (p <= 990) return r.Range(8, 120);
  return r.Range(500, 3000);
}

void AddText(Site& site, int file, Rng& r, int bytes) {
  int done = 0;
  while (done < bytes) {
    int n = LineLength(r);
    Line l;
    l.before = n == 0 ? std::string() : TextLine(r, n);
    done += static_cast<int>(l.before.size()) + 2;
    site.files[file].lines.push_back(std::move(l));
  }
}

// A directive line, in one of the forms a site really holds.
void AddInclude(Site& site, int file, Rng& r, int inc) {
  Line l;
  l.inc = inc;
  int form = r.Range(1, 100);
  if (form <= 55) {
    // alone on its line
  } else if (form <= 75) {
    l.before = std::string(static_cast<size_t>(r.Range(1, 4) * 2), ' ');
  } else if (form <= 85) {
    l.before = "<td>";
    l.after = "</td>";
  } else if (form <= 92) {
    l.junk = " ";
    l.after = " <!-- end of " + site.files[inc].name + " -->";
  } else if (form <= 96) {
    l.before = "<div class=\"x\">";
    l.after = "</div><!--#include virtual=\"/not/a/file.inc\"-->";
  } else {
    // A second directive on the line: ordinary text, never opened.
    l.before = "<tr><td>";
    l.after = std::string("</td><td>") + kOpening + "inc/never-opened.inc\"--></td></tr>";
  }
  site.files[file].lines.push_back(std::move(l));
}

// File bytes as written, and for every directive line the offset of its CR.
std::string Bytes(const Site& site, const SrcFile& f, std::vector<size_t>* crs) {
  std::string out;
  for (const Line& l : f.lines) {
    out += l.before;
    if (l.inc >= 0) {
      out += kOpening;
      out += site.files[l.inc].name;
      out += '"';
      out += l.junk;
      out += "-->";
      out += l.after;
      if (crs) crs->push_back(out.size());
    }
    out += "\r\n";
  }
  return out;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The expansion of one page, computed from the model (not by parsing), and the floor's events.
struct Expander {
  const Site& site;
  const std::vector<std::vector<size_t>>& crs;
  std::string out;
  std::string manifest;
  std::unordered_set<std::string> visited;

  void Line(const std::string& s) {
    out += s;
    out += "\r\n";
  }

  void File(int idx) {
    const SrcFile& f = site.files[idx];
    if (!visited.insert(Lower(f.name)).second) {
      manifest += "Z\n";  // opened, refused by the guard, closed unread
      return;
    }
    size_t d = 0;
    for (const ::Line& l : f.lines) {
      if (l.inc < 0) {
        Line(l.before);
        continue;
      }
      Line(l.before);
      // When the directive's line is in hand, the reader has fetched the byte after its CR.
      manifest += "O " + std::to_string(crs[idx][d++] + 2) + " " + site.files[l.inc].name + "\n";
      File(l.inc);
      Line(l.after);
    }
    manifest += "C\n";
  }
};

bool MakeDirs(const std::string& path) {
  std::string p;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!p.empty() && mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) p += path[i];
  }
  return true;
}

void Die(const std::string& what) {
  std::fprintf(stderr, "bench_gen: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Die(path);
  if (std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) Die(path);
}

std::string ReadSmall(const std::string& path) {
  std::string s;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

std::string Num(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

int Scaled(int n, double scale) { return std::max(1, static_cast<int>(n * scale + 0.5)); }

// typical: pages of about 8 KB expanded, 5 includes each, includes nested 2 deep.
Site Typical(double scale) {
  Site s{"typical", {}, {}};
  Rng r(0x7E51CA1ull);
  auto group = [&](const char* stem, int variants, int bytes, int nestedVariants, const char* nestedStem,
                   int nestedBytes) {
    std::vector<int> nested;
    for (int i = 0; i < nestedVariants; ++i) {
      int f = s.Add(std::string("inc/") + nestedStem + "-" + std::to_string(i) + ".inc");
      AddText(s, f, r, nestedBytes);
      nested.push_back(f);
    }
    std::vector<int> out;
    for (int i = 0; i < variants; ++i) {
      int f = s.Add(std::string("inc/") + stem + "-" + std::to_string(i) + ".inc");
      AddText(s, f, r, bytes / 2);
      if (!nested.empty()) AddInclude(s, f, r, nested[static_cast<size_t>(i) % nested.size()]);
      AddText(s, f, r, bytes / 2);
      out.push_back(f);
    }
    return out;
  };
  auto head = group("head", 4, 500, 4, "meta", 300);
  auto nav = group("nav", 10, 700, 10, "menu", 400);
  auto side = group("sidebar", 20, 400, 0, "", 0);
  auto foot = group("footer", 2, 300, 1, "copyright", 120);
  auto ads = group("Promo", 5, 200, 0, "", 0);
  int pages = Scaled(2000, scale);
  for (int p = 0; p < pages; ++p) {
    int f = s.Add("page" + Num(p + 1, 5) + ".htm");
    s.pages.push_back(f);
    s.files[f].lines.push_back(Line{"<!DOCTYPE html>", -1, "", ""});
    s.files[f].lines.push_back(Line{"<html>", -1, "", ""});
    AddInclude(s, f, r, head[static_cast<size_t>(r.Range(0, 3))]);
    AddInclude(s, f, r, nav[static_cast<size_t>(r.Range(0, 9))]);
    AddText(s, f, r, r.Range(1000, 2000));
    AddInclude(s, f, r, side[static_cast<size_t>(r.Range(0, 19))]);
    AddText(s, f, r, r.Range(1000, 2000));
    AddInclude(s, f, r, ads[static_cast<size_t>(r.Range(0, 4))]);
    AddText(s, f, r, r.Range(200, 600));
    AddInclude(s, f, r, foot[static_cast<size_t>(r.Range(0, 1))]);
    s.files[f].lines.push_back(Line{"</html>", -1, "", ""});
  }
  return s;
}

// large: pages of about 5 MB expanded, about 40 includes each (a few shared, most of them the
// page's own), some very long lines.
Site Large(double scale) {
  Site s{"large", {}, {}};
  Rng r(0x1A46Eull);
  std::vector<int> shared;
  for (int i = 0; i < 8; ++i) {
    int f = s.Add("inc/shared-" + std::to_string(i) + ".inc");
    AddText(s, f, r, 20000);
    shared.push_back(f);
  }
  int pages = Scaled(20, scale);
  for (int p = 0; p < pages; ++p) {
    int page = s.Add("big" + Num(p + 1, 3) + ".htm");
    s.pages.push_back(page);
    for (int k = 0; k < 40; ++k) {
      AddText(s, page, r, Scaled(r.Range(40000, 80000), scale));
      if (k % 5 == 0) {
        AddInclude(s, page, r, shared[static_cast<size_t>(r.Range(0, 7))]);
        continue;
      }
      int f = s.Add("inc/big" + Num(p + 1, 3) + "-part" + Num(k, 2) + ".inc");
      AddText(s, f, r, Scaled(r.Range(30000, 100000), scale) / 2);
      if (k % 7 == 0) {
        // a long line: minified script or inline data
        Line l;
        std::string& t = l.before;
        t = "<script>var d=[";
        int n = Scaled(r.Range(20000, 200000), scale);
        while (static_cast<int>(t.size()) < n) t += std::to_string(r.Range(0, 99999)) + ",";
        t += "0];</script>";
        s.files[f].lines.push_back(std::move(l));
      }
      AddText(s, f, r, Scaled(r.Range(30000, 100000), scale) / 2);
      AddInclude(s, page, r, f);
    }
  }
  return s;
}

// deep: one page whose includes form one chain of `depth` files.
Site Deep(int depth, double scale) {
  depth = Scaled(depth, scale);
  Site s{"deep-" + std::to_string(depth), {}, {}};
  Rng r(0xDEE9ull + static_cast<uint64_t>(depth));
  int page = s.Add("deep.htm");
  s.pages.push_back(page);
  int prev = page;
  for (int i = 1; i <= depth; ++i) {
    int f = s.Add("inc/d" + Num(i, 5) + ".inc");
    AddText(s, prev, r, r.Range(100, 300));
    AddInclude(s, prev, r, f);
    AddText(s, prev, r, r.Range(100, 300));
    prev = f;
  }
  AddText(s, prev, r, 200);
  return s;
}

// wide: one page with `count` distinct includes, one per line.
Site Wide(int count, double scale) {
  count = Scaled(count, scale);
  Site s{"wide-" + std::to_string(count), {}, {}};
  Rng r(0x121DEull + static_cast<uint64_t>(count));
  int page = s.Add("wide.htm");
  s.pages.push_back(page);
  AddText(s, page, r, 300);
  for (int i = 1; i <= count; ++i) {
    int f = s.Add("inc/w" + Num(i, 5) + ".inc");
    AddText(s, f, r, r.Range(60, 240));
    Line l;
    l.before = "<li>";
    l.inc = f;
    l.after = "</li>";
    s.files[page].lines.push_back(std::move(l));
  }
  AddText(s, page, r, 300);
  return s;
}

void Write(const Site& site, const std::string& root, double scale) {
  std::string dir = root + "/sites/" + site.name;
  std::string exp = root + "/expected/" + site.name;
  std::string man = root + "/manifest/" + site.name + ".txt";
  std::string stampPath = root + "/manifest/" + site.name + ".stamp";
  char scaleText[32];
  std::snprintf(scaleText, sizeof scaleText, "%g", scale);
  std::string stamp = std::string(kVersion) + " scale " + scaleText + "\n";
  if (ReadSmall(stampPath) == stamp) {
    std::printf("bench_gen: %s is current\n", site.name.c_str());
    return;
  }
  std::string cmd = "rm -rf '" + dir + "' '" + exp + "'";
  if (std::system(cmd.c_str()) != 0) Die(cmd);
  if (!MakeDirs(dir + "/inc") || !MakeDirs(exp) || !MakeDirs(root + "/manifest")) Die(dir);

  std::vector<std::vector<size_t>> crs(site.files.size());
  size_t inBytes = 0;
  for (size_t i = 0; i < site.files.size(); ++i) {
    std::string b = Bytes(site, site.files[i], &crs[i]);
    inBytes += b.size();
    WriteFile(dir + "/" + site.files[i].name, b);
  }
  std::string manifest = std::string(kVersion) + "\n";
  size_t outBytes = 0, largest = 0;
  for (int p : site.pages) {
    Expander e{site, crs, {}, {}, {}};
    e.manifest = "P ./" + site.files[p].name + "\n";
    e.File(p);
    manifest += e.manifest;
    manifest += "W " + site.files[p].name + " " + std::to_string(e.out.size()) + "\n";
    outBytes += e.out.size();
    largest = std::max(largest, e.out.size());
    WriteFile(exp + "/" + site.files[p].name, e.out);
  }
  WriteFile(man, manifest);
  WriteFile(stampPath, stamp);
  std::printf("bench_gen: %s: %zu pages, %zu files, %.1f MB source, %.1f MB expanded, largest page %.2f MB\n",
              site.name.c_str(), site.pages.size(), site.files.size(), inBytes / 1e6, outBytes / 1e6,
              largest / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_gen ROOT [--scale F] [--only NAME[,NAME...]]\n");
    return 2;
  }
  std::string root = argv[1];
  double scale = 1.0;
  std::string only;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else if (a == "--only" && i + 1 < argc) {
      only = "," + std::string(argv[++i]) + ",";
    } else {
      std::fprintf(stderr, "bench_gen: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (scale <= 0) scale = 1.0;
  if (!MakeDirs(root)) Die(root);
  std::vector<std::function<Site()>> makers = {
      [&] { return Typical(scale); },      [&] { return Large(scale); },
      [&] { return Deep(5000, scale); },   [&] { return Deep(10000, scale); },
      [&] { return Wide(20000, scale); },  [&] { return Wide(40000, scale); },
  };
  const char* names[] = {"typical", "large", "deep-5000", "deep-10000", "wide-20000", "wide-40000"};
  for (size_t i = 0; i < makers.size(); ++i) {
    if (!only.empty() && only.find("," + std::string(names[i]) + ",") == std::string::npos) continue;
    Site s = makers[i]();
    // Pages in the order zoknit's search returns them: sorted by their upper-cased bytes.
    std::sort(s.pages.begin(), s.pages.end(), [&](int a, int b) {
      std::string x = s.files[a].name, y = s.files[b].name;
      for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : y) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return x < y;
    });
    Write(s, root, scale);
  }
  return 0;
}
