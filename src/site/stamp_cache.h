// The stamps of the files a build asks about, each asked once a build.
#ifndef ZOKNIT_SITE_STAMP_CACHE_H_
#define ZOKNIT_SITE_STAMP_CACHE_H_

#include <atomic>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host_rules.h"
#include "platform/platform.h"
#include "site/stamp.h"

namespace zoknit {

// Every stamp asked once a build, by the name with its "." parts folded ("./a" is "a"); a
// file the build wrote is asked again.
class StampCache {
 public:
  /// The stamp of `name` (its place stays while the cache lives).
  const FileStamp& Of(const std::string& name) {
    Entry& entry = stamps_[NormalPath(name, Sys().Rules())];
    if (!entry.asked) {
      if (!Sys().StampOf(name, &entry.stamp)) entry.stamp = FileStamp();
      entry.asked = true;
    }
    return entry.stamp;
  }
  void Forget(const std::string& name) {
    auto found = stamps_.find(NormalPath(name, Sys().Rules()));
    if (found != stamps_.end()) found->second.asked = false;
  }
  /// Takes the stamps of the folders' entries at once (each folder ends in a separator),
  /// where most of them will be asked for: one listing in place of a status call a name, the
  /// folders listed on up to `threads` threads.
  void Prefill(const std::vector<std::string>& folders, unsigned threads) {
    using Listing = std::vector<std::pair<std::string, FileStamp>>;
    std::vector<Listing> listings(folders.size());
    std::atomic<std::size_t> next{0};
    auto list = [&] {
      const HostRules& rules = Sys().Rules();
      std::vector<NamedStamp> entries;
      for (std::size_t i; (i = next++) < folders.size();) {
        if (!Sys().StampFolder(folders[i], &entries)) continue;
        for (NamedStamp& entry : entries) {
          listings[i].emplace_back(NormalPath(folders[i] + entry.name, rules), entry.stamp);
        }
      }
    };
    std::vector<std::thread> helpers;
    // A thread costs about what a few folders' listings do: none for a small site.
    const std::size_t wanted = std::min<std::size_t>(threads, folders.size() / 4);
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(list);
    list();
    for (std::thread& helper : helpers) helper.join();
    // In the folders' order, the first stamp of a name kept, as one listing after another.
    for (Listing& listing : listings) {
      for (auto& [key, stamp] : listing) {
        Entry& known = stamps_[std::move(key)];
        if (known.asked) continue;
        known.stamp = stamp;
        known.asked = true;
      }
    }
  }

 private:
  struct Entry {
    FileStamp stamp;
    bool asked = false;
  };
  std::unordered_map<std::string, Entry> stamps_;  // nodes: their places stay
};

}  // namespace zoknit

#endif  // ZOKNIT_SITE_STAMP_CACHE_H_
