// Serves a folder through SiteServer, as zoknit-site serve will, and takes the builds' news
// from standard input, one command a line:
//   publish [all] PAGE...                 pages rewritten by a good build (all: every page)
//   fail FILE LINE COLUMN MESSAGE...      a build that failed there
//   rename FROM TO                        renames FROM to TO in the folder, as a build does
//   stop                                  ends the server and the program
// Usage: serve_fixture FOLDER [--port N | --default-port N] [--host ADDR] [--hidden NAME]...
// (--port is a port asked for; --default-port one that may be taken, as 8080 is by default)
// The URL goes to standard output as the first line, then "published" after each build,
// "renamed" or "refused CODE" after a rename.
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "site/server.h"

int main(int argc, char** argv) {
  using namespace zoknit;
  SetProcessArguments(argc, argv);
  if (argc < 2) {
    std::cerr << "usage: serve_fixture FOLDER [--port N] [--host ADDR] [--hidden NAME]...\n";
    return 2;
  }
  ServeOptions options;
  options.folder = argv[1];
  if (options.folder.back() != Sys().Rules().separator) options.folder += Sys().Rules().separator;
  std::set<std::string> hidden;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") {
      options.port = static_cast<unsigned>(std::stoul(argv[i + 1]));
      options.port_given = true;
    } else if (flag == "--default-port") {
      options.port = static_cast<unsigned>(std::stoul(argv[i + 1]));
    } else if (flag == "--host") {
      options.host = argv[i + 1];
    } else if (flag == "--hidden") {
      hidden.insert(argv[i + 1]);
    }
  }
  SiteServer server;
  server.hidden = [&hidden](const std::string& name) { return hidden.count(name) > 0; };
  std::string url;
  std::string error;
  if (!server.Start(options, &url, &error)) {
    std::cout << "error: " << error << std::endl;
    return 2;
  }
  std::cout << url << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "stop") break;
    if (command == "rename") {
      std::string from;
      std::string to;
      words >> from >> to;
      if (Sys().Rename(options.folder + from, options.folder + to)) {
        std::cout << "renamed" << std::endl;
      } else {
        std::cout << "refused " << Sys().LastError() << std::endl;
      }
      continue;
    }
    if (command == "publish") {
      std::vector<std::string> pages;
      bool all = false;
      for (std::string page; words >> page;) {
        if (page == "all") {
          all = true;
        } else {
          pages.push_back(page);
        }
      }
      server.Published(pages, all, {});
    } else if (command == "fail") {
      ServedFinding finding;
      words >> finding.file >> finding.line >> finding.column;
      std::getline(words >> std::ws, finding.message);
      server.Published({}, false, {finding});
    }
    std::cout << "published" << std::endl;
  }
  server.Stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
