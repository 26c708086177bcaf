/*
 * Compares what the last build recorded with the stamps of now, and keeps nothing between calls.
 * WhyBuild stops at the first test that calls for a run and returns it as a Reason, which
 * ExplainReason puts into words. IncludedNames walks from the pages through their includes, with
 * SiteKey making different spellings of one file meet in one entry.
 */
#include "site/build.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zoknit {

Reason WhyBuild(const SiteState& old, const StatePage* record, bool settings_same,
                const FileStamp& output, const StampLookup& stamp_of) {
  // This test comes first because the later ones read through `record`. The flag tests need no
  // stamps, so they stand ahead of the lookups.
  if (record == nullptr) return {Why::kNew, {}};
  if (!settings_same) return {Why::kSettings, {}};
  if ((record->flags & kPageFailed) != 0) return {Why::kFailed, {}};
  if ((record->flags & kPageRacy) != 0) return {Why::kRacy, {}};
  // The ids index `old.files`, so `record` must belong to `old`.
  for (std::uint32_t id : record->opened) {
    const StateFile& file = old.files[id];
    if (stamp_of(id) != file.stamp) return {Why::kChanged, file.name};
  }
  // A missed name has no earlier stamp to compare, so anything found there now, even a folder,
  // counts.
  for (std::uint32_t id : record->missing) {
    const StateFile& file = old.files[id];
    if (stamp_of(id).kind != FileKind::kNone) return {Why::kAppeared, file.name};
  }
  if (output != record->output) {
    return {output.kind == FileKind::kNone ? Why::kOutputGone : Why::kOutputChanged, {}};
  }
  return {};
}

std::string ExplainReason(const Reason& reason) {
  switch (reason.why) {
    case Why::kUpToDate:
      return "up to date";
    case Why::kNew:
      return "not built before";
    case Why::kSettings:
      return "the settings or the program changed";
    case Why::kFailed:
      return "it failed last time";
    case Why::kRacy:
      return "a file it read changed while the last build ran";
    case Why::kChanged:
      return reason.name + " changed";
    case Why::kAppeared:
      return reason.name + " now exists";
    case Why::kOutputChanged:
      return "its output was changed by hand";
    case Why::kOutputGone:
      return "its output was removed";
  }
  return {};
}

bool CopyAgain(const StateAsset* record, const FileStamp& recorded_source, const FileStamp& source,
               const FileStamp& output) {
  // A source recorded with kind kNone forces a copy even if the source has no stamp now either.
  return record == nullptr || recorded_source.kind == FileKind::kNone ||
         recorded_source != source || record->output != output;
}

bool RacyStamp(const FileStamp& stamp, std::int64_t start_ns) {
  // Equal times count as racy: with a start of 1000, a time of 1000 is racy and 999 is not. The
  // ctime also catches a file whose mtime was set back.
  return stamp.mtime_ns >= start_ns || stamp.ctime_ns >= start_ns;
}

std::string SiteKey(const std::string& name, const HostRules& rules) {
  std::string key = NormalPath(name, rules);
  if (rules.windows) {
    // Only ASCII letters fold; other bytes stay, so names differing in the case of other letters
    // keep separate keys.
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return key;
}

bool BrowserFetched(const std::string& name) {
  static const char* const kExtensions[] = {
      "css", "js",  "mjs", "map",  "png",   "jpg", "jpeg", "gif", "webp", "avif",
      "svg", "ico", "bmp", "woff", "woff2", "ttf", "otf",  "eot", "json", "wasm",
  };
  std::size_t dot = name.find_last_of('.');
  std::size_t cut = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder: in "v1.2/readme" the dot is at 2 and the
  // separator at 4, so there is no extension.
  if (dot == std::string::npos || (cut != std::string::npos && dot < cut)) return false;
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* known) { return extension == known; });
}

std::uint32_t ShardOf(const std::string& name, std::uint32_t shards) {
  // `shards` must not be 0. A hash of 10 with 4 shards gives shard 2.
  return static_cast<std::uint32_t>(HashKey(name, /*fold_ascii=*/false) % shards);
}

std::unordered_set<std::string> IncludedNames(
    const std::vector<std::string>& pages, const HostRules& rules,
    const std::function<std::vector<std::string>(const std::string& name, std::size_t page)>&
        scan) {
  std::unordered_set<std::string> included;
  std::unordered_set<std::string> seen;  // names as written, most of them many times
  std::vector<std::string> waiting;      // includes not scanned yet, the last found first
  auto scan_one = [&](const std::string& file, std::size_t page) {
    const std::string own = SiteKey(file, rules);
    for (std::string& name : scan(file, page)) {
      if (seen.count(name) != 0) continue;
      // A file that names itself is not made an include by that alone.
      std::string key = SiteKey(name, rules);
      // A self-named file stays out of `seen`, so the same spelling in another file can still make
      // it an include.
      if (key != own) seen.insert(name);
      // Only a new key is queued, so files that include each other in a circle end the walk.
      if (key != own && included.insert(std::move(key)).second) waiting.push_back(std::move(name));
    }
  };
  for (std::size_t page = 0; page < pages.size(); ++page) {
    scan_one(pages[page], page);
    while (!waiting.empty()) {
      // The name is moved out before the scan, which may add to `waiting`.
      const std::string file = std::move(waiting.back());
      waiting.pop_back();
      scan_one(file, kNotAPage);
    }
  }
  return included;
}

}  // namespace zoknit
