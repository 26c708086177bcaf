#include "site/live.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

#include "check/output.h"
#include "errors.h"
#include "platform/platform.h"
#include "site/build.h"
#include "site/server.h"
#include "site/site_files.h"
#include "site/watch.h"

namespace zoknit {

namespace {

// A folder's whole name as the watch takes it: without its final separator (but a drive's
// or the file system's root).
std::string WatchName(std::string folder) {
  const HostRules& rules = Sys().Rules();
  while (folder.size() > 1 && (folder.back() == rules.separator || folder.back() == '/') &&
         !(rules.windows && folder.size() == 3 && folder[1] == ':')) {
    folder.pop_back();
  }
  return folder;
}

// The trees of the site (its root and the folders it may include from) and the output folder,
// whose removal asks for a full build.
WatchFolders FoldersOf(const BuildReport& report) {
  WatchFolders folders;
  folders.trees.push_back(WatchName(report.root));
  for (const std::string& folder : report.include_from) folders.trees.push_back(WatchName(folder));
  folders.guards.push_back(WatchName(report.output));
  return folders;
}

std::string CodeText(std::uint32_t code) {
  char buffer[32];
  return std::string(InOutMessage(static_cast<std::int32_t>(code), buffer));
}

void Say(const std::string& line) {
  Output out;
  out.Put(line);
  out.Flush();
}

// Makes the output folder when it is missing (a site with no page yet), so that it can be
// served; false after saying why not.
bool MadeOutput(const std::string& output) {
  std::uint32_t code = 0;
  if (MakeParents(output + "index.html", &code)) return true;
  std::fprintf(stderr, "zoknit-site: can't make the output folder %s (%s)\n",
               EscapedText(output).c_str(), CodeText(code).c_str());
  return false;
}

void SayServed(const std::string& output, const std::string& url) {
  Say("zoknit-site: serving " + EscapedText(output) + " at " + url + " (Ctrl-C stops)\n");
}

}  // namespace

bool IgnoredChange(const std::string& name, const std::string& state) {
  const HostRules& rules = Sys().Rules();
  std::string slashed = ForwardSlashes(name, rules) + "/";
  std::string state_slashed = ForwardSlashes(state, rules);
  if (!state_slashed.empty() && state_slashed.back() != '/') state_slashed += '/';
  if (!state_slashed.empty() && slashed.compare(0, state_slashed.size(), state_slashed) == 0)
    return true;
  slashed.pop_back();
  std::string_view base = slashed;
  std::size_t slash = base.rfind('/');
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  auto ends = [&](std::string_view end) {
    return base.size() >= end.size() && base.substr(base.size() - end.size()) == end;
  };
  return ends(".swp") || ends("~") || base.substr(0, 2) == ".#" || base == "4913";
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.compare(0, 4, "127.") == 0;
}

int RunLive(const LiveOptions& options, const ReportedBuild& build) {
  // The description first: the watch covers its folders from before the first build on.
  BuildReport described;
  described.describe_only = true;
  int status = build(&described);
  if (!described.described) return status != 0 ? status : 2;

  // What the server's thread asks of the build's knowledge, and what the watch's folders are.
  std::mutex mutex;
  std::unordered_set<std::string> hidden;
  std::string state = described.state;
  WatchFolders folders = FoldersOf(described);

  std::unique_ptr<SiteServer> server;
  std::string url;
  std::string served = described.output;
  if (options.serve) {
    if (!IsLoopback(options.host)) {
      std::fprintf(stderr,
                   "zoknit-site: warning: --host %s: the site is visible to the network, "
                   "to every machine that can reach this one\n",
                   EscapedText(options.host).c_str());
    }
    if (!MadeOutput(described.output)) return 2;
    server = std::make_unique<SiteServer>();
    // The host's rules as the native platform holds them: the build's own thread may put
    // another platform in front meanwhile.
    const HostRules* rules = &Sys().Rules();
    server->hidden = [&mutex, &hidden, rules](const std::string& name) {
      std::string key = SiteKey(name, *rules);
      std::lock_guard<std::mutex> lock(mutex);
      return hidden.count(key) != 0;
    };
    ServeOptions serve;
    serve.host = options.host;
    serve.port = options.port;
    serve.port_given = options.port_given;
    serve.folder = described.output;
    std::string error;
    if (!server->Start(serve, &url, &error)) {
      std::fprintf(stderr, "zoknit-site: %s\n", EscapedText(error).c_str());
      return 2;
    }
    SayServed(described.output, url);
  }

  WatchBuild watch;
  watch.build = [&](const std::vector<std::string>* changed) {
    // The incremental build, told what changed: where that is sure, it stamps only those.
    BuildReport report;
    report.changed = changed;
    build(&report);
    if (report.described) {
      std::lock_guard<std::mutex> lock(mutex);
      hidden = std::move(report.hidden);
      state = report.state;
      folders = FoldersOf(report);
    } else {
      report.failures.push_back(
          {described.root + "zoknit.toml", 0, 0, "the description is wrong: see the console"});
    }
    // An output folder that the description now names otherwise is served in place of the
    // old one, and every open page loads again from it; one that can't be had, nothing is
    // (tried again after the next build).
    bool moved = false;
    if (server && report.described && report.output != served) {
      const bool made = MadeOutput(report.output);
      std::string error;
      moved = server->Serve(report.output, &error);
      if (moved) {
        served = report.output;
        SayServed(served, url);
      } else if (made) {
        std::fprintf(stderr, "zoknit-site: %s\n", EscapedText(error).c_str());
      }
    }
    if (server) {
      std::vector<ServedFinding> failures;
      for (const BuildFailure& f : report.failures) {
        failures.push_back(
            {f.file, static_cast<unsigned>(f.line), static_cast<unsigned>(f.column), f.message});
      }
      server->Published(report.rewritten, report.others_changed || moved, failures);
    }
  };
  watch.folders = [&] { return folders; };
  watch.ignored = [&](const std::string& name) { return IgnoredChange(name, state); };
  const int failed = WatchLoop(folders, watch);
  if (server) server->Stop();
  if (failed != 0) {
    std::fprintf(stderr, "zoknit-site: the watch of the site failed (%s)\n",
                 CodeText(static_cast<std::uint32_t>(failed)).c_str());
    return 2;
  }
  return 0;
}

}  // namespace zoknit
