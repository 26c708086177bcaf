/*
 * Gives the names of one file one key by asking three maps in turn, the name as given, its whole
 * path and its identity, and filling them on a miss.
 */
#include "check/file_keys.h"

#include "platform/platform.h"

namespace zoknit {

const std::string& FileKeys::Of(const std::string& name) {
  auto known = by_name_.find(name);
  if (known != by_name_.end()) return known->second;
  std::string path = SameFileKey(name, current_, nullptr, rules_, DotDot::kFold);
  auto spelled = by_path_.find(path);
  if (spelled == by_path_.end()) {
    std::string key = path;
    FileIdentity id;
    // A device (Windows) is asked nothing: it is no file of its own.
    if (!name.empty() && !IsDeviceName(name, rules_) && Sys().NameIdentity(name, &id)) {
      // The first path to reach an identity becomes its key, so later paths to it get that path.
      key = by_identity_.emplace(SameFileKey(name, current_, &id, rules_, DotDot::kFold), path)
                .first->second;
    }
    spelled = by_path_.emplace(std::move(path), std::move(key)).first;
  }
  return by_name_.emplace(name, spelled->second).first->second;
}

}  // namespace zoknit
