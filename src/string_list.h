// TStringList: an ordered, growable list of byte strings, kept compactly in one buffer.
// The entries lie one after another, each followed by CR LF, so a list of lines is also the
// text those lines make.
#ifndef ZOKNIT_STRING_LIST_H_
#define ZOKNIT_STRING_LIST_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zoknit {

class TStringList {
 public:
  /// An indexed list answers Find through a hash of the platform's name key.
  explicit TStringList(bool indexed = false) : indexed_(indexed) {}
  ~TStringList();
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  /// Adds an entry; an entry under way is dropped.
  void Add(std::string_view text);
  /// Appends bytes to the entry under way, which the next EndPending adds to the list.
  void Append(const char* data, std::size_t size);
  /// The bytes appended since the last entry was added; valid until the next change.
  std::string_view Pending() const { return std::string_view(bytes_ + size_, pending_); }
  /// Adds the entry under way, cut to its first `length` bytes (at most Pending().size()).
  void EndPending(std::size_t length);
  /// Every entry, each followed by CR LF; valid until the next change.
  std::string_view Text() const { return std::string_view(bytes_, size_); }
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
  void GrowIndex();
  void Index(std::string_view text);

  char* bytes_ = nullptr;
  std::size_t size_ = 0;     // the entries with their line ends
  std::size_t pending_ = 0;  // the entry under way, after them
  std::size_t capacity_ = 0;
  std::vector<std::size_t> ends_;  // where each entry's text ends
  bool indexed_;
  // The index of an indexed list: open addressing over the entries' name hashes. A slot holds
  // an entry's index + 1, or 0 when free; hashes_ runs parallel to the entries.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::size_t> unkeyed_;  // entries the platform gave no key for
};

}  // namespace zoknit

#endif  // ZOKNIT_STRING_LIST_H_
