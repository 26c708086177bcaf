// The failure codes the program produces or treats itself. They sit below every other part:
// the hosts, the fake and the error module all take them from here.
#ifndef ZOKNIT_FAILURE_CODE_H_
#define ZOKNIT_FAILURE_CODE_H_

#include <cstdint>

namespace zoknit {

/// The failure codes the program produces or treats itself, by their system names.
enum FailureCode : std::uint32_t {
  kFileNotFound = 2,
  kPathNotFound = 3,  ///< "Invalid filename"
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kBadHandle = 6,
  kNoMoreFiles = 18,
  kWriteProtect = 19,
  kWriteFault = 29,
  kSharingViolation = 32,
  kReadBeyondEnd = 100,
  kRuntimeDiskFull = 101,  ///< the run-time library's own "Disk full"; hosts report kDiskFull
  kNotOpen = 103,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kInvalidNumericInput = 106,
  kBrokenPipe = 109,  ///< the writer of a pipe has gone: the end of the data
  kDiskFull = 112,
  kInvalidName = 123,  ///< also a name holding a NUL byte
  kAlreadyExists = 183,
  kFileNameTooLong = 206,
  kNoData = 232,  ///< the reader of a pipe has gone
  kIoDevice = 1117,
  kCantResolve = 1921,
  kOtherErrnoBase = 10000,  ///< POSIX: 10000 + errno for every errno without a code of its own
  kFifoWithoutReader = kOtherErrnoBase + 6,  ///< POSIX: ENXIO, a FIFO written that nothing reads
};

}  // namespace zoknit

#endif  // ZOKNIT_FAILURE_CODE_H_
