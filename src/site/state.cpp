#include "site/state.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "failure_code.h"
#include "site/site_files.h"

namespace zoknit {

namespace {

// The signature and the format's version open the file; a checksum of the body follows its
// length, so that a torn or damaged file is never taken for a state.
//   signature "zoknit-site state\n" | u32 version | u64 body length | u64 checksum of the body
//   body: text version | text settings | text output
//         files:  count, each: text name, stamp, u8 scanned, [count, include ids]
//         pages:  count, each: source id, u8 flags, count + opened ids, count + missing ids,
//                 output stamp
//         assets: count, each: source id, output stamp
// Numbers are LEB128 varints (signed ones zigzagged); a text is its length and its bytes; a
// stamp is u8 kind, size, mtime, ctime, volume, high, low.
constexpr char kSignature[] = "zoknit-site state\n";
constexpr std::size_t kSignatureSize = sizeof(kSignature) - 1;
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::size_t kHeaderSize = kSignatureSize + 4 + 8 + 8;

// FNV-1a over 8 bytes at a time (little-endian words, so that every host reads the same
// file), the last few bytes one by one: every step is one to one, so any changed word shows.
std::uint64_t Checksum(std::string_view bytes) {
  constexpr std::uint64_t kPrime = 1099511628211ull;
  std::uint64_t hash = 14695981039346656037ull;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    for (int k = 7; k >= 0; --k) word = word << 8 | static_cast<unsigned char>(bytes[i + k]);
    hash = (hash ^ word) * kPrime;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return hash;
}

class Writer {
 public:
  void Fixed(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  void Number(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }
  void Signed(std::int64_t value) {
    Number((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
  }
  void Text(std::string_view text) {
    Number(text.size());
    out_.append(text.data(), text.size());
  }
  void Ids(const std::vector<std::uint32_t>& ids) {
    Number(ids.size());
    for (std::uint32_t id : ids) Number(id);
  }
  void Stamp(const FileStamp& stamp) {
    out_.push_back(static_cast<char>(stamp.kind));
    Number(stamp.size);
    Signed(stamp.mtime_ns);
    Signed(stamp.ctime_ns);
    Number(stamp.id.volume);
    Number(stamp.id.high);
    Number(stamp.id.low);
  }
  std::string& Bytes() { return out_; }

 private:
  std::string out_;
};

// Reads what Writer wrote; every read past the end or out of range makes it fail for good.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return in_.empty(); }

  std::uint64_t Number() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (in_.empty()) return Fail();
      auto c = static_cast<unsigned char>(in_[0]);
      in_.remove_prefix(1);
      value |= static_cast<std::uint64_t>(c & 0x7f) << shift;
      if ((c & 0x80) == 0) return value;
    }
    return Fail();
  }
  std::int64_t Signed() {
    std::uint64_t value = Number();
    return static_cast<std::int64_t>((value >> 1) ^ (~(value & 1) + 1));
  }
  std::uint8_t Byte() {
    if (in_.empty()) return static_cast<std::uint8_t>(Fail());
    auto c = static_cast<std::uint8_t>(in_[0]);
    in_.remove_prefix(1);
    return c;
  }
  std::string Text() {
    std::uint64_t size = Number();
    if (!ok_ || size > in_.size()) return Fail(), std::string();
    std::string text(in_.substr(0, size));
    in_.remove_prefix(size);
    return text;
  }
  // A count of items, each at least one byte: no count beyond what is left can be right.
  std::size_t Count() {
    std::uint64_t count = Number();
    if (count > in_.size()) return static_cast<std::size_t>(Fail());
    return static_cast<std::size_t>(count);
  }
  std::uint32_t Id(std::size_t limit) {
    std::uint64_t id = Number();
    if (id >= limit) return static_cast<std::uint32_t>(Fail());
    return static_cast<std::uint32_t>(id);
  }
  std::vector<std::uint32_t> Ids(std::size_t limit) {
    std::vector<std::uint32_t> ids(Count());
    for (std::uint32_t& id : ids) id = Id(limit);
    return ids;
  }
  FileStamp Stamp() {
    FileStamp stamp;
    std::uint8_t kind = Byte();
    if (kind > static_cast<std::uint8_t>(FileKind::kOther)) Fail();
    stamp.kind = static_cast<FileKind>(kind);
    stamp.size = Number();
    stamp.mtime_ns = Signed();
    stamp.ctime_ns = Signed();
    stamp.id.volume = Number();
    stamp.id.high = Number();
    stamp.id.low = Number();
    return stamp;
  }

