#include "check/scan.h"

#include <memory>
#include <optional>
#include <utility>
#include <string_view>

#include "check/markup.h"
#include "check/spelling.h"
#include "errors.h"
#include "expand.h"
#include "platform/platform.h"
#include "textio.h"

namespace zoknit {

namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr std::uint32_t kReadSize = 64 * 1024;
// An include name longer than this can't be opened anywhere; only its start is kept.
constexpr std::size_t kNameLimit = 1 << 20;
// A "zoknit-check ignore" comment longer than this is read up to here.
constexpr std::size_t kCommentLimit = 4096;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The places of a file's further directives that stay text, named at most in its finding.
constexpr std::uint64_t kPlacesNamed = 5;

struct Place {
  std::uint64_t line = 1;
  std::uint64_t column = 1;
};

std::string PlaceText(const Place& place) {
  return std::to_string(place.line) + ":" + std::to_string(place.column);
}

// The scan of one file's bytes. zoknit's line model: a line ends at CR LF or at a CR alone, a
// lone LF is part of the line, a byte 26 ends the data. An editor ends a line at every one of
// LF, CR LF and CR; the places reported are the editor's.
class Scanner {
 public:
  Scanner(const std::string& name, FileScan& scan, Findings& findings)
      : name_(name), scan_(scan), findings_(findings) {}

  // Feeds bytes; false once a byte 26 has ended the data, `*rest` then the bytes after it.
  bool Feed(const char* data, std::size_t size, std::size_t* rest);
  // The end of the data: `more` when bytes follow a byte 26.
  void End(bool more);
  // Silences what the file's "zoknit-check ignore" comments name.
  void Silence() const;

 private:
  void Byte(char c);
  std::size_t PlainRun(const char* data, std::size_t size);
  const ByteSet* Significant() const;
  void EndLine();
  void Opening();
  void EndEditorLine();
  void IgnoreComment();
  void SplitsBlock(const Place& place, Block block) {
    Warn(FindingId::kSplitInBlock, place,
         MessageOf(FindingId::kSplitInBlock, 0, {BlockName(block)}),
         "put the directive on a line of its own, outside any statement");
  }
  // Adds a finding here, with a note when `note` is not empty.
  void Warn(FindingId id, const Place& place, std::string message, std::string note = {}) {
    Finding* finding = findings_.Add(id, name_, place.line, place.column, std::move(message));
    if (!note.empty()) AddNote(finding, std::move(note));
  }

  const std::string& name_;
  FileScan& scan_;
  Findings& findings_;

  Place place_;              // of the next byte
  bool after_cr_ = false;    // a CR ended a line: an LF now belongs to that line end
  bool in_line_ = false;     // a zoknit line has begun
  bool line_blank_ = true;   // nothing but blanks so far on the editor line
  std::uint64_t line_bytes_ = 0;  // of the zoknit line so far, its line end aside
  Place end_place_;          // where a byte 26 stood

  // The directive opening, matched byte by byte; its '<' occurs in it only once, so a
  // mismatch restarts at 0, or at 1 on a '<'.
  std::size_t matched_ = 0;
  Place opening_place_;
  MarkupPlace opening_markup_;
  bool opening_after_text_ = false;

  // The line's expanded directive.
  bool expanded_ = false;    // the line has one: any later opening in it is text
  Place expanded_place_;
  bool lf_since_ = false;    // an LF ends an editor line after it, inside this zoknit line
  bool naming_ = false;      // reading its name, up to the closing double quote
  std::string name_bytes_;

  // A directive inside a script or style block with nothing before it on its editor line:
  // it breaks the block only when something follows it there.
  bool watch_after_ = false;
  bool after_end_ = false;
  Place watch_place_;
  Block watch_block_ = Block::kNone;

  // The bytes after a "<!--", for directives of other kinds and spellings.
  MarkupTracker markup_;
  bool capturing_ = false;
  Place capture_place_;
  std::string capture_;

  // Every comment's text up to its "-->", for "zoknit-check ignore" comments, and the ids
  // they silence (line 0: the whole file).
  bool commenting_ = false;
  std::string comment_;
  std::vector<std::pair<std::uint64_t, FindingId>> silences_;

