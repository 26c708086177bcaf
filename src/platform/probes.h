// What a prediction asks of the host about the run it predicts, beside the services the
// programs call: the limits the run would meet and the writes it would be refused. Each is
// asked without reading or changing anything.
#ifndef ZOKNIT_PLATFORM_PROBES_H_
#define ZOKNIT_PLATFORM_PROBES_H_

#include <cstdint>
#include <string>

namespace zoknit {

class HostProbes {
 public:
  virtual ~HostProbes() = default;

  /// 0 when this process may write the entry (a file opened for writing, a folder given a new
  /// entry) or nothing of that name exists; else the failure code such a write meets, 32 for a
  /// file held open (POSIX: by a standard handle), File not found for a folder removed while it
  /// is still the current one. Windows asks the share modes by an open that shares everything;
  /// 0 too where the system can't tell.
  virtual std::uint32_t WriteRefusal(const std::string& name) = 0;
  /// The most files this process may hold open at once, the standard handles among them;
  /// 0 when no limit applies or it can't be told.
  virtual std::uint64_t OpenFileLimit() = 0;
  /// The files this process holds open now that take a place below OpenFileLimit: the
  /// standard handles and any it was handed, if numbered below the limit.
  virtual std::uint64_t OpenFiles() = 0;
  /// The most bytes of memory this process may map (the lower of its address-space and data
  /// limits); 0 when no limit applies or it can't be told.
  virtual std::uint64_t MemoryLimit() = 0;
};

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_PROBES_H_
