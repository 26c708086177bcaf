#include "textio.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "settings.h"

namespace zoknit {

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr std::size_t kBlankRun = 64;
const char kBlanks[kBlankRun + 1] = "                                                                ";

}  // namespace

TTextFile ConsoleOut;

void TTextFile::Bind(std::string_view name) {
  name_.assign(name.data(), name.size());
  mode_ = Mode::kClosed;
  handle_ = kInvalidHandle;
  standard_ = false;
  hand_over_ = false;
  position_ = 0;
  end_ = 0;
  ReleaseBlocks();
}

// Under FastIo a named regular disk file goes in blocks of up to kFastBlockSize: written in
// whole ones, read in blocks no larger than what its size says is left (see Fill).
void TTextFile::SizeBlocks(Platform& sys, Mode mode) {
  if (!FastIo || standard_) return;
  std::uint64_t size = 0;
  if (!sys.RegularFileSize(handle_, &size)) return;
  fast_ = true;
  left_ = size;
  if (mode == Mode::kWriting) Resize(kFastBlockSize);
}

// Makes the buffer `capacity` bytes, the text file's own for kBufferSize, keeping the bytes
// not yet delivered, which must fit. Without the memory for it the buffer stays as it is.
void TTextFile::Resize(std::uint32_t capacity) {
  if (capacity == block_) return;
  const std::uint32_t keep = end_ - position_;
  if (capacity <= kBufferSize) {
    std::memmove(buffer_, data_ + position_, keep);
    large_.reset();
    data_ = buffer_;
    block_ = kBufferSize;
  } else {
    char* large = new (std::nothrow) char[capacity];
    if (large == nullptr) return;
    std::memcpy(large, data_ + position_, keep);
    large_.reset(large);
    data_ = large;
    block_ = capacity;
  }
  position_ = 0;
  end_ = keep;
}

void TTextFile::Shrink() {
  if (mode_ == Mode::kReading && large_ != nullptr) Resize(std::max(end_ - position_, kBufferSize));
}

void TTextFile::ReleaseBlocks() {
  large_.reset();
  data_ = buffer_;
  block_ = kBufferSize;
  fast_ = false;
  left_ = 0;
}

void TTextFile::Open(Mode mode) {
  if (mode_ != Mode::kClosed) CloseTextUnchecked();
  position_ = 0;
  end_ = 0;
  Platform& sys = Sys();
  Handle handle;
  if (name_.empty()) {
    handle = sys.StdHandle(mode == Mode::kReading ? StdStream::kInput : StdStream::kOutput);
    standard_ = true;
  } else {
    handle = mode == Mode::kReading ? sys.OpenRead(name_) : sys.OpenWrite(name_);
    standard_ = false;
  }
  if (handle == kInvalidHandle) {
    InOutResult = static_cast<std::int32_t>(sys.LastError());
    return;
  }
  hand_over_ = false;
  if (mode == Mode::kWriting) {
    FileType type = sys.GetFileType(handle);
    if (type == FileType::kUnknown) {
      sys.Close(handle);
      InOutResult = kNotOpenForOutput;
      return;
    }
    hand_over_ = type == FileType::kChar;
  }
  handle_ = handle;
  mode_ = mode;
  SizeBlocks(sys, mode);
}

void TTextFile::OpenRead() {
  Open(Mode::kReading);
  RaiseIfPending();
}

void TTextFile::OpenWrite() {
  Open(Mode::kWriting);
  RaiseIfPending();
}

