// The identity of the files that names reach, each name asked once.
#ifndef ZOKNIT_CHECK_FILE_KEYS_H_
#define ZOKNIT_CHECK_FILE_KEYS_H_

#include <string>
#include <string_view>
#include <unordered_map>

#include "host_rules.h"

namespace zoknit {

/// The same-file keys (SameFileKey) of names, each made once: names that spell one whole path
/// from `current`, or that reach one identity now (a link, a hard link, a linked folder), have
/// one key. A name that reaches nothing has the key of its whole path.
class FileKeys {
 public:
  FileKeys(std::string_view current, const HostRules& rules) : current_(current), rules_(rules) {}
  /// The key of the file that `name` reaches.
  const std::string& Of(const std::string& name);

 private:
  std::string current_;
  const HostRules& rules_;
  std::unordered_map<std::string, std::string> by_name_;
  std::unordered_map<std::string, std::string> by_path_;      // whole path -> key
  std::unordered_map<std::string, std::string> by_identity_;  // identity -> key
};

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_FILE_KEYS_H_
