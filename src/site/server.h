// The HTTP server of `zoknit-site serve`: the output folder as a static site, with a live-reload
// script put into every page as it is sent, on a thread of its own.
#ifndef ZOKNIT_SITE_SERVER_H_
#define ZOKNIT_SITE_SERVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zoknit {

struct ServeOptions {
  std::string host = "127.0.0.1";  ///< an IP address, or localhost
  unsigned port = 8080;
  bool port_given = false;  ///< taken: an error; else the next free port above it is tried
  std::string folder;       ///< the output folder, whole name, ending in its separator
};

/// One failure of a build, as the open pages show it.
struct ServedFinding {
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string message;
};

class SiteServer {
 public:
  SiteServer();
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  /// Binds and starts serving; the URL to open into *url, or false with a message in *error.
  bool Start(const ServeOptions& options, std::string* url, std::string* error);
  /// From now on serves `folder` (whole name, ending in its separator) in place of the one
  /// served so far; false with a message in *error, and then nothing served. Any thread.
  bool Serve(const std::string& folder, std::string* error);
  /// After a build: the pages it rewrote (UTF-8 names relative to the folder, with "/"), all
  /// pages when `reload_all`, and its failures (none after a good build). Any thread.
  void Published(const std::vector<std::string>& rewritten, bool reload_all,
                 const std::vector<ServedFinding>& failures);
  /// Ends every connection and the server's thread; waits for both.
  void Stop();

  /// Names (relative, with "/") never served, as include files and the state; asked on the
  /// server's thread for each request. Set before Start.
  std::function<bool(const std::string&)> hidden;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zoknit

#endif  // ZOKNIT_SITE_SERVER_H_