bool TTextFile::Fill() {
  position_ = 0;
  end_ = 0;
  if (mode_ != Mode::kReading) {
    InOutResult = mode_ == Mode::kClosed ? kNotOpen : kNotOpenForInput;
    return false;
  }
  if (fast_) {
    // The size only sizes the buffer: the reads go on until the system reports the end of the
    // data, so a file that grows or shrinks meanwhile, or whose size reads as 0, gives its own
    // bytes. What the size does not cover goes in standard blocks.
    if (left_ <= kBufferSize) {
      Resize(kBufferSize);
    } else if (left_ > block_) {
      Resize(static_cast<std::uint32_t>(std::min<std::uint64_t>(left_, kFastBlockSize)));
    }
  }
  Platform& sys = Sys();
  std::uint32_t count = 0;
  if (!sys.Read(handle_, data_, block_, &count)) {
    auto code = static_cast<std::int32_t>(sys.LastError());
    if (code != kBrokenPipe) {
      InOutResult = code;
      return false;
    }
    count = 0;
  }
  end_ = std::min(count, block_);
  left_ -= std::min<std::uint64_t>(left_, end_);
  return true;
}

// Fills the used-up buffer; false at the end of the data or on a failure, whose code stays
// pending for the check. Once the data is used up a 26 is stored in the buffer, so the file
// stays at its end without asking the platform again.
bool TTextFile::Refill() {
  if (!Fill()) return false;
  if (end_ != 0) return true;
  data_[0] = kEndMarker;
  end_ = 1;
  return false;
}

// The next byte of the data. A byte 26 is never consumed.
int TTextFile::NextByte() {
  if (position_ >= end_ && !Refill()) return kEndMarker;
  char c = data_[position_];
  if (c != kEndMarker) ++position_;
  return static_cast<unsigned char>(c);
}

bool TTextFile::AtEnd() {
  bool at_end;
  if (position_ < end_) {
    at_end = data_[position_] == kEndMarker;
  } else {
    int c = NextByte();
    at_end = c == kEndMarker;
    if (!at_end) --position_;
  }
  RaiseIfPending();
  return at_end;
}

template <typename Append>
void TTextFile::ReadInto(Append append) {
  for (;;) {
    if (position_ >= end_ && !Refill()) break;
    const char* begin = data_ + position_;
    const char* stop = data_ + end_;
    // The line ends at the block's first CR or 26, whichever comes first.
    const std::size_t left = static_cast<std::size_t>(stop - begin);
    const char* cr = static_cast<const char*>(std::memchr(begin, kCR, left));
    const char* limit = cr != nullptr ? cr : stop;
    const char* marker = static_cast<const char*>(
        std::memchr(begin, kEndMarker, static_cast<std::size_t>(limit - begin)));
    const char* p = marker != nullptr ? marker : limit;
    append(begin, static_cast<std::size_t>(p - begin));
    position_ = static_cast<std::uint32_t>(p - data_);
    if (p == stop) continue;
    if (*p == kEndMarker) break;  // left in place: the end of the data
    // A CR ends the line; an LF right after it belongs to the line end, even when it only
    // arrives with the next block.
    ++position_;
    int next = NextByte();
    if (next != kLF && next != kEndMarker) --position_;
    break;
  }
  RaiseIfPending();
}

void TTextFile::ReadLine(std::string* line) {
  line->clear();
  ReadInto([line](const char* data, std::size_t size) { line->append(data, size); });
}

void TTextFile::ReadLine(TStringList* lines) {
  ReadInto([lines](const char* data, std::size_t size) { lines->Append(data, size); });
}

const char* TTextFile::WriteBytes(const char* data, std::size_t size) {
  if (mode_ != Mode::kWriting) {
    if (this == &ConsoleOut && mode_ == Mode::kClosed) Open(Mode::kWriting);
    if (mode_ != Mode::kWriting) {
      InOutResult = kNotOpenForOutput;
      return nullptr;
    }
  }
  // A failed write-out loses the block and drops the rest of this step's bytes.
  while (size > 0) {
    if (position_ == 0 && size >= block_) {
      // A whole block goes to the platform straight from the caller's bytes.
      if (!WriteBlock(data, block_)) return data;
      data += block_;
      size -= block_;
      continue;
    }
    std::size_t n = std::min<std::size_t>(size, block_ - position_);
    std::memcpy(data_ + position_, data, n);
    position_ += static_cast<std::uint32_t>(n);
    data += n;
    size -= n;
    if (position_ == block_ && !WriteOut()) return data_;
  }
  return nullptr;
}

