// Runs zoknit in its standard I/O mode and in its fast mode (ZOKNIT_FAST=1), the floor program
// and the limit program on every benchmark site, several times each and interleaved, checks the
// output of zoknit (both modes) and of the limit against the expected pages, and prints one
// table: median wall, user and system time, peak memory, and the ratios standard / floor,
// fast / limit and fast / standard. Then it sets the figures beside the project's targets. It
// asserts on no time: only a wrong output or a failed run gives status 1.
//
// Usage: bench_runner --root DIR --zoknit PROG --floor PROG --limit PROG [--runs N]
//                     [--sites a,b,...] [--wine PROG.exe] [--results FILE]
// --wine runs the Windows build once per site and mode under `wine` (WINEPREFIX etc. from the
// environment) and compares its output with the same expected pages; its time is for
// information only.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Sample {
  double wall = 0, user = 0, sys = 0;
  long maxRssKb = 0;
  int status = 0;
};

struct Stats {
  double wall = 0, user = 0, sys = 0, rssMiB = 0;
  double ratio = 0;  // zoknit's only: median of zoknit / floor (fast: / limit) over the rounds
  int runs = 0;
  bool ok = true;
};

// The four programs of a round, in the order they run.
enum Program { kStandard, kFloor, kFast, kLimit, kPrograms };
const char* const kProgramNames[kPrograms] = {"standard", "floor", "fast", "limit"};

// The fast mode's switch, set for the fast runs and cleared for every other one.
constexpr const char* kFastVariable = "ZOKNIT_FAST";

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_runner: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

std::string Absolute(const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) Die("getcwd");
  return std::string(cwd) + "/" + p;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

void MakeDir(const std::string& p) {
  if (mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) Die("mkdir " + p);
}

