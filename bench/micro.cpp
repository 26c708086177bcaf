// Micro-benchmarks of the hot paths: reading lines, finding the directive in a line, the name
// lookup in Visited, writing lines, and the expander on one page. The *Memory benchmarks read and
// write through an in-memory platform and show the program's own work alone; the others use real
// files in a temporary folder (tmpfs when there is one), one system call per 128 bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expand.h"
#include "platform/forwarding_platform.h"
#include "string_list.h"
#include "textio.h"

namespace {

// A platform whose files named "mem:..." live in memory: reads copy from a string, writes are
// dropped. The benchmarks on it show the program's own work per byte, without system calls.
// Everything else goes to the real platform.
class MemoryPlatform : public zoknit::ForwardingPlatform {
 public:
  MemoryPlatform() : ForwardingPlatform(zoknit::NativePlatform()) {}
  static constexpr zoknit::Handle kBase = 1 << 20;

  void Set(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }
  std::size_t written = 0;

  zoknit::Handle OpenRead(const std::string& name) override {
    auto it = files_.find(name);
    if (it == files_.end()) return target_.OpenRead(name);
    open_.push_back(Open{&it->second, 0});
    return kBase + static_cast<zoknit::Handle>(open_.size() - 1);
  }
  zoknit::Handle OpenWrite(const std::string& name) override {
    if (name.rfind("mem:", 0) != 0) return target_.OpenWrite(name);
    open_.push_back(Open{nullptr, 0});
    return kBase + static_cast<zoknit::Handle>(open_.size() - 1);
  }
  zoknit::Handle StdHandle(zoknit::StdStream which) override {
    if (which == zoknit::StdStream::kOutput) return OpenWrite("mem:stdout");
    return target_.StdHandle(which);
  }
  zoknit::FileType GetFileType(zoknit::Handle h) override {
    return h >= kBase ? zoknit::FileType::kDisk : target_.GetFileType(h);
  }
  bool Read(zoknit::Handle h, char* buffer, std::uint32_t size, std::uint32_t* count) override {
    if (h < kBase) return target_.Read(h, buffer, size, count);
    Open& o = open_[static_cast<std::size_t>(h - kBase)];
    std::size_t n = std::min<std::size_t>(size, o.data->size() - o.at);
    std::memcpy(buffer, o.data->data() + o.at, n);
    o.at += n;
    *count = static_cast<std::uint32_t>(n);
    return true;
  }
  bool Write(zoknit::Handle h, const char* data, std::uint32_t size, std::uint32_t* count) override {
    if (h < kBase) return target_.Write(h, data, size, count);
    benchmark::DoNotOptimize(data);
    written += size;
    *count = size;
    return true;
  }
  bool Close(zoknit::Handle h) override {
    if (h < kBase) return target_.Close(h);
    // Handles are not reused while a benchmark runs; the last ones are popped for reuse.
    while (!open_.empty() && static_cast<zoknit::Handle>(open_.size() - 1) + kBase >= h) open_.pop_back();
    return true;
  }

 private:
  struct Open {
    const std::string* data;
    std::size_t at;
  };
  std::map<std::string, std::string> files_;
  std::vector<Open> open_;
};

MemoryPlatform& Memory() {
  static MemoryPlatform* platform = new MemoryPlatform;
  return *platform;
}

std::string Lines(std::size_t length, std::size_t count) {
  std::string line;
  for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + i % 26);
  line += "\r\n";
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += line;
  return all;
}

// Lines of about 1 MiB in all for a benchmark whose argument is the line length.
std::size_t LineCount(const benchmark::State& state) {
  return (1u << 20) / (static_cast<std::size_t>(state.range(0)) + 2) + 1;
}

