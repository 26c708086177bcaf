// The files of a predicted run, each read once and known under every name that reaches it,
// the pages that the run writes earlier among them.
#ifndef ZOKNIT_CHECK_FILE_CACHE_H_
#define ZOKNIT_CHECK_FILE_CACHE_H_

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "check/finding.h"
#include "check/output_folder.h"
#include "check/predict.h"
#include "check/scan.h"

namespace zoknit {

/// A file (no folder) of that name, asked by its status: nothing is opened, and an open could
/// wait forever at a FIFO.
bool FileExists(const std::string& name);

// Every file the run reads, each read once and named in the findings by the first name it is
// opened under. Another name with the same key is taken for the same file once it opens too.
class FileCache {
 public:
  struct Entry {
    FileScan scan;
    std::string shown;
    bool included = false;           ///< opened, or tried, as an include
    bool included_by_other = false;  ///< expanded as an include of a page other than itself
    bool released = false;  ///< its directives dropped after its page's walk; read again if needed
    /// The page whose output this is, written earlier in the run, in the run's page list.
    const std::string* written_by = nullptr;
  };

  /// The findings of each first read go to `findings`; both must outlive the cache.
  FileCache(Findings& findings, const OutputFolder& output);
  /// The file opened, and read through when `read`. A page opened as a page (`page`) is
  /// found by its key alone, its name being the one it is shown by: a node less a page.
  Entry& Get(const std::string& name, bool read, bool page = false);
  /// A page's own file, walked: most pages are no include of another, so its directives go
  /// and a later include of it reads it again.
  void Release(Entry& entry);
  /// The output page that the run has written for `page` (its output file's name and its
  /// lines) with `openings` directives left as text: what a later include of that name, or of
  /// another name for it, reads in place of what lies there now.
  void Written(const PagePrediction& page, std::uint64_t openings);
  /// Release() of the entry read under this name.
  void ReleaseNamed(const std::string& name);
  /// The file read under this name, or nullptr.
  Entry* Find(const std::string& name) const;

 private:
  // A page written earlier in the run, kept as a record until now.
  struct WrittenPage {
    Entry* entry;  // nullptr until a name reaches it
    const PagePrediction* page;  // in the run's page list, which is reserved and never moves
    std::uint64_t openings;
  };

  Entry* Named(const std::string& name);
  Entry* ByIdentity(const std::string& name);
  static FileScan WrittenScan(const PagePrediction& page, std::uint64_t openings);
  Entry* Made(WrittenPage& written);
  std::string Key(const std::string& name) const;
  static std::string LeafKey(const std::string& leaf);

  Findings& findings_;
  std::deque<Entry> entries_;  // stays in place as it grows
  std::unordered_map<std::string, Entry*> names_;
  std::unordered_map<std::string, Entry*> keys_;  // the first entry of a key that opened
  const OutputFolder& output_;
  std::string current_;  // the current folder as a whole path, or empty when unknown
  // The pages written, by their name part.
  std::unordered_map<std::string, WrittenPage> written_;
  // The key of a name in the output folder without its name part.
  std::string out_key_;
};

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_FILE_CACHE_H_