std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Empties an output folder (flat), so that every run creates its files afresh.
void Empty(const std::string& dir) {
  MakeDir(dir);
  for (const std::string& n : List(dir))
    if (unlink((dir + "/" + n).c_str()) != 0) Die("unlink " + dir + "/" + n);
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// True when the two files hold the same bytes. Reads in small blocks, so that the runner stays
// small: a child's peak memory can never read lower than the runner's size when it forked.
bool SameBytes(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  static char ba[1 << 16], bb[1 << 16];
  while (same) {
    ssize_t na = read(fa, ba, sizeof ba);
    ssize_t nb = na <= 0 ? read(fb, bb, sizeof bb) : 0;
    if (na > 0) {
      ssize_t got = 0;
      while (got < na) {
        ssize_t n = read(fb, bb + got, static_cast<size_t>(na - got));
        if (n <= 0) break;
        got += n;
      }
      same = got == na && std::memcmp(ba, bb, static_cast<size_t>(na)) == 0;
    } else {
      same = na == 0 && nb == 0;
      break;
    }
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

// Compares the output folder with the expected pages; returns the problems found.
std::string Compare(const std::string& expected, const std::string& got) {
  std::string problems;
  std::vector<std::string> want = List(expected), have = List(got);
  for (const std::string& n : want) {
    if (!Exists(got + "/" + n)) {
      problems += "  missing " + n + "\n";
    } else if (!SameBytes(expected + "/" + n, got + "/" + n)) {
      problems += "  differs " + n + "\n";
    }
    if (problems.size() > 2000) return problems + "  ...\n";
  }
  for (const std::string& n : have)
    if (!std::binary_search(want.begin(), want.end(), n)) problems += "  extra " + n + "\n";
  return problems;
}

// The one CPU every measured program runs on (-1: not pinned). Both programs are single-threaded;
// keeping them on one CPU takes the scheduler's moves between CPUs out of the comparison.
int PinnedCpu = -1;

int ChooseCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  // The last CPU the runner may use: CPU 0 takes more of the machine's interrupts.
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

// Runs argv in cwd with stdout and stderr to `console`, ZOKNIT_FAST=1 in its environment when
// `fast`; measures it.
Sample Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& console,
           bool fast = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Sample s;
  double t0 = Now();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    int in = open("/dev/null", O_RDONLY);
    if (fd < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    if (PinnedCpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(PinnedCpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    if (fast) {
      setenv(kFastVariable, "1", 1);
    } else {
      unsetenv(kFastVariable);
    }
    dup2(in, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
    close(in);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) < 0) Die("wait4");
  s.wall = Now() - t0;
  s.user = Seconds(ru.ru_utime);
  s.sys = Seconds(ru.ru_stime);
  s.maxRssKb = ru.ru_maxrss;
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Stats Summarize(const std::vector<Sample>& runs) {
  std::vector<double> w, u, s;
  Stats st;
  long rss = 0;
  for (const Sample& r : runs) {
    w.push_back(r.wall);
    u.push_back(r.user);
    s.push_back(r.sys);
    rss = std::max(rss, r.maxRssKb);
    if (r.status != 0) st.ok = false;
  }
  st.wall = Median(w);
  st.user = Median(u);
  st.sys = Median(s);
  st.rssMiB = static_cast<double>(rss) / 1024.0;
  return st;
}

// Largest expanded page of a site, from its manifest's W lines.
double LargestPageMiB(const std::string& manifest) {
  std::istringstream in(ReadAll(manifest));
  std::string line;
  unsigned long long largest = 0;
  while (std::getline(in, line))
    if (line.size() > 2 && line[0] == 'W') largest = std::max(largest, std::stoull(line.substr(line.rfind(' ') + 1)));
  return static_cast<double>(largest) / (1024.0 * 1024.0);
}

std::string Machine() {
  std::string model;
  std::ifstream cpu("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpu, line))
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  utsname u{};
  uname(&u);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s, %ld cores, %s %s", model.c_str(), sysconf(_SC_NPROCESSORS_ONLN), u.sysname,
                u.release);
  return buf;
}

int Count(const std::string& site) {
  size_t dash = site.rfind('-');
  return dash == std::string::npos ? 0 : std::atoi(site.c_str() + dash + 1);
}

void RaiseFileLimit(unsigned long want) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) {
    rlimit more{want, want};
    if (setrlimit(RLIMIT_NOFILE, &more) == 0) return;
  }
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? want : std::max<rlim_t>(rl.rlim_cur, rl.rlim_max);
  setrlimit(RLIMIT_NOFILE, &rl);
}

unsigned long FileLimit() {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  return rl.rlim_cur == RLIM_INFINITY ? ~0ul : static_cast<unsigned long>(rl.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, zoknit, floorProg, limitProg, wine, results, only;
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_runner: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--root") root = Absolute(value());
    else if (a == "--zoknit") zoknit = Absolute(value());
    else if (a == "--floor") floorProg = Absolute(value());
    else if (a == "--limit") limitProg = Absolute(value());
    else if (a == "--runs") runs = std::max(1, std::atoi(value().c_str()));
    else if (a == "--sites") only = "," + value() + ",";
    else if (a == "--wine") wine = Absolute(value());
    else if (a == "--results") results = Absolute(value());
    else {
      std::fprintf(stderr, "bench_runner: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (root.empty() || zoknit.empty() || floorProg.empty() || limitProg.empty()) {
    std::fprintf(stderr, "usage: bench_runner --root DIR --zoknit PROG --floor PROG --limit PROG [--runs N]"
                         " [--sites a,b] [--wine PROG.exe] [--results FILE]\n");
    return 2;
  }
  // The sites are those with a manifest, in the order typical, large, deep-*, wide-*.
  std::vector<std::string> sites;
  for (const std::string& m : List(root + "/manifest")) {
    if (m.size() < 5 || m.compare(m.size() - 4, 4, ".txt") != 0) continue;
    std::string s = m.substr(0, m.size() - 4);
    if (only.empty() || only.find("," + s + ",") != std::string::npos) sites.push_back(s);
  }
  auto rank = [](const std::string& s) {
    const char* order[] = {"typical", "large", "deep-", "wide-"};
    for (int i = 0; i < 4; ++i)
      if (s.rfind(order[i], 0) == 0) return i;
    return 4;
  };
  std::sort(sites.begin(), sites.end(), [&](const std::string& a, const std::string& b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : Count(a) != Count(b) ? Count(a) < Count(b) : a < b;
  });
  if (sites.empty()) {
    std::fprintf(stderr, "bench_runner: no site manifests in %s/manifest\n", root.c_str());
    return 2;
  }
  RaiseFileLimit(1 << 16);
  std::string out = root + "/out";
  MakeDir(out);

  std::printf("zoknit benchmark: %s\n", Machine().c_str());
  std::printf("program: %s\n", zoknit.c_str());
  PinnedCpu = ChooseCpu();
  if (PinnedCpu >= 0) std::printf("every measured run on CPU %d\n", PinnedCpu);
  std::printf("each program at least %d times per site (short sites more), interleaved, after one warm-up run;\n"
              "standard and fast: zoknit without and with %s=1; times are medians, the ratios medians\n"
              "of the ratios within a round (standard / floor, fast / limit), peak the largest max RSS\n\n",
              runs, kFastVariable);
  std::printf("%-11s %-8s %8s %8s %8s %9s %8s %5s\n", "site", "program", "wall s", "user s", "sys s", "peak MiB",
              "ratio", "runs");
  std::fflush(stdout);

  bool failed = false;
  struct SiteStats {
    Stats p[kPrograms];
    double speedUp = 0;  // median of standard / fast within a round
  };
  std::map<std::string, SiteStats> stats;
  for (const std::string& site : sites) {
    std::string dir = root + "/sites/" + site;
    std::string manifest = root + "/manifest/" + site + ".txt";
    std::string expected = root + "/expected/" + site;
    std::string base = out + "/" + site;
    MakeDir(base);
    int depth = site.rfind("deep-", 0) == 0 ? Count(site) : 0;
    if (depth > 0 && FileLimit() < static_cast<unsigned long>(depth) + 64) {
      std::printf("%-11s skipped: the open-file limit (%lu) is below its depth\n", site.c_str(), FileLimit());
      continue;
    }
    std::string outs[kPrograms], consoles[kPrograms];
    std::vector<std::string> args[kPrograms];
    for (int k = 0; k < kPrograms; ++k) {
      outs[k] = base + "/" + kProgramNames[k];
      consoles[k] = base + "/" + kProgramNames[k] + "-console.txt";
    }
    args[kStandard] = {zoknit, "./*.htm", "-o" + outs[kStandard]};
    args[kFloor] = {floorProg, manifest, outs[kFloor]};
    args[kFast] = {zoknit, "./*.htm", "-o" + outs[kFast]};
    args[kLimit] = {limitProg, outs[kLimit]};
    std::vector<Sample> samples[kPrograms];
    int want = runs;
    bool broken = false;
    for (int r = 0; r <= want && !broken; ++r) {
      Sample round[kPrograms];
      for (int k = 0; k < kPrograms; ++k) {
        Empty(outs[k]);
        round[k] = Run(args[k], dir, consoles[k], k == kFast);
      }
      if (r == 0) {
        // The warm-up round also checks the outputs; the floor's bytes are no page.
        double longest = 0;
        for (int k = 0; k < kPrograms; ++k) {
          longest = std::max(longest, round[k].wall);
          std::string problems = round[k].status == 0 && k != kFloor ? Compare(expected, outs[k]) : std::string();
          if (round[k].status != 0 || !problems.empty()) {
            std::printf("%-11s %s FAILED (status %d); console in %s\n%s", site.c_str(), kProgramNames[k],
                        round[k].status, consoles[k].c_str(), problems.c_str());
            failed = broken = true;
          }
        }
        // Short sites get more rounds: at least about 4 s of each program.
        want = std::max(runs, std::min(60, static_cast<int>(std::ceil(4.0 / longest))));
        continue;
      }
      for (int k = 0; k < kPrograms; ++k) samples[k].push_back(round[k]);
    }
    if (samples[kStandard].empty()) continue;
    SiteStats& st = stats[site];
    for (int k = 0; k < kPrograms; ++k) st.p[k] = Summarize(samples[k]);
    // Ratios of runs made in the same round cancel most of what other load on the machine does.
    std::vector<double> zf, fl, sf;
    for (size_t i = 0; i < samples[kStandard].size(); ++i) {
      zf.push_back(samples[kStandard][i].wall / samples[kFloor][i].wall);
      fl.push_back(samples[kFast][i].wall / samples[kLimit][i].wall);
      sf.push_back(samples[kStandard][i].wall / samples[kFast][i].wall);
    }
    st.p[kStandard].ratio = Median(zf);
    st.p[kFast].ratio = Median(fl);
    st.speedUp = Median(sf);
    for (int k = 0; k < kPrograms; ++k) {
      const Stats& p = st.p[k];
      std::printf("%-11s %-8s %8.3f %8.3f %8.3f %9.1f", k == 0 ? site.c_str() : "", kProgramNames[k], p.wall, p.user,
                  p.sys, p.rssMiB);
      if (k == kStandard || k == kFast) std::printf(" %8.2f %5zu", p.ratio, samples[k].size());
      std::printf("\n");
      if (!p.ok) {
        std::printf("%-11s a timed run of %s failed\n", site.c_str(), kProgramNames[k]);
        failed = true;
      }
    }
    std::printf("%-11s fast / standard %.3f: %.2f times as fast\n", "", 1 / st.speedUp, st.speedUp);
    std::fflush(stdout);
  }

  std::printf("\nper site (medians of the ratios within a round):\n");
  std::printf("  %-11s %15s %12s %15s %10s %14s\n", "site", "standard/floor", "fast/limit", "fast/standard",
              "speed-up", "fast peak MiB");
  for (const std::string& site : sites) {
    if (!stats.count(site)) continue;
    const SiteStats& st = stats[site];
    std::printf("  %-11s %15.2f %12.2f %15.3f %9.2fx %14.1f\n", site.c_str(), st.p[kStandard].ratio,
                st.p[kFast].ratio, 1 / st.speedUp, st.speedUp, st.p[kFast].rssMiB);
  }

  // The figures beside the targets. Informative only: no time fails the run.
  std::printf("\ntargets (native build):\n");
  auto line = [](const std::string& what, double value, const char* cmp, double bound) {
    bool ok = std::string(cmp) == "<=" ? value <= bound : value >= bound;
    std::printf("  %-48s %8.2f %s %-8.2f %s\n", what.c_str(), value, cmp, bound, ok ? "ok" : "MISSED");
  };
  std::vector<std::string> deeps, wides;
  for (const std::string& site : sites) {
    if (!stats.count(site)) continue;
    const Stats& z = stats[site].p[kStandard];
    const Stats& f = stats[site].p[kFloor];
    const Stats& fast = stats[site].p[kFast];
    if (site == "typical" || site == "large") {
      line(site + ": standard / floor", z.ratio, "<=", 1.15);
      line(site + ": fast / limit", fast.ratio, "<=", 1.3);
      line(site + ": standard / fast (speed-up)", stats[site].speedUp, ">=", site == "typical" ? 1.7 : 8);
    }
    if (site.rfind("deep-", 0) == 0) {
      line(site + ": standard / floor", z.ratio, "<=", 1.3);
      deeps.push_back(site);
    }
    if (site.rfind("wide-", 0) == 0) {
      line(site + ": standard / floor", z.ratio, "<=", 1.3);
      wides.push_back(site);
    }
    double bound = 1.5 * LargestPageMiB(root + "/manifest/" + site + ".txt") + 8;
    if (site == "large") line("large: standard peak MiB (1.5 x page + 8 MiB)", z.rssMiB, "<=", bound);
    line(site + ": fast peak MiB (1.5 x page + 8 MiB)", fast.rssMiB, "<=", bound);
    if (site == "large") {
      // Where the system books part of every system call's cost as user time (as on some virtual
      // machines), the floor itself shows user time; the second line leaves that share out.
      char label[128];
      std::snprintf(label, sizeof label, "large: standard user CPU / wall (floor's: %.2f)", f.user / f.wall);
      line(label, z.user / z.wall, "<=", 0.20);
      line("large: standard user CPU beyond the floor's / wall", (z.user - f.user) / z.wall, "<=", 0.20);
    }
  }
  auto pair = [&](std::vector<std::string> v, const char* what) {
    if (v.size() < 2) return;
    std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return Count(a) < Count(b); });
    const std::string &a = v.front(), &b = v.back();
    double n = static_cast<double>(Count(b)) / Count(a);
    char label[128];
    std::snprintf(label, sizeof label, "%s: standard time %d / time %d (floor %.2f)", what, Count(b), Count(a),
                  stats[b].p[kFloor].wall / stats[a].p[kFloor].wall);
    line(label, stats[b].p[kStandard].wall / stats[a].p[kStandard].wall, "<=", 1.15 * n);
  };
  pair(deeps, "deep");
  pair(wides, "wide");

  if (!wine.empty()) {
    std::printf("\nWindows build under Wine (one run per site and mode, time for information only):\n");
    for (const std::string& site : sites) {
      std::string dir = root + "/sites/" + site;
      std::string base = out + "/" + site;
      for (bool fast : {false, true}) {
        const char* mode = fast ? "fast" : "standard";
        std::string wOut = base + "/wine-" + mode;
        Empty(wOut);
        // The output folder as a path relative to the site folder, in Windows form.
        std::string rel = "..\\..\\out\\" + site + "\\wine-" + mode;
        std::string console = base + "/wine-" + mode + "-console.txt";
        Sample w = Run({"/usr/bin/env", "wine", wine, ".\\*.htm", "-o" + rel}, dir, console, fast);
        std::string problems = w.status == 0 ? Compare(root + "/expected/" + site, wOut) : std::string();
        bool ok = w.status == 0 && problems.empty();
        std::printf("  %-11s %-8s %8.3f s  %s\n%s", site.c_str(), mode, w.wall,
                    ok ? "same bytes as expected" : "FAILED", problems.c_str());
        if (!ok) {
          std::printf("  status %d; console in %s\n", w.status, console.c_str());
          failed = true;
        }
        std::fflush(stdout);
      }
    }
  }

  if (!results.empty()) {
    std::ofstream r(results);
    r << "site\tprogram\twall\tuser\tsys\tpeak_mib\tratio\n";
    for (const auto& [site, st] : stats) {
      for (int k = 0; k < kPrograms; ++k) {
        const Stats& p = st.p[k];
        r << site << "\t" << kProgramNames[k] << "\t" << p.wall << "\t" << p.user << "\t" << p.sys << "\t"
          << p.rssMiB << "\t" << p.ratio << "\n";
      }
    }
  }
  return failed ? 1 : 0;
}
