// Micro-benchmarks of the hot paths: reading lines, finding the directive in a line, the name
// lookup in Visited, and writing lines. Files live in a temporary folder (tmpfs when there is
// one), so the figures show the program's own work beside one system call per 128 bytes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "expand.h"
#include "string_list.h"
#include "textio.h"

namespace {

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
  std::size_t length = static_cast<std::size_t>(state.range(0));
  std::size_t count = (1u << 20) / (length + 2) + 1;
  std::string path = MakeFile("read", length, count);
  std::string line;
  for (auto _ : state) {
    zoknit::TTextFile file;
    file.Bind(path);
    file.OpenRead();
    while (!file.AtEnd()) {
      file.ReadLine(&line);
      benchmark::DoNotOptimize(line.data());
    }
    file.CloseText();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * (length + 2)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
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
void BM_WriteLine(benchmark::State& state) {
  std::size_t length = static_cast<std::size_t>(state.range(0));
  std::size_t count = (1u << 20) / (length + 2) + 1;
  std::string text(length, 'x');
  std::string path = TempDir() + "/write.txt";
  for (auto _ : state) {
    zoknit::TTextFile file;
    file.Bind(path);
    file.OpenWrite();
    for (std::size_t i = 0; i < count; ++i) file.WriteLine(text);
    file.CloseText();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * (length + 2)));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_WriteLine)->Arg(0)->Arg(40)->Arg(100)->Arg(4000);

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
