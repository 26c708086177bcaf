// The build's memory of the site: what each page's run opened and missed, with every file's
// stamp, and the stamps of the outputs it wrote. One binary file, rewritten whole.
#ifndef ZOKNIT_SITE_STATE_H_
#define ZOKNIT_SITE_STATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "site/stamp.h"

namespace zoknit {

/// A name that pages refer to (a page, an include, a name not found, an asset) and its stamp.
struct StateFile {
  std::string name;  ///< as the runs open it, from the site's root
  FileStamp stamp;
  bool scanned = false;                 ///< `includes` holds the file's directives
  std::vector<std::uint32_t> includes;  ///< ids of the names its directives include
};

enum StatePageFlag : std::uint8_t {
  kPageFailed = 1,     ///< the run failed or the gate refused it: built again next time
  kPageRacy = 2,       ///< a file it opened changed while the build ran: built again next time
  kPagePredicted = 4,  ///< the checker's prediction ran for it
  kPageWarned = 8,     ///< the prediction found warnings
};

/// One page: the files its run opened (the page first), the names it missed, its output.
struct StatePage {
  std::uint32_t source = 0;  ///< the page's id; its output has the same name in the output
  std::uint8_t flags = 0;
  std::vector<std::uint32_t> opened;
  std::vector<std::uint32_t> missing;
  FileStamp output;
};

/// A file published as it is: its source's id (its stamp is the table's) and its copy's stamp.
struct StateAsset {
  std::uint32_t source = 0;
  FileStamp output;
};

/// The whole state; ids index `files`.
class SiteState {
 public:
  std::string version;   ///< the program's version that wrote it
  std::string settings;  ///< every setting that changes an output, as one text
  std::string output;    ///< the output folder the outputs were written to
  std::vector<StateFile> files;
  std::vector<StatePage> pages;
  std::vector<StateAsset> assets;

  /// The id of `name`, added to the table when new.
  std::uint32_t Intern(const std::string& name);
  /// The id of `name`, or -1 when the table has none.
  std::int64_t Find(const std::string& name) const;
  /// Makes the index of names anew after `files` was filled another way; false when a name
  /// is there twice.
  bool Reindex();

 private:
  std::size_t Place(std::string_view name) const;
  // The ids by their names' hash, probed one slot after another (kEmpty: free); at most half
  // full. The names themselves stay in `files` alone.
  std::vector<std::uint32_t> slots_;
};

enum class StateLoad {
  kLoaded,
  kMissing,  ///< no state yet
  kCorrupt,  ///< truncated, damaged or unreadable
  kForeign,  ///< another program's file, or another version of the format
};

/// True when the two states' files hold the same bytes.
bool SameState(const SiteState& a, const SiteState& b);
/// SameState but for the pages' records, which the caller compares its own way.
bool SameStateButPages(const SiteState& a, const SiteState& b);
/// The bytes of the state file.
std::string EncodeState(const SiteState& state);
/// Reads the bytes back; anything but kLoaded leaves *state empty.
StateLoad DecodeState(std::string_view bytes, SiteState* state);

/// Reads the state file `name` through the platform; its bytes into *bytes when asked.
StateLoad LoadState(const std::string& name, SiteState* state, std::string* bytes = nullptr);
/// Writes the state file beside `name` and renames it into place; false with *code set.
bool SaveState(const std::string& name, const SiteState& state, std::uint32_t* code);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_STATE_H_