  std::size_t head_ = 0;          // bytes of the data seen, up to the length of a byte order mark
  bool head_mark_ = true;         // they are the mark's so far
  std::uint64_t text_lf_ = 0;     // directives that stay text because of LF-only line ends
  Place first_lf_;                // the first of them
  Place first_lf_from_;           // the expanded directive of its zoknit line
  std::string other_lf_;          // the places of the next few
  std::uint64_t openings_ = 0;    // every opening of the file
};

bool Scanner::Feed(const char* data, std::size_t size, std::size_t* rest) {
  for (std::size_t i = 0; i < size; ++i) {
    i += PlainRun(data + i, size - i);
    if (i == size) break;
    char c = data[i];
    if (head_ < kByteOrderMark.size()) {
      head_mark_ = head_mark_ && c == kByteOrderMark[head_];
      if (++head_ == kByteOrderMark.size()) scan_.bom = head_mark_;
    }
    if (c == kEndMarker) {
      end_place_ = place_;
      *rest = size - i - 1;
      return false;
    }
    Byte(c);
  }
  return true;
}

// The bytes the markup tracker is waiting for, when nothing of the scanner's own is under way
// (the head of the data, a line end's LF, a directive or comment being read, a watch): then
// any other byte only moves the place. Null when every byte counts.
const ByteSet* Scanner::Significant() const {
  bool busy = head_ < kByteOrderMark.size() || after_cr_ || !in_line_ || naming_ ||
              matched_ > 0 || capturing_ || commenting_ || watch_after_;
  return busy ? nullptr : markup_.Significant();
}

// Passes over the bytes at the start of `data` that would change nothing but the place, as
// Byte would have counted them; returns how many. Line ends and a byte 26 always stop it.
std::size_t Scanner::PlainRun(const char* data, std::size_t size) {
  const ByteSet* markup = Significant();
  if (markup == nullptr) return 0;
  std::size_t n = 0;
  std::uint64_t characters = 0;
  bool blank = true;
  for (; n < size; ++n) {
    auto u = static_cast<unsigned char>(data[n]);
    if ((*markup)[u]) break;
    blank = blank && (u == ' ' || u == '\t');
    if ((u & 0xC0) != 0x80) ++characters;
  }
  if (!blank) line_blank_ = false;
  place_.column += characters;
  line_bytes_ += n;
  return n;
}

void Scanner::Byte(char c) {
  if (after_cr_) {
    after_cr_ = false;
    if (c == kLF) return;  // the CR has ended the editor line and the zoknit line already
  }
  if (!in_line_) {
    in_line_ = true;
    ++scan_.lines;
  }
  if (c != kCR) ++line_bytes_;

  // The name of the line's expanded directive runs to the next double quote.
  if (naming_) {
    if (c == '"') {
      naming_ = false;
      scan_.directives.push_back({name_bytes_, expanded_place_.line, expanded_place_.column});
    } else if (name_bytes_.size() < kNameLimit) {
      name_bytes_.push_back(c);
    }
  }

  // The opening, before the markup sees the byte: its place is the markup before the '<'.
  auto u = static_cast<unsigned char>(c);
  if (c == kDirectiveOpening[matched_] || c == '<') {
    if (c == '<') {
      matched_ = 0;
      opening_place_ = place_;
      opening_markup_ = markup_.Place();
      opening_after_text_ = !line_blank_;
    }
    if (++matched_ == kDirectiveOpening.size()) {
      matched_ = 0;
      Opening();
    }
  } else {
    matched_ = 0;
  }

  bool was_comment = markup_.InComment();
  markup_.Feed(u);
  if (capturing_) {
    capture_.push_back(c);
    if (capture_.size() >= kSpellingWindow || c == '>') {
      capturing_ = false;
      Spelling spelling = ClassifyComment(capture_);
      if (spelling.id) Warn(*spelling.id, capture_place_, spelling.message, spelling.note);
    }
  }
  if (commenting_) {
    if (!markup_.InComment()) {
      commenting_ = false;
      IgnoreComment();
    } else if (comment_.size() < kCommentLimit) {
      comment_.push_back(c);
    }
  }
  if (markup_.CommentBegan()) {
    commenting_ = true;
    comment_.clear();
    capturing_ = true;
    capture_.clear();
    // The '<' of this "<!--" stood three bytes back on the same editor line.
    capture_place_ = place_;
    capture_place_.column = place_.column >= 3 ? place_.column - 3 : 1;
  }
  if (watch_after_) {
    if (after_end_ && c != ' ' && c != '\t' && c != kCR && c != kLF) {
      watch_after_ = false;
      SplitsBlock(watch_place_, watch_block_);
    } else if (was_comment && !markup_.InComment()) {
      after_end_ = true;
    }
  }

  if (c == kCR) {
    EndLine();
    after_cr_ = true;
    EndEditorLine();
  } else if (c == kLF) {
    if (expanded_) lf_since_ = true;
    EndEditorLine();
  } else {
    if (c != ' ' && c != '\t') line_blank_ = false;
    // A column counts characters: the continuation bytes of UTF-8 add none.
    if ((u & 0xC0) != 0x80) ++place_.column;
  }
}

void Scanner::EndEditorLine() {
  ++place_.line;
  place_.column = 1;
  line_blank_ = true;
  watch_after_ = false;
}

// <!-- zoknit-check ignore ID[,ID]... --> silences the ids on the next editor line,
// <!-- zoknit-check ignore-file ID[,ID]... --> in the whole file; ids are split at commas and
// blanks. Any other comment is left alone.
void Scanner::IgnoreComment() {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == kCR || c == kLF; };
  std::vector<std::string> words;
  std::string word;
  for (char c : comment_) {
    if (blank(c) || c == ',') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  // The dashes of the closing "-->" end the last word or stand alone.
  while (!words.empty()) {
    std::string& last = words.back();
    while (!last.empty() && last.back() == '-') last.pop_back();
    if (!last.empty()) break;
    words.pop_back();
  }
  if (words.size() < 2 || words[0] != "zoknit-check") return;
  std::uint64_t line = 0;
  if (words[1] == "ignore") {
    line = place_.line + 1;
  } else if (words[1] != "ignore-file") {
    return;
  }
  if (words.size() == 2) {
    Warn(FindingId::kUnknownIgnoreId, capture_place_,
         MessageOf(FindingId::kUnknownIgnoreId, 0, {words[1]}),
         "write <!-- zoknit-check " + words[1] + " ID[,ID] -->");
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::optional<FindingId> id = ParseFindingId(words[i]);
    if (id) {
      silences_.emplace_back(line, *id);
    } else {
      Warn(FindingId::kUnknownIgnoreId, capture_place_,
           MessageOf(FindingId::kUnknownIgnoreId, 1, {Quoted(words[i])}),
           "zoknit-check --help lists the ids");
    }
  }
}

void Scanner::Silence() const {
  for (const auto& [line, id] : silences_) findings_.Silence(name_, line, id);
}

void Scanner::Opening() {
  ++openings_;
  if (expanded_) {
    if (lf_since_) {
      // One cause, one finding a file: at the first directive, the others named in a note.
      if (text_lf_ == 0) {
        first_lf_ = opening_place_;
        first_lf_from_ = expanded_place_;
      } else if (text_lf_ <= kPlacesNamed) {
        other_lf_ += (text_lf_ > 1 ? ", " : "") + PlaceText(opening_place_);
      }
      ++text_lf_;
    } else {
      Warn(FindingId::kSecondDirective, opening_place_,
           "this directive stays text: zoknit expands only the first directive of a line (at " +
               PlaceText(expanded_place_) + ")",
           "put it on a line of its own");
    }
    return;
  }
  expanded_ = true;
  expanded_place_ = opening_place_;
  naming_ = true;
  name_bytes_.clear();
  if (opening_markup_.in_quoted_value) {
    Warn(FindingId::kSplitInAttribute, opening_place_,
         "zoknit breaks this line around the directive, inside a quoted attribute value",
         "the value gets line breaks before and after the included lines");
  } else if (opening_markup_.block == Block::kPre || opening_markup_.block == Block::kTextarea) {
    Warn(FindingId::kSplitInBlock, opening_place_,
         MessageOf(FindingId::kSplitInBlock, 1, {BlockName(opening_markup_.block)}));
  } else if (opening_markup_.block != Block::kNone) {
    if (opening_after_text_) {
      SplitsBlock(opening_place_, opening_markup_.block);
    } else {
      watch_after_ = true;
      after_end_ = false;
      watch_place_ = opening_place_;
      watch_block_ = opening_markup_.block;
    }
  }
}

void Scanner::EndLine() {
  if (naming_) {
    // No closing double quote in the line: the name is empty.
    naming_ = false;
    scan_.directives.push_back({std::string(), expanded_place_.line, expanded_place_.column});
  }
  // What zoknit keeps of a line without a directive is the whole line; of one with a directive
  // it drops the directive, which is not counted here.
  if (!expanded_) scan_.plain_bytes += line_bytes_;
  line_bytes_ = 0;
  in_line_ = false;
  matched_ = 0;
  expanded_ = false;
  lf_since_ = false;
}

void Scanner::End(bool more) {
  if (capturing_) {
    capturing_ = false;
    Spelling spelling = ClassifyComment(capture_);
    if (spelling.id) Warn(*spelling.id, capture_place_, spelling.message, spelling.note);
  }
  EndLine();
  scan_.openings = openings_;
  if (more) {
    Warn(FindingId::kCtrlZ, end_place_,
         "a byte 26 (Ctrl-Z) ends the file for zoknit: it reads nothing after it", "remove it");
  }
  if (text_lf_ > 0) {
    // One cause for every page that includes the file: they are named under it.
    Finding* finding = findings_.AddCause(
        FindingId::kLfLineEnds, name_, std::string(), name_, first_lf_.line, first_lf_.column,
        std::to_string(text_lf_) + " of the " + std::to_string(openings_) +
            " directives in this file " + (text_lf_ == 1 ? "stays text, this one" :
                                           "stay text, this one first") +
            ": the lines from the directive at " + PlaceText(first_lf_from_) +
            " to here end in LF only");
    if (text_lf_ > 1) {
      AddNote(finding, (text_lf_ == 2 ? "the other stays text at " : "the others stay text at ") +
                           other_lf_ +
                           (text_lf_ - 1 > kPlacesNamed ? ", ..." : ""));
    }
    AddNote(finding,
            "zoknit reads such lines as one line and expands only its first directive; convert a "
            "copy of the site to CR LF line ends (for example with unix2dos) and run zoknit on "
            "the copy, so the sources keep theirs");
  }
}

}  // namespace

