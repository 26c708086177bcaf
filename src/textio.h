// Text files and the console: the line model on the platform's handles.
#ifndef ZOKNIT_TEXTIO_H_
#define ZOKNIT_TEXTIO_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "errors.h"
#include "platform/platform.h"
#include "string_list.h"

namespace zoknit {

/// Bytes each text file buffers; one platform read or write per block.
constexpr std::uint32_t kBufferSize = 128;
/// The block of a named regular disk file under FastIo; a read buffer is no larger than the
/// file it reads.
constexpr std::uint32_t kFastBlockSize = 65536;
/// Ctrl-Z: ends the data of a text file, and stands at its end once the data is used up.
constexpr char kEndMarker = 26;

/// A line-oriented file on a platform handle, through a buffer of kBufferSize bytes (under
/// FastIo a larger one for a named regular disk file).
class TTextFile {
 public:
  TTextFile() = default;
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  /// Stores the name (empty: the standard handle) and leaves the file closed.
  void Bind(std::string_view name);
  void OpenRead();
  /// Creates or empties the file (empty name: standard output) and opens it for writing.
  void OpenWrite();
  /// True when no byte is left before the end of the data or a byte 26.
  bool AtEnd();
  /// Replaces *line with the next line and moves past its line end (CR LF or CR).
  void ReadLine(std::string* line);
  /// As ReadLine, appending the line to the entry under way in `lines`.
  void ReadLine(TStringList* lines);
  /// Writes the text, then CR LF; on a character device hands the buffer over.
  void WriteLine(std::string_view text);
  /// Writes the pieces one after another as one line.
  void WriteLine(std::initializer_list<std::string_view> pieces);
  /// Writes `count` blanks then the pieces as one line.
  void WriteLine(std::size_t blanks, std::initializer_list<std::string_view> pieces);
  /// Writes lines that each end in CR LF, with no other CR, as WriteLine would write them one
  /// by one: the same blocks, and after a failure the same bytes. Whole blocks go to the
  /// platform straight from `text`.
  void WriteText(std::string_view text);
  /// Writes out what is buffered and releases the handle.
  void CloseText();
  /// As CloseText, leaving a failure pending instead of raising it.
  void CloseTextUnchecked();
  /// Keeps only the bytes read ahead and not yet delivered, in a buffer no larger than they
  /// need: for a file that stays open while others are read. Under FastIo only.
  void Shrink();

  bool IsOpen() const { return mode_ != Mode::kClosed; }

 private:
  enum class Mode { kClosed, kReading, kWriting };

  int NextByte();
  bool Fill();
  bool Refill();
  template <typename Append>
  void ReadInto(Append append);
  /// Buffers the bytes, writing each full block; whole blocks go straight from `data`. Returns
  /// the block whose write failed (the rest of the bytes are then dropped), or nullptr.
  const char* WriteBytes(const char* data, std::size_t size);
  void WriteBlanks(std::size_t count);
  bool WriteOut();
  bool WriteBlock(const char* data, std::uint32_t size);
  void EndLine();
  void Open(Mode mode);
  void SizeBlocks(Platform& sys, Mode mode);
  void Resize(std::uint32_t capacity);
  void ReleaseBlocks();

  std::string name_;
  Mode mode_ = Mode::kClosed;
  Handle handle_ = kInvalidHandle;
  bool standard_ = false;
  bool hand_over_ = false;
  std::uint32_t position_ = 0;
  std::uint32_t end_ = 0;
  std::uint32_t block_ = kBufferSize;  ///< bytes of data_, the size of every read and write
  char* data_ = buffer_;               ///< buffer_, or large_ under FastIo
  std::unique_ptr<char[]> large_;
  bool fast_ = false;       ///< a regular disk file under FastIo
  std::uint64_t left_ = 0;  ///< reading under FastIo: bytes its size says are still to come
  char buffer_[kBufferSize];
};

/// Standard output as a text file, opened by its first line.
extern TTextFile ConsoleOut;

/// Writes the block whole, as the host counts a write done (see WriteBlock in textio.cpp);
/// false with the failure code in *code.
bool WriteWhole(Handle handle, const char* data, std::uint32_t size, std::int32_t* code);

}  // namespace zoknit

#endif  // ZOKNIT_TEXTIO_H_