// Reads the bound name to its end once per iteration: into a string, or into the output list
// as the expander reads a line.
void ReadLines(benchmark::State& state, const std::string& name, bool into_list = false) {
  std::string line;
  zoknit::TStringList lines;
  for (auto _ : state) {
    lines.Clear();
    zoknit::TTextFile file;
    file.Bind(name);
    file.OpenRead();
    while (!file.AtEnd()) {
      if (into_list) {
        file.ReadLine(&lines);
        lines.EndPending(lines.Pending().size());
      } else {
        file.ReadLine(&line);
        benchmark::DoNotOptimize(line.data());
      }
    }
    file.CloseText();
  }
  std::size_t count = LineCount(state);
  std::size_t length = static_cast<std::size_t>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * (length + 2)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// ReadLine over 1 MiB in memory: the program's own cost per byte.
void BM_ReadLineMemory(benchmark::State& state) {
  Memory().Set("mem:read", Lines(static_cast<std::size_t>(state.range(0)), LineCount(state)));
  zoknit::ScopedPlatform use(&Memory());
  ReadLines(state, "mem:read");
}
BENCHMARK(BM_ReadLineMemory)->Arg(0)->Arg(40)->Arg(100)->Arg(4000)->Arg(200000);

// The same, each line read into the output list as the expander reads it.
void BM_ReadLineIntoListMemory(benchmark::State& state) {
  Memory().Set("mem:read", Lines(static_cast<std::size_t>(state.range(0)), LineCount(state)));
  zoknit::ScopedPlatform use(&Memory());
  ReadLines(state, "mem:read", /*into_list=*/true);
}
BENCHMARK(BM_ReadLineIntoListMemory)->Arg(0)->Arg(40)->Arg(100)->Arg(4000)->Arg(200000);

// Writes about 1 MiB as lines of the given length to the bound name: one WriteLine each, or
// the whole list at once as the batch writes an output file.
void WriteLines(benchmark::State& state, const std::string& name, bool whole = false) {
  std::size_t length = static_cast<std::size_t>(state.range(0));
  std::size_t count = LineCount(state);
  std::string text(length, 'x');
  zoknit::TStringList list;
  for (std::size_t i = 0; whole && i < count; ++i) list.Add(text);
  for (auto _ : state) {
    zoknit::TTextFile file;
    file.Bind(name);
    file.OpenWrite();
    if (whole) {
      file.WriteText(list.Text());
    } else {
      for (std::size_t i = 0; i < count; ++i) file.WriteLine(text);
    }
    file.CloseText();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * (length + 2)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// WriteLine of 1 MiB to memory.
void BM_WriteLineMemory(benchmark::State& state) {
  zoknit::ScopedPlatform use(&Memory());
  WriteLines(state, "mem:write");
}
BENCHMARK(BM_WriteLineMemory)->Arg(0)->Arg(40)->Arg(100)->Arg(4000);

void BM_WriteTextMemory(benchmark::State& state) {
  zoknit::ScopedPlatform use(&Memory());
  WriteLines(state, "mem:write", /*whole=*/true);
}
BENCHMARK(BM_WriteTextMemory)->Arg(0)->Arg(40)->Arg(100)->Arg(4000);

// ProcessFile on an 8 KB page with 5 includes, two of them nesting one more, all in memory:
// the expander's own cost for one typical page (console lines go to memory too).
void BM_ProcessFileMemory(benchmark::State& state) {
  auto text = [](std::size_t bytes) { return Lines(60, bytes / 62); };
  auto inc = [](const char* name) { return std::string("<!--#include file=\"") + name + "\"-->\r\n"; };
  MemoryPlatform& m = Memory();
  m.Set("mem:meta", text(300));
  m.Set("mem:head", text(250) + inc("mem:meta") + text(250));
  m.Set("mem:menu", text(400));
  m.Set("mem:nav", text(350) + inc("mem:menu") + text(350));
  m.Set("mem:side", text(400));
  m.Set("mem:promo", text(200));
  m.Set("mem:foot", text(300));
  m.Set("mem:page", inc("mem:head") + inc("mem:nav") + text(2800) + "  " + inc("mem:side") + text(2800) +
                        "<td>" + inc("mem:promo") + text(400) + inc("mem:foot"));
  zoknit::ScopedPlatform use(&m);
  zoknit::TStringList lines;
  std::size_t bytes = 0;
  for (auto _ : state) {
    lines.Clear();
    zoknit::Visited.Clear();
    zoknit::ProcessFile("mem:page", lines);
    bytes = 0;
    for (std::size_t i = 0; i < lines.Count(); ++i) bytes += lines.Get(i).size() + 2;
  }
  zoknit::Visited.Clear();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProcessFileMemory);

std::string TempDir() {
  static std::string dir = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/zoknit-micro-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

// A file of `count` lines of `length` bytes each, CR LF after each.
std::string MakeFile(const char* stem, std::size_t length, std::size_t count) {
  std::string path = TempDir() + "/" + stem + "-" + std::to_string(length) + ".txt";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::string line;
  for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('a' + i % 26);
  line += "\r\n";
  for (std::size_t i = 0; i < count; ++i) std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  return path;
}

// ReadLine over a file of about 1 MiB, lines of the given length.
void BM_ReadLine(benchmark::State& state) {
  ReadLines(state, MakeFile("read", static_cast<std::size_t>(state.range(0)), LineCount(state)));
}
BENCHMARK(BM_ReadLine)->Arg(40)->Arg(100)->Arg(4000)->Arg(200000);

// FindDirective on a line without a directive, and on one with it after some text.
void BM_FindDirective(benchmark::State& state) {
  std::size_t length = static_cast<std::size_t>(state.range(0));
  bool with = state.range(1) != 0;
  std::string line;
  while (line.size() < length) line += "<p>text &lt;!-- not a directive --&gt; <!--#inc file ";
  line.resize(length);
  if (with) line += "<!--#include file=\"inc/head.inc\"--></td>";
  for (auto _ : state) {
    zoknit::Directive d;
    bool found = zoknit::FindDirective(line, &d);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_FindDirective)->Args({0, 1})->Args({80, 0})->Args({80, 1})->Args({4000, 0})->Args({200000, 0});

std::string IncludeName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "inc/w%05d.inc", i);
  return name;
}

// Visited.Find at 10 and at 20,000 names: one name that is there (in other letter case), one
// that is not.
void BM_VisitedFind(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  bool present = state.range(1) != 0;
  zoknit::TStringList visited(/*indexed=*/true);
  for (int i = 1; i <= n; ++i) visited.Add(IncludeName(i));
  std::string probe = present ? "INC/W" + IncludeName(n / 2 + 1).substr(5) : IncludeName(n + 1);
  for (auto _ : state) {
    std::ptrdiff_t at = visited.Find(probe);
    benchmark::DoNotOptimize(at);
  }
}
BENCHMARK(BM_VisitedFind)->Args({10, 1})->Args({10, 0})->Args({20000, 1})->Args({20000, 0});

// Filling Visited as the wide site does: Find, then Add, for n distinct names.
void BM_VisitedFill(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) names.push_back(IncludeName(i));
  zoknit::TStringList visited(/*indexed=*/true);
  for (auto _ : state) {
    visited.Clear();
    for (const std::string& name : names) {
      if (visited.Find(name) < 0) visited.Add(name);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_VisitedFill)->Arg(10)->Arg(20000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// WriteLine of about 1 MiB to a file, lines of the given length.
void BM_WriteLine(benchmark::State& state) { WriteLines(state, TempDir() + "/write.txt"); }
BENCHMARK(BM_WriteLine)->Arg(0)->Arg(40)->Arg(100)->Arg(4000);

void BM_WriteText(benchmark::State& state) { WriteLines(state, TempDir() + "/write.txt", true); }
BENCHMARK(BM_WriteText)->Arg(0)->Arg(40)->Arg(100)->Arg(4000);

// Appending lines to the output list, as the expander does for every line it reads.
void BM_LinesAdd(benchmark::State& state) {
  std::size_t length = static_cast<std::size_t>(state.range(0));
  std::size_t count = (8u << 20) / (length + 1);
  std::string text(length, 'x');
  zoknit::TStringList lines;
  for (auto _ : state) {
    lines.Clear();
    for (std::size_t i = 0; i < count; ++i) lines.Add(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * length));
}
BENCHMARK(BM_LinesAdd)->Arg(40)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::string cmd = "rm -rf '" + TempDir() + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
