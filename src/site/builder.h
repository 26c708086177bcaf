// One build of a site: the description settled, the state locked and read, the pages planned
// and run, the assets copied, the outputs of what is gone removed, the state written.
#ifndef ZOKNIT_SITE_BUILDER_H_
#define ZOKNIT_SITE_BUILDER_H_

#include <cstdint>
#include <string>

#include "check/output.h"
#include "site/live.h"
#include "site/stamp.h"
#include "site/state.h"
#include "site/walk.h"

namespace zoknit {

/// What zoknit-site was asked to do, from its arguments.
struct SiteOptions {
  bool init = false;
  bool watch = false;  // watch or serve
  LiveOptions live;
  bool clock = false;          // the summary starts with the time of day
  bool serve_options = false;  // --port or --host given
  std::string folder;          // -C
  unsigned jobs = 0;           // 0: every core
  bool quiet = false;
  bool verbose = false;
  bool explain = false;
  bool no_wait = false;
  std::uint32_t shard = 0;  // from 0
  std::uint32_t shards = 1;
  Format format = Format::kGnu;
  int fail_from = 2;  // the lowest severity that fails: 1 warning, 2 error, 3 never
};

/// What a watch keeps of its last build for the next one: the walk and the state as that build
/// left them, so that a build of named changes stamps those alone.
struct BuildMemory {
  bool valid = false;
  std::string why_not;   ///< when not valid after a build: why the next one looks at everything
  std::string settings;  ///< the settings it built with
  SiteFiles files;
  SiteState state;       ///< as the state file holds it
  FileStamp lock;        ///< the lock file's stamp after that build wrote it
  FileStamp state_file;  ///< the state file's stamp after that build
};

/// Builds the site that `options` name, its lines through `out`; fills *report for a watch
/// when given, and goes on from *memory (then keeps this build in it) when given. Returns the
/// exit status: 0 built, 1 a page failed, 2 a wrong description or another build running
/// (--no-wait).
int BuildSite(const SiteOptions& options, Output& out, BuildReport* report = nullptr,
              BuildMemory* memory = nullptr);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_BUILDER_H_