FileScan ScanFile(const std::string& name, bool read, Findings& findings) {
  FileScan scan;
  Platform& sys = Sys();
  if (name.empty()) {
    scan.open_code = kPathNotFound;  // zoknit names no file by an empty name
    return scan;
  }
  // zoknit's open of a FIFO waits until a program opens it for writing, and what it reads is
  // what that program sends then. The checker neither waits nor opens it: an open without
  // waiting would let a writer that waits for zoknit go on, and break its pipe at the close;
  // a read would take bytes that are zoknit's. It counts as a file that sends nothing.
  FileKind kind = sys.GetFileKind(name);
  if (kind == FileKind::kFifo) {
    scan.read = read;
    AddNote(findings.Add(FindingId::kNamedPipe, name, 1, 1,
                         MessageOf(FindingId::kNamedPipe, 0)),
            "zoknit expands what that program sends; zoknit-check does not open it and takes "
            "it as empty");
    return scan;
  }
  // A device by its name (COM1 may wait forever at its open): never opened, taken as empty.
  if (kind == FileKind::kOther && IsDeviceName(name, sys.Rules())) {
    scan.read = read;
    scan.device = true;
    return scan;
  }
  Handle handle = sys.OpenRead(name);
  if (handle == kInvalidHandle) {
    scan.open_code = static_cast<std::int32_t>(sys.LastError());
    return scan;
  }
  if (read) {
    scan.read = true;
    Scanner scanner(name, scan, findings);
    // One buffer for every file of the run: a site of many small files asks for no memory
    // per file.
    static const std::unique_ptr<char[]> buffer(new char[kReadSize]);
    bool more = false;
    for (;;) {
      std::uint32_t count = 0;
      if (!sys.Read(handle, buffer.get(), kReadSize, &count)) {
        auto code = static_cast<std::int32_t>(sys.LastError());
        if (code != kBrokenPipe) scan.read_code = code;
        break;
      }
      if (count == 0) break;
      std::size_t rest = 0;
      if (!scanner.Feed(buffer.get(), count, &rest)) {
        more = rest > 0 || (sys.Read(handle, buffer.get(), 1, &count) && count > 0);
        break;
      }
    }
    scanner.End(more);
    scanner.Silence();
  }
  sys.Close(handle);
  return scan;
}

}  // namespace zoknit
