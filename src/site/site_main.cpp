/*
 * Turns the command line into SiteOptions and runs what it asks for: a worker, the help or
 * version, a new description, one build, or builds repeated by RunLive. ParseOptions either fills
 * the options or returns the status to end with, so Site goes on only when it returns none. Site
 * itself runs inside RunWithReserve, with OutOfMemoryEnd as the ending when memory runs out. Wrong
 * usage and a failed init end with 2, while a build's own status is passed on unless its output
 * can't be flushed.
 */
#include "site/site_main.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/error_line.h"
#include "check/output.h"
#include "errors.h"
#include "failure_code.h"
#include "platform/platform.h"
#include "report.h"
#include "site/builder.h"
#include "site/description.h"
#include "site/live.h"
#include "site/workers.h"

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {

namespace {

constexpr std::string_view kHelp =
    "Usage: zoknit-site [build] [-C DIR] [-j N] [-q] [-v] [--explain] [--no-wait]\n"
    "                   [--shard=K/N] [--fail-on=LEVEL] [--format=FORMAT]\n"
    "       zoknit-site watch [OPTION...]\n"
    "       zoknit-site serve [--port N] [--host ADDR] [OPTION...]\n"
    "       zoknit-site init [-C DIR]\n"
    "\n"
    "Builds the site that the zoknit.toml of the current folder, or of the nearest folder\n"
    "above it, describes: every page expanded as zoknit expands it, every other file copied,\n"
    "into the output folder; only what changed since the last build is built again.\n"
    "\n"
    "  build         build the site (the default)\n"
    "  watch         build, then build again what each change in the site reaches, until\n"
    "                Ctrl-C\n"
    "  serve         watch, and serve the output folder: open pages reload after each build,\n"
    "                and show its failures\n"
    "  init          write a commented zoknit.toml for the folder, from what it finds there\n"
    "  -C DIR        change to DIR first, as make -C does\n"
    "  -j N          run N pages at once in worker processes (default: every core)\n"
    "  -q            print failures only\n"
    "  -v            also print zoknit's own lines for each page built\n"
    "  --explain     say why each page is built\n"
    "  --no-wait     when another build of the site runs, stop with status 2 at once\n"
    "  --shard=K/N   build shard K of N: a fixed share of the pages, assets and removals\n"
    "  --fail-on=error    fail on errors only (the default)\n"
    "  --fail-on=warning  fail on the checker's warnings for the pages built too\n"
    "  --fail-on=never    exit with 0 whatever is found\n"
    "  --format=gnu|github|json  failures as FILE:LINE:COL: error: lines, GitHub workflow\n"
    "                commands or one JSON document\n"
    "  --port N      serve: the port (default: 8080, or the next free one)\n"
    "  --host ADDR   serve: the address to listen on (default: 127.0.0.1, this machine only)\n"
    "  --help        print this help and stop\n"
    "  --version     print the version and stop\n"
    "\n"
    "Exit status: 0 built, 1 a page failed, 2 wrong usage, a wrong zoknit.toml, or another\n"
    "build running (--no-wait).\n";

using Options = SiteOptions;

// Returns the status for wrong usage, so that ParseOptions can report and end in one statement.
int Wrong(std::string_view what, std::string_view value) {
  std::fprintf(stderr, "zoknit-site: %.*s '%.*s'; see zoknit-site --help\n",
               static_cast<int>(what.size()), what.data(), static_cast<int>(value.size()),
               EscapedText(value).c_str());
  return 2;
}

// Takes decimal digits only, without sign or space, and refuses 0. At most six digits are read, so
// the largest value is 999999 and the sum can't overflow 32 bits; "080" gives 80.
bool ParseCount(std::string_view text, std::uint32_t* value) {
  if (text.empty() || text.size() > 6) return false;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *value = n;
  return n > 0;
}

// Fills *options; a status when the run ends here (help, version, a wrong option).
std::optional<int> ParseOptions(const std::vector<std::string>& args, Options* options) {
  // Options may stand before the verb, but only one verb is taken: a second one falls through to
  // the unknown argument at the end.
  bool verb_seen = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A switch's value, joined to it or as the next argument: -CDIR or -C DIR.
    auto value = [&](std::string_view flag, std::string* out) {
      // With flag "-j", the argument "-j4" is longer than the flag and gives "4", while "-j" alone
      // takes the next argument and moves i past it, so that the loop doesn't read it as an
      // option. False means that no argument follows, and *out is then unchanged.
      if (arg.size() > flag.size()) {
        *out = std::string(arg.substr(flag.size()));
        return true;
      }
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (arg == "--help") {
      Output out;
      out.Put(kHelp);
      // Help that couldn't be written, to a full disk for example, ends with 2, so that a script
      // doesn't take it for success.
      return out.Flush() ? 0 : 2;
    } else if (arg == "--version") {
      Output out;
      out.Put("zoknit-site " ZOKNIT_VERSION "\n");
      return out.Flush() ? 0 : 2;
    } else if (!verb_seen &&
               (arg == "build" || arg == "init" || arg == "watch" || arg == "serve")) {
      verb_seen = true;
      options->init = arg == "init";
      // A server is a watch that also serves: both verbs set watch and clock, and live.serve alone
      // tells them apart.
      options->watch = options->clock = arg == "watch" || arg == "serve";
      options->live.serve = arg == "serve";
    } else if (arg == "--port" || arg.substr(0, 7) == "--port=") {
      std::string port;
      std::uint32_t n = 0;
      // ParseCount lets through up to 999999, so the upper limit of a port is checked here. When
      // the value is missing, port is still empty and the message shows it so.
      if (!value(arg == "--port" ? "--port" : "--port=", &port) || !ParseCount(port, &n) ||
          n > 65535) {
        return Wrong("--port takes a port from 1 to 65535, not", port);
      }
      options->live.port = n;
      // Only noted here, as "--port 80 serve" is allowed and the verb may still come; the check
      // follows the loop.
      options->live.port_given = options->serve_options = true;
    } else if (arg == "--host" || arg.substr(0, 7) == "--host=") {
      std::string host;
      if (!value(arg == "--host" ? "--host" : "--host=", &host) || host.empty()) {
        return Wrong("--host needs an address", arg);
      }
      options->live.host = host;
      options->serve_options = true;
    } else if (arg.substr(0, 2) == "-C") {
      if (!value("-C", &options->folder) || options->folder.empty()) {
        return Wrong("-C needs a folder", arg);
      }
    } else if (arg.substr(0, 2) == "-j") {
      std::string count;
      std::uint32_t n = 0;
      if (!value("-j", &count) || !ParseCount(count, &n)) return Wrong("-j takes a count", count);
      options->jobs = n;
    } else if (arg == "-q") {
      options->quiet = true;
    } else if (arg == "-v") {
      options->verbose = true;
    } else if (arg == "--explain") {
      options->explain = true;
    } else if (arg == "--no-wait") {
      options->no_wait = true;
    } else if (arg.substr(0, 8) == "--shard=") {
      std::string_view shard = arg.substr(8);
      std::size_t slash = shard.find('/');
      std::uint32_t k = 0, n = 0;
      // ParseCount refuses 0, so k and n are at least 1 here, and k > n is the one range left to
      // check.
      if (slash == std::string_view::npos || !ParseCount(shard.substr(0, slash), &k) ||
          !ParseCount(shard.substr(slash + 1), &n) || k > n) {
        return Wrong("--shard takes K/N with 1 <= K <= N, not", shard);
      }
      // Counted from 1 on the command line and from 0 inside: "--shard=2/3" gives shard 1 of
      // shards 3.
      options->shard = k - 1;
      options->shards = n;
    } else if (arg.substr(0, 10) == "--fail-on=") {
      std::string_view level = arg.substr(10);
      if (level == "error") {
        // The three levels are ordered numbers: warning is 1, error 2 and never 3, so a higher one
        // lets more pass.
        options->fail_from = 2;
      } else if (level == "warning") {
        options->fail_from = 1;
      } else if (level == "never") {
        options->fail_from = 3;
      } else {
        return Wrong("--fail-on takes error, warning or never, not", level);
      }
    } else if (arg.substr(0, 9) == "--format=") {
      std::string_view name = arg.substr(9);
      std::optional<Format> format = ParseFormat(name);
      // ParseFormat also knows kSarif, which this program doesn't offer, so it is refused like an
      // unknown name.
      if (!format || *format == Format::kSarif) {
        return Wrong("--format takes gnu, github or json, not", name);
      }
      options->format = *format;
    } else {
      return Wrong("unknown argument", arg);
    }
  }
  if (options->serve_options && !options->live.serve) {
    return Wrong("--port and --host are for serve only, not", args.size() > 1 ? args[1] : "");
  }
  return std::nullopt;
}

// Writes the first zoknit.toml into the -C folder, or into the current one when none is given. The
// file is there whole or not at all: what a failed write leaves is removed again.
int Init(const Options& options) {
  Platform& sys = Sys();
  std::string folder = options.folder;
  if (folder.empty() && !sys.CurrentDirectory(&folder)) {
    std::fprintf(stderr, "zoknit-site: the current folder can't be had (%s)\n",
                 CodeText(sys.LastError()).c_str());
    return 2;
  }
  const HostRules& rules = sys.Rules();
  std::string name = folder;
  // A separator is added only where the folder lacks one; "/" is accepted beside the platform's
  // own, as Windows takes both.
  if (!name.empty() && name.back() != rules.separator && name.back() != '/')
    name += rules.separator;
  name += "zoknit.toml";
  std::string text = InitialDescription(folder);
  // CreateNew fails when the name exists, so a description already written by hand is never
  // overwritten, even if it appears just before this call.
  Handle handle = sys.CreateNew(name);
  if (handle == kInvalidHandle) {
    std::uint32_t code = sys.LastError();
    if (code == kAlreadyExists) {
      std::fprintf(stderr, "zoknit-site: %s exists already; it is left as it is\n",
                   EscapedText(name).c_str());
    } else {
      std::fprintf(stderr, "zoknit-site: can't write %s (%s)\n", EscapedText(name).c_str(),
                   CodeText(code).c_str());
    }
    return 2;
  }
  std::string_view rest = text;
  bool written = true;
  while (!rest.empty() && written) {
    std::uint32_t count = 0;
    // A write may take only part of the text, so the loop goes on with what remains; one that
    // takes nothing counts as failed, which also ends the loop.
    written = sys.Write(handle, rest.data(), static_cast<std::uint32_t>(rest.size()), &count) &&
              count > 0;
    rest.remove_prefix(written ? count : rest.size());
  }
  std::uint32_t code = sys.LastError();
  // Close stands first in the condition so that it runs after a failed write too; otherwise the
  // handle would stay open while the file is removed.
  written = sys.Close(handle) && written;
  if (!written) {
    std::fprintf(stderr, "zoknit-site: can't write %s (%s)\n", EscapedText(name).c_str(),
                 CodeText(code).c_str());
    // A partial file left here would make the next init stop because the name exists.
    sys.RemoveFile(name);
    return 2;
  }
  if (!options.quiet) {
    Output out;
    out.Put("zoknit-site: wrote " + EscapedText(name) + "\n");
    return out.Flush() ? 0 : 2;
  }
  return 0;
}

int OutOfMemoryEnd() {
  // A fixed text sent straight to stderr: building a string or an Output here could need the
  // memory that has just run out.
  std::fputs("zoknit-site: out of memory: the build was not finished\n", stderr);
  return 2;
}

int Site(const std::vector<std::string>& args) {
  // Looked at before the options, because ParseOptions would refuse kWorkerArgument as unknown. It
  // counts only as the first argument, and what follows it isn't read.
  if (args.size() >= 2 && args[1] == kWorkerArgument) return RunWorker();
  Options options;
  if (std::optional<int> status = ParseOptions(args, &options)) return *status;
  if (options.init) return Init(options);
  if (options.watch) {
    // What each build leaves for the next, for as long as the watch runs.
    BuildMemory memory;
    // The lambda holds options and memory by reference; both live in this function, which waits in
    // RunLive, so they carry over from one build to the next.
    return RunLive(options.live, [&options, &memory](BuildReport* report) {
      Output out;
      // A run with describe_only gets no memory, so it neither uses nor changes what the last full
      // build left.
      int status = BuildSite(options, out, report, report->describe_only ? nullptr : &memory);
      out.Flush();
      // The build changed to the site's root: later builds find the description from there.
      if (report->described) options.folder = report->root;
      return status;
    });
  }
  Output out;
  int status = BuildSite(options, out);
  // Lost output outweighs the build's own result: even a good build ends with 2 when its lines
  // couldn't be written.
  if (!out.Flush()) return 2;
  return status;
}

}  // namespace

int RunSite() { return RunWithReserve(Site, OutOfMemoryEnd); }

}  // namespace zoknit