 private:
  std::uint64_t Fail() {
    ok_ = false;
    in_ = std::string_view();
    return 0;
  }
  std::string_view in_;
  bool ok_ = true;
};

std::uint64_t FixedAt(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

constexpr std::uint32_t kEmpty = UINT32_MAX;

// The slot that holds `name`'s id, or the free one where it would go.
std::size_t SiteState::Place(std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
    if (slots_[at] == kEmpty || files[slots_[at]].name == name) return at;
  }
}

std::uint32_t SiteState::Intern(const std::string& name) {
  if (2 * (files.size() + 1) > slots_.size()) Reindex();  // twice as large
  const std::size_t at = Place(name);
  if (slots_[at] != kEmpty) return slots_[at];
  slots_[at] = static_cast<std::uint32_t>(files.size());
  files.push_back(StateFile{name, FileStamp(), false, {}});
  return slots_[at];
}

std::int64_t SiteState::Find(const std::string& name) const {
  if (slots_.empty()) return -1;
  const std::size_t at = Place(name);
  return slots_[at] == kEmpty ? -1 : static_cast<std::int64_t>(slots_[at]);
}

bool SiteState::Reindex() {
  std::size_t size = 64;
  while (size < 2 * (files.size() + 1)) size *= 2;
  slots_.assign(size, kEmpty);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t at = Place(files[i].name);
    if (slots_[at] != kEmpty) return false;
    slots_[at] = static_cast<std::uint32_t>(i);
  }
  return true;
}

bool SameState(const SiteState& a, const SiteState& b) {
  auto same_page = [](const StatePage& x, const StatePage& y) {
    return x.source == y.source && x.flags == y.flags && x.opened == y.opened &&
           x.missing == y.missing && x.output == y.output;
  };
  return SameStateButPages(a, b) &&
         std::equal(a.pages.begin(), a.pages.end(), b.pages.begin(), b.pages.end(), same_page);
}

bool SameStateButPages(const SiteState& a, const SiteState& b) {
  auto same_file = [](const StateFile& x, const StateFile& y) {
    // The include ids of a file not scanned are not written.
    return x.name == y.name && x.stamp == y.stamp && x.scanned == y.scanned &&
           (!x.scanned || x.includes == y.includes);
  };
  auto same_asset = [](const StateAsset& x, const StateAsset& y) {
    return x.source == y.source && x.output == y.output;
  };
  return a.version == b.version && a.settings == b.settings && a.output == b.output &&
         std::equal(a.files.begin(), a.files.end(), b.files.begin(), b.files.end(), same_file) &&
         std::equal(a.assets.begin(), a.assets.end(), b.assets.begin(), b.assets.end(), same_asset);
}

std::string EncodeState(const SiteState& state) {
  Writer body;
  // About what a site's state takes, so that the bytes are seldom moved as they grow.
  body.Bytes().reserve(64 + 64 * state.files.size() + 48 * state.pages.size());
  body.Text(state.version);
  body.Text(state.settings);
  body.Text(state.output);
  body.Number(state.files.size());
  for (const StateFile& file : state.files) {
    body.Text(file.name);
    body.Stamp(file.stamp);
    body.Fixed(file.scanned ? 1 : 0, 1);
    if (file.scanned) body.Ids(file.includes);
  }
  body.Number(state.pages.size());
  for (const StatePage& page : state.pages) {
    body.Number(page.source);
    body.Fixed(page.flags, 1);
    body.Ids(page.opened);
    body.Ids(page.missing);
    body.Stamp(page.output);
  }
  body.Number(state.assets.size());
  for (const StateAsset& asset : state.assets) {
    body.Number(asset.source);
    body.Stamp(asset.output);
  }
  Writer file;
  file.Bytes().append(kSignature, kSignatureSize);
  file.Fixed(kFormatVersion, 4);
  file.Fixed(body.Bytes().size(), 8);
  file.Fixed(Checksum(body.Bytes()), 8);
  file.Bytes() += body.Bytes();
  return std::move(file.Bytes());
}

StateLoad DecodeState(std::string_view bytes, SiteState* state) {
  *state = SiteState();
  if (bytes.size() < kSignatureSize || std::memcmp(bytes.data(), kSignature, kSignatureSize) != 0) {
    // A file cut inside its signature is a torn state, not another program's.
    bool torn =
        bytes.size() < kSignatureSize && std::memcmp(bytes.data(), kSignature, bytes.size()) == 0;
    return torn ? StateLoad::kCorrupt : StateLoad::kForeign;
  }
  if (bytes.size() < kHeaderSize) return StateLoad::kCorrupt;
  if (FixedAt(bytes, kSignatureSize, 4) != kFormatVersion) return StateLoad::kForeign;
  std::uint64_t size = FixedAt(bytes, kSignatureSize + 4, 8);
  std::string_view body = bytes.substr(kHeaderSize);
  if (size != body.size() || FixedAt(bytes, kSignatureSize + 12, 8) != Checksum(body)) {
    return StateLoad::kCorrupt;
  }
  Reader in(body);
  SiteState read;
  read.version = in.Text();
  read.settings = in.Text();
  read.output = in.Text();
  read.files.resize(in.Count());
  // Include ids may point forward in the table: they are checked once it is whole.
  const std::size_t id_limit = UINT32_MAX;
  for (StateFile& file : read.files) {
    file.name = in.Text();
    file.stamp = in.Stamp();
    file.scanned = in.Byte() != 0;
    if (file.scanned) file.includes = in.Ids(id_limit);
  }
  const std::size_t files = read.files.size();
  for (const StateFile& file : read.files) {
    for (std::uint32_t id : file.includes) {
      if (id >= files) return StateLoad::kCorrupt;
    }
  }
  read.pages.resize(in.Count());
  for (StatePage& page : read.pages) {
    page.source = in.Id(files);
    page.flags = in.Byte();
    page.opened = in.Ids(files);
    page.missing = in.Ids(files);
    page.output = in.Stamp();
  }
  read.assets.resize(in.Count());
  for (StateAsset& asset : read.assets) {
    asset.source = in.Id(files);
    asset.output = in.Stamp();
  }
  if (!in.ok() || !in.AtEnd()) return StateLoad::kCorrupt;
  if (!read.Reindex()) return StateLoad::kCorrupt;
  *state = std::move(read);
  return StateLoad::kLoaded;
}

StateLoad LoadState(const std::string& name, SiteState* state, std::string* bytes_read) {
  *state = SiteState();
  std::string own;
  std::string& bytes = bytes_read != nullptr ? *bytes_read : own;
  std::uint32_t code = 0;
  if (!ReadWholeFile(name, &bytes, &code)) {
    return code == kFileNotFound || code == kPathNotFound ? StateLoad::kMissing
                                                          : StateLoad::kCorrupt;
  }
  return DecodeState(bytes, state);
}

bool SaveState(const std::string& name, const SiteState& state, std::uint32_t* code) {
  return ReplaceFile(name, EncodeState(state), code);
}

}  // namespace zoknit
