#include "string_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace zoknit {

TStringList::~TStringList() { std::free(bytes_); }

// Grows by a quarter: realloc of a large block remaps its pages instead of copying them, so
// one whole expansion costs little more memory than its bytes.
void TStringList::Reserve(std::size_t more) {
  if (more <= capacity_ - size_) return;
  if (more > SIZE_MAX - size_) throw std::bad_alloc();
  std::size_t wanted = size_ + more;
  std::size_t grown = capacity_ + capacity_ / 4;
  std::size_t capacity = std::max({wanted, grown, std::size_t{256}});
  void* bytes = std::realloc(bytes_, capacity);
  if (bytes == nullptr) throw std::bad_alloc();
  bytes_ = static_cast<char*>(bytes);
  capacity_ = capacity;
}

void TStringList::Add(std::string_view text) {
  Reserve(text.size());
  ends_.push_back(size_ + text.size());
  if (!text.empty()) std::memcpy(bytes_ + size_, text.data(), text.size());
  size_ += text.size();
  if (!indexed_) return;
  std::size_t index = ends_.size() - 1;
  if (std::optional<std::string> key = Sys().NameKey(text)) {
    index_[*key].push_back(index);
  } else {
    unkeyed_.push_back(index);
  }
}

std::string_view TStringList::Get(std::size_t index) const {
  std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(bytes_ + begin, ends_[index] - begin);
}

void TStringList::Clear() {
  size_ = 0;
  ends_.clear();
  index_.clear();
  unkeyed_.clear();
}

void TStringList::Free() {
  Clear();
  std::free(bytes_);
  bytes_ = nullptr;
  capacity_ = 0;
  std::vector<std::size_t>().swap(ends_);
  std::unordered_map<std::string, std::vector<std::size_t>>().swap(index_);
  std::vector<std::size_t>().swap(unkeyed_);
}

std::ptrdiff_t TStringList::Find(std::string_view name) const {
  Platform& sys = Sys();
  std::optional<std::string> key;
  if (indexed_) key = sys.NameKey(name);
  if (!key) {
    for (std::size_t i = 0; i < Count(); ++i) {
      if (sys.NamesEqual(Get(i), name)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  // Equal names have equal keys, so only the entries under this key and those without a key
  // can match; the platform's comparison has the last word.
  std::size_t found = SIZE_MAX;
  auto bucket = index_.find(*key);
  if (bucket != index_.end()) {
    for (std::size_t i : bucket->second) {
      if (sys.NamesEqual(Get(i), name)) {
        found = i;
        break;
      }
    }
  }
  for (std::size_t i : unkeyed_) {
    if (i >= found) break;
    if (sys.NamesEqual(Get(i), name)) {
      found = i;
      break;
    }
  }
  return found == SIZE_MAX ? -1 : static_cast<std::ptrdiff_t>(found);
}

}  // namespace zoknit
