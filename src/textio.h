// Text files and the console: the line model, the failure codes and their messages, the errors.
#ifndef ZOKNIT_TEXTIO_H_
#define ZOKNIT_TEXTIO_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "string_list.h"

namespace zoknit {

/// Bytes each text file buffers; one platform read or write per block.
constexpr std::uint32_t kBufferSize = 128;
/// Ctrl-Z: ends the data of a text file, and stands at its end once the data is used up.
constexpr char kEndMarker = 26;

/// The base of every error: kind name, message and the raise site's code offset.
/// The message lives in fixed storage, so making and raising an error needs no heap.
class Exception {
 public:
  static constexpr std::size_t kMessageCapacity = 512;

  const char* KindName() const { return kind_; }
  std::string_view Message() const { return std::string_view(message_, length_); }
  std::uint32_t Address() const { return address_; }

 protected:
  Exception(const char* kind, std::string_view message, const void* raise_site);
  void SetMessage(std::string_view message);

 private:
  const char* kind_;
  char message_[kMessageCapacity];
  std::size_t length_ = 0;
  std::uint32_t address_;
};

/// A failed text-file operation or directory creation.
class EInOutError : public Exception {
 public:
  EInOutError(std::int32_t code, const void* raise_site);
  std::int32_t Code() const { return code_; }

 private:
  std::int32_t code_;
};

/// Memory refused by the system; one object made at the start of the run.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* raise_site);
};

/// The message for a failure code: "File not found", ..., or "I/O error %d".
/// Writes into `buffer` (at least 32 bytes) and returns the text.
std::string_view InOutMessage(std::int32_t code, char* buffer);

/// The pending failure code of the thread: 0 when nothing failed.
extern std::int32_t InOutResult;

/// Raises the pending failure code as EInOutError and clears it.
[[noreturn]] void RaisePending();
/// Raises the pending failure code as EInOutError and clears it; nothing when it is 0.
inline void Check() {
  if (InOutResult != 0) RaisePending();
}
/// Records `code` as the pending failure code and raises it from the caller's site.
[[noreturn]] void RaiseInOutError(std::int32_t code);

/// A line-oriented file on a platform handle, through a buffer of kBufferSize bytes.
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

  std::string name_;
  Mode mode_ = Mode::kClosed;
  Handle handle_ = kInvalidHandle;
  bool standard_ = false;
  bool hand_over_ = false;
  std::uint32_t position_ = 0;
  std::uint32_t end_ = 0;
  char buffer_[kBufferSize];
};

/// Standard output as a text file, opened by its first line.
extern TTextFile ConsoleOut;

}  // namespace zoknit

#endif  // ZOKNIT_TEXTIO_H_
