#include "check/file_cache.h"

#include <vector>

#include "failure_code.h"
#include "host_rules.h"
#include "platform/platform.h"

namespace zoknit {

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  FileKind kind = Sys().GetFileKind(name);
  return kind != FileKind::kNone && kind != FileKind::kDirectory;
}

// The output folder's key is made before the current folder is asked, as it always was: from
// an empty current folder.
FileCache::FileCache(Findings& findings, const OutputFolder& output)
    : findings_(findings), output_(output) {
  out_key_ = Key(output_.Path() + "x");
  out_key_.pop_back();
  if (!Sys().CurrentDirectory(&current_)) current_.clear();
}

FileCache::Entry& FileCache::Get(const std::string& name, bool read, bool page) {
  Entry* entry = Named(name);
  if (entry == nullptr) {
    entry = &entries_.emplace_back(
        Entry{ScanFile(name, read, findings_), name, false, false, false, nullptr});
    bool keyed = entry->scan.open_code == 0 && keys_.emplace(Key(name), entry).second;
    if (!page || !keyed) names_[name] = entry;
    FileScan& scan = entry->scan;
    // Not there yet, the output folder is by the time zoknit opens this name: the folder
    // can't be read, and nothing lies in it but the pages written.
    if ((scan.open_code == kFileNotFound || scan.open_code == kPathNotFound) &&
        output_.Made()) {
      if (output_.IsFolder(name)) {
        scan.open_code = kAccessDenied;
      } else if (output_.Holds(name)) {
        scan.open_code = kFileNotFound;
      }
    }
  } else if (read && !entry->scan.read && entry->scan.open_code == 0) {
    entry->scan = ScanFile(entry->shown, true, findings_);
  } else if (read && entry->released) {
    // Read again as zoknit reads it again; its findings were added at its first read.
    Findings again;
    entry->scan = ScanFile(entry->shown, true, again);
    entry->released = false;
  }
  return *entry;
}

void FileCache::Release(Entry& entry) {
  FileScan& scan = entry.scan;
  if (entry.included || entry.written_by != nullptr || scan.directives.empty() || scan.device ||
      scan.open_code != 0 || scan.read_code != 0) {
    return;
  }
  std::vector<IncludeDirective>().swap(scan.directives);
  entry.released = true;
}

// Most written pages are never included: such a page is kept as a record by its name part,
// its entry made when a name reaches it.
void FileCache::Written(const PagePrediction& page, std::uint64_t openings) {
  const std::string& name = page.out_file;
  std::string key = Key(name);
  std::string leaf = LeafKey(name.substr(OutputFolder::LeafAt(name)));
  auto known = written_.find(leaf);
  if (known != written_.end()) Made(known->second);
  if (known == written_.end() && names_.count(name) == 0 && keys_.count(key) == 0 &&
      key.size() > out_key_.size() && key.compare(0, out_key_.size(), out_key_) == 0 &&
      key.compare(out_key_.size(), std::string::npos, leaf) == 0) {
    written_.emplace(std::move(leaf), WrittenPage{nullptr, &page, openings});
    return;
  }
  Entry*& keyed = keys_[key];
  if (keyed == nullptr) {
    keyed = &entries_.emplace_back(Entry{{}, name, false, false, false, nullptr});
  }
  keyed->scan = WrittenScan(page, openings);
  keyed->written_by = &page.in_file;
  keyed->released = false;
  names_[name] = keyed;
  written_[leaf] = WrittenPage{keyed, &page, openings};
}

void FileCache::ReleaseNamed(const std::string& name) {
  if (Entry* entry = Find(name)) Release(*entry);
}

FileCache::Entry* FileCache::Find(const std::string& name) const {
  auto it = names_.find(name);
  if (it != names_.end()) return it->second;
  auto keyed = keys_.find(Key(name));
  return keyed != keys_.end() && keyed->second->shown == name ? keyed->second : nullptr;
}

// The entry of this name, or of another name for the same file: one with the same key
// that the run writes, or that opens, as this name does (it is opened to tell).
FileCache::Entry* FileCache::Named(const std::string& name) {
  auto named = names_.find(name);
  if (named != names_.end()) return named->second;
  std::string key = Key(name);
  auto keyed = keys_.find(key);
  if (keyed == keys_.end()) {
    // A written page kept as a record has the key of the output folder and its name part.
    if (!written_.empty() && key.size() > out_key_.size() &&
        key.compare(0, out_key_.size(), out_key_) == 0) {
      auto written = written_.find(key.substr(out_key_.size()));
      if (written != written_.end() && written->second.entry == nullptr) {
        Entry* entry = Made(written->second);
        names_[name] = entry;
        return entry;
      }
    }
    return ByIdentity(name);
  }
  // The entry of a page opened as a page, under its own name.
  if (keyed->second->shown == name) return keyed->second;
  if (keyed->second->written_by == nullptr && !FileExists(name)) return nullptr;
  names_[name] = keyed->second;
  return keyed->second;
}

// A page written earlier in the run, reached under another spelling of the output folder.
FileCache::Entry* FileCache::ByIdentity(const std::string& name) {
  if (written_.empty()) return nullptr;
  auto written = written_.find(LeafKey(name.substr(OutputFolder::LeafAt(name))));
  if (written == written_.end() || !output_.Holds(name)) return nullptr;
  Entry* entry = Made(written->second);
  names_[name] = entry;
  return entry;
}

// What a written page holds when the run reads it again: one line per entry, the
// directives expanded; those that stayed text now begin lines of their own.
FileScan FileCache::WrittenScan(const PagePrediction& page, std::uint64_t openings) {
  FileScan scan;
  scan.read = true;
  scan.lines = page.entries;
  scan.openings = openings;
  return scan;
}

// The entry of a written page, made from its record as Written() makes one.
FileCache::Entry* FileCache::Made(WrittenPage& written) {
  if (written.entry != nullptr) return written.entry;
  const std::string& name = written.page->out_file;
  Entry* entry = &entries_.emplace_back(Entry{WrittenScan(*written.page, written.openings),
                                              name, false, false, false,
                                              &written.page->in_file});
  keys_[Key(name)] = entry;
  names_[name] = entry;
  written.entry = entry;
  return entry;
}

// The same-file key of a name by its whole path, ".." kept where a link may lead it
// elsewhere: a key equal for names that open one file whatever the folders on the way
// ("./news.html", "news.html", "out//a.htm"). The files may not be there yet, so no
// identity is asked.
std::string FileCache::Key(const std::string& name) const {
  return SameFileKey(name, current_, nullptr, Sys().Rules(), DotDot::kKeep);
}

// A name inside the output folder as the host compares it.
std::string FileCache::LeafKey(const std::string& leaf) {
  return SameFileKey(leaf, "", nullptr, Sys().Rules(), DotDot::kKeep);
}

}  // namespace zoknit
