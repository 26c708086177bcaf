// TStringList: an ordered, growable list of byte strings, kept compactly in one buffer.
#ifndef ZOKNIT_STRING_LIST_H_
#define ZOKNIT_STRING_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zoknit {

class TStringList {
 public:
  /// An indexed list answers Find through a hash of the platform's name key.
  explicit TStringList(bool indexed = false) : indexed_(indexed) {}
  ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  void Add(std::string_view text);
  /// The entry at `index` (from 0); valid until the next Add or Clear.
  std::string_view Get(std::size_t index) const;
  std::size_t Count() const { return ends_.size(); }
  /// Removes every entry, keeping the storage for reuse.
  void Clear();
  /// Removes every entry and releases the storage.
  void Free();
  /// Index of the first entry equal to `name` under the platform's name rule, or -1.
  std::ptrdiff_t Find(std::string_view name) const;

 private:
  void Reserve(std::size_t more);

  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<std::size_t> ends_;
  bool indexed_;
  std::unordered_map<std::string, std::vector<std::size_t>> index_;
  std::vector<std::size_t> unkeyed_;  // entries the platform gave no key for
};

}  // namespace zoknit

#endif  // ZOKNIT_STRING_LIST_H_
