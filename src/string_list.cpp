#include "string_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace zoknit {

TStringList::~TStringList() { std::free(bytes_); }

namespace {
constexpr char kLineEnd[2] = {'\r', '\n'};
}  // namespace

// Grows by a quarter: realloc of a large block remaps its pages instead of copying them, so
// one whole expansion costs little more memory than its bytes.
void TStringList::Reserve(std::size_t more) {
  std::size_t used = size_ + pending_;
  if (more <= capacity_ - used) return;
  if (more > SIZE_MAX - used) throw std::bad_alloc();
  std::size_t wanted = used + more;
  std::size_t grown = capacity_ + capacity_ / 4;
  std::size_t capacity = std::max({wanted, grown, std::size_t{256}});
  void* bytes = std::realloc(bytes_, capacity);
  if (bytes == nullptr) throw std::bad_alloc();
  bytes_ = static_cast<char*>(bytes);
  capacity_ = capacity;
}

void TStringList::Add(std::string_view text) {
  pending_ = 0;
  Append(text.data(), text.size());
  EndPending(text.size());
}

void TStringList::Append(const char* data, std::size_t size) {
  if (size == 0) return;
  Reserve(size);
  std::memcpy(bytes_ + size_ + pending_, data, size);
  pending_ += size;
}

void TStringList::EndPending(std::size_t length) {
  pending_ = length;  // the bytes after the cut are dropped; the line end goes right after it
  Reserve(sizeof kLineEnd);
  ends_.push_back(size_ + length);
  std::memcpy(bytes_ + size_ + length, kLineEnd, sizeof kLineEnd);
  std::string_view text(bytes_ + size_, length);
  size_ += length + sizeof kLineEnd;
  pending_ = 0;
  if (indexed_) Index(text);
}

void TStringList::Index(std::string_view text) {
  std::size_t index = ends_.size() - 1;
  std::uint64_t hash = 0;
  bool keyed = Sys().NameHash(text, &hash);
  hashes_.push_back(hash);
  if (!keyed) {
    unkeyed_.push_back(index);
    return;
  }
  if ((index + 1) * 2 > slots_.size()) GrowIndex();
  std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(hash) & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  slots_[at] = static_cast<std::uint32_t>(index + 1);
}

void TStringList::GrowIndex() {
  std::size_t size = std::max<std::size_t>(16, slots_.size() * 2);
  std::vector<std::uint32_t> slots(size, 0);
  std::size_t mask = size - 1;
  for (std::uint32_t s : slots_) {
    if (s == 0) continue;
    std::size_t at = static_cast<std::size_t>(hashes_[s - 1]) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = s;
  }
  slots_.swap(slots);
}

std::string_view TStringList::Get(std::size_t index) const {
  std::size_t begin = index == 0 ? 0 : ends_[index - 1] + sizeof kLineEnd;
  return std::string_view(bytes_ + begin, ends_[index] - begin);
}

void TStringList::Clear() {
  size_ = 0;
  pending_ = 0;
  ends_.clear();
  std::fill(slots_.begin(), slots_.end(), 0);
  hashes_.clear();
  unkeyed_.clear();
}

void TStringList::Free() {
  Clear();
  std::free(bytes_);
  bytes_ = nullptr;
  capacity_ = 0;
  std::vector<std::size_t>().swap(ends_);
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<std::uint64_t>().swap(hashes_);
  std::vector<std::size_t>().swap(unkeyed_);
}

std::ptrdiff_t TStringList::Find(std::string_view name) const {
  Platform& sys = Sys();
  std::uint64_t hash = 0;
  if (!indexed_ || !sys.NameHash(name, &hash)) {
    for (std::size_t i = 0; i < Count(); ++i) {
      if (sys.NamesEqual(Get(i), name)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  // Equal names have equal keys, so only the entries with this key's hash and those without a
  // key can match; the platform's comparison has the last word. Entries sharing a hash lie in
  // one probe run, but not in index order: take the lowest index that matches.
  std::size_t found = SIZE_MAX;
  if (!slots_.empty()) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = static_cast<std::size_t>(hash) & mask; slots_[at] != 0;
         at = (at + 1) & mask) {
      std::size_t i = slots_[at] - 1;
      if (hashes_[i] == hash && i < found && sys.NamesEqual(Get(i), name)) found = i;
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