void TTextFile::WriteBlanks(std::size_t count) {
  while (count > 0) {
    std::size_t n = std::min(count, kBlankRun);
    WriteBytes(kBlanks, n);
    count -= n;
  }
}

bool TTextFile::WriteOut() {
  if (position_ == 0) return true;
  std::uint32_t size = position_;
  position_ = 0;
  return WriteBlock(data_, size);
}

// POSIX: a write that the system reports as done for only part of the block goes on with the
// rest, so no byte is dropped silently. Windows: a write that succeeds is done, whatever count
// it reports; a console may count characters rather than bytes, and a resend would show text
// twice.
bool TTextFile::WriteBlock(const char* data, std::uint32_t size) {
  std::int32_t code = 0;
  if (WriteWhole(handle_, data, size, &code)) return true;
  InOutResult = code;
  return false;
}

bool WriteWhole(Handle handle, const char* data, std::uint32_t size, std::int32_t* code) {
  Platform& sys = Sys();
  while (size > 0) {
    std::uint32_t done = 0;
    if (!sys.Write(handle, data, size, &done)) {
      *code = static_cast<std::int32_t>(sys.LastError());
      return false;
    }
    if (done == size || sys.Rules().write_done_on_success) return true;
    if (done == 0 || done > size) {
      // A write that reports success with nothing written would be retried forever.
      *code = kWriteFault;
      return false;
    }
    data += done;
    size -= done;
  }
  return true;
}

void TTextFile::WriteText(std::string_view text) {
  if (mode_ != Mode::kWriting || hand_over_) {
    // Each line on its own: a character device is handed every line as it ends.
    while (!text.empty()) {
      std::size_t end = text.find(kCR);
      WriteLine(text.substr(0, end));
      text.remove_prefix(std::min(text.size(), end + 2));
    }
    return;
  }
  if (const char* block = WriteBytes(text.data(), text.size())) {
    // What WriteLine leaves after a failed block: the rest of the line's text is dropped;
    // when the block ended inside the text, the line's CR LF still goes to the buffer.
    char last = block[block_ - 1];
    bool line_end = last == kCR || (last == kLF && block[block_ - 2] == kCR);
    if (!line_end) WriteBytes("\r\n", 2);
  }
  RaiseIfPending();
}

void TTextFile::EndLine() {
  if (mode_ == Mode::kWriting) {
    if (hand_over_) WriteOut();
  } else if (mode_ == Mode::kClosed) {
    InOutResult = kNotOpen;
  }
}

void TTextFile::WriteLine(std::string_view text) {
  WriteBytes(text.data(), text.size());
  WriteBytes("\r\n", 2);
  EndLine();
  RaiseIfPending();
}

void TTextFile::WriteLine(std::initializer_list<std::string_view> pieces) {
  WriteLine(0, pieces);
}

void TTextFile::WriteLine(std::size_t blanks, std::initializer_list<std::string_view> pieces) {
  WriteBlanks(blanks);
  for (std::string_view piece : pieces) WriteBytes(piece.data(), piece.size());
  WriteBytes("\r\n", 2);
  EndLine();
  RaiseIfPending();
}

void TTextFile::CloseTextUnchecked() {
  Platform& sys = Sys();
  switch (mode_) {
    case Mode::kClosed:
      InOutResult = kNotOpen;
      return;
    case Mode::kWriting: {
      bool written = WriteOut();
      if (standard_) return;
      // The handle is released even when the last block could not be written: the run ends
      // with that failure, and nothing may write to the file any more.
      if (!sys.Close(handle_) && written) {
        InOutResult = static_cast<std::int32_t>(sys.LastError());
      }
      break;
    }
    case Mode::kReading:
      if (standard_) return;
      if (!sys.Close(handle_)) InOutResult = static_cast<std::int32_t>(sys.LastError());
      break;
  }
  handle_ = kInvalidHandle;
  mode_ = Mode::kClosed;
  ReleaseBlocks();
}

void TTextFile::CloseText() {
  CloseTextUnchecked();
  RaiseIfPending();
}

}  // namespace zoknit
