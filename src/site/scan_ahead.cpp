#include "site/scan_ahead.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

#include "check/scan.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

// A thread costs about what reading this many small files does: fewer files a thread read on
// those there are.
constexpr std::size_t kFilesPerThread = 32;

}  // namespace

std::vector<std::string> DirectiveNames(ReadAsBuilt& reading, const std::string& name) {
  std::vector<std::string> names;
  for (IncludeDirective& directive : ScanDirectives(reading.Reads(), name).directives) {
    names.push_back(std::move(directive.name));
  }
  return names;
}

ScanAhead::ScanAhead(std::vector<std::string> names, LineEnds line_ends, unsigned threads,
                     std::size_t window)
    : names_(std::move(names)),
      line_ends_(line_ends),
      threads_(std::max(1u, threads)),
      window_size_(std::max<std::size_t>(1, window)) {
  for (std::size_t i = 0; i < names_.size(); ++i) places_.emplace(names_[i], i);
  taken_.assign(names_.size(), false);
}

std::optional<std::vector<std::string>> ScanAhead::Take(const std::string& name) {
  auto found = places_.find(name);
  if (found == places_.end() || taken_[found->second]) return std::nullopt;
  const std::size_t place = found->second;
  if (place < window_first_ || place >= window_first_ + window_.size()) Fill(place);
  taken_[place] = true;
  return std::move(window_[place - window_first_]);
}

// Reads the window that begins at `first`, each thread with a reading of its own (the line
// ends' copies keep state a file, and their block is reused file after file). What the
// window holds waits in memory until it is taken.
void ScanAhead::Fill(std::size_t first) {
  const std::size_t end = std::min(names_.size(), first + window_size_);
  window_first_ = first;
  window_.assign(end - first, {});
  Platform& sys = Sys();
  std::atomic<std::size_t> next{first};
  auto scan = [&] {
    ReadAsBuilt reading(sys, line_ends_);
    for (std::size_t i; (i = next++) < end;) {
      if (!taken_[i]) window_[i - first] = DirectiveNames(reading, names_[i]);
    }
  };
  const std::size_t wanted = std::min<std::size_t>(threads_, (end - first) / kFilesPerThread);
  std::vector<std::thread> helpers;
  try {
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(scan);
  } catch (const std::system_error&) {
    // No thread more to be had: those started and this one read the window.
  }
  scan();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace zoknit
