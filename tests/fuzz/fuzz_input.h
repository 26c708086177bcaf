// Decoding a fuzz input into choices, byte strings and small file trees, and the check that
// stops a run when an invariant breaks. Plain code, so the targets also build without libFuzzer
// (the replay). Each target defines FuzzTarget; fuzz_entry.cpp hands it the input.
#ifndef ZOKNIT_TESTS_FUZZ_FUZZ_INPUT_H_
#define ZOKNIT_TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace zoknit {

/// Takes choices from the front of the input and byte strings after them; an exhausted input
/// answers zeros and empty strings.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  std::uint8_t Byte() { return pos_ < size_ ? static_cast<std::uint8_t>(data_[pos_++]) : 0; }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return v;
  }
  /// A value in [0, n).
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : Byte() % n; }
  bool Bit() { return (Byte() & 1) != 0; }
  /// A string of at most `max` bytes, its length in the byte before it.
  std::string Bytes(std::size_t max) {
    std::size_t n = Byte();
    if (n > max) n = max;
    if (n > size_ - pos_) n = size_ - pos_;
    std::string s(data_ + pos_, n);
    pos_ += n;
    return s;
  }
  /// Everything not yet taken.
  std::string Rest() {
    std::string s(data_ + pos_, size_ - pos_);
    pos_ = size_;
    return s;
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

/// Adds to `dirs` the folders of `optional` whose bits are set in the next byte (bit 0 the first).
template <std::size_t N>
void DecodeDirs(FuzzInput& in, const char* const (&optional)[N], std::set<std::string>* dirs) {
  const std::uint8_t bits = in.Byte();
  for (std::size_t i = 0; i < N; ++i) {
    if (bits & (1u << i)) dirs->insert(optional[i]);
  }
}

/// Up to seven files, each named from `names` (a later one of a name replaces the earlier),
/// with at most `max` bytes of the input each; `expand(raw, &i, &content)` may put text of
/// its own for the byte raw[i], taking the bytes after it that it reads (moving i), and answers
/// whether it did; every other byte is copied.
template <std::size_t N, typename Expand>
std::map<std::string, std::string> DecodeFiles(FuzzInput& in, const char* const (&names)[N],
                                               std::size_t max, Expand expand) {
  std::map<std::string, std::string> files;
  const std::size_t count = in.Below(8);
  for (std::size_t f = 0; f < count; ++f) {
    const char* name = names[in.Below(N)];
    const std::string raw = in.Bytes(max);
    std::string content;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (!expand(raw, &i, &content)) content += raw[i];
    }
    files[name] = content;
  }
  return files;
}

/// The target's check of one input.
void FuzzTarget(FuzzInput& in);

/// A small deterministic generator for read sizes and the like.
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

/// Prints the broken invariant and aborts, which libFuzzer and the replay report as a finding.
[[noreturn]] inline void InvariantFailed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zoknit

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) ::zoknit::InvariantFailed(__FILE__, __LINE__, #cond);     \
  } while (0)

#endif  // ZOKNIT_TESTS_FUZZ_FUZZ_INPUT_H_
