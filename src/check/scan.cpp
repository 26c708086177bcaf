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

// The bytes that end a run of plain text when only the directives are looked for: a '<' may
// begin one, and CR, LF and byte 26 end a line or the data.
ByteSet DirectiveBytes() {
  ByteSet set{};
  set['<'] = set['\r'] = set['\n'] = set[26] = true;
  return set;
}

// The scan of one file's bytes. zoknit's line model: a line ends at CR LF or at a CR alone, a
// lone LF is part of the line, a byte 26 ends the data. An editor ends a line at every one of
// LF, CR LF and CR; the places reported are the editor's. Without findings to add to, only the
// lines and the directives are followed: the markup and the comments are not.
class Scanner {
 public:
  Scanner(const std::string& name, FileScan& scan, Findings* findings)
      : name_(name), scan_(scan), findings_(findings) {}

  // Feeds bytes; false once a byte 26 has ended the data, `*rest` then the bytes after it.
  bool Feed(const char* data, std::size_t size, std::size_t* rest);
  // The end of the data: `more` when bytes follow a byte 26.
  void End(bool more);
  // Silences what the file's "zoknit-check ignore" comments name.
  void Silence() const;

 private:
  void Byte(char c);
  // The steps of a byte, by concern. LineByte is false for the LF of a CR LF, which ends
  // nothing more.
  bool LineByte(char c);
  void DirectiveByte(char c);
  void CommentByte(char c);
  void WatchByte(char c, bool was_comment);
  void LineEndByte(char c);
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
    Finding* finding = findings_->Add(id, name_, place.line, place.column, std::move(message));
    if (!note.empty()) AddNote(finding, std::move(note));
  }

  const std::string& name_;
  FileScan& scan_;
  Findings* findings_;  // null: the directives alone

  // zoknit's lines and the editor's.
  struct LineModel {
    Place place;               // of the next byte
    bool after_cr = false;     // a CR ended a line: an LF now belongs to that line end
    bool in_line = false;      // a zoknit line has begun
    bool blank = true;         // nothing but blanks so far on the editor line
    std::uint64_t bytes = 0;   // of the zoknit line so far, its line end aside
    Place end_place;           // where a byte 26 stood
  } line_;

  // The directive opening, matched byte by byte (its '<' occurs in it only once, so a
  // mismatch restarts at 0, or at 1 on a '<'), and the line's expanded directive.
  struct Directive {
    std::size_t matched = 0;
    Place opening_place;
    MarkupPlace opening_markup;
    bool opening_after_text = false;
    bool expanded = false;     // the line has one: any later opening in it is text
    Place expanded_place;
    bool lf_since = false;     // an LF ends an editor line after it, inside this zoknit line
    bool naming = false;       // reading its name, up to the closing double quote
    std::string name;
  } directive_;

  // Where the markup stands, and a directive inside a script or style block with nothing
  // before it on its editor line: it breaks the block only when something follows it there.
  struct Markup {
    MarkupTracker tracker;
    bool watch = false;
    bool after_end = false;
    Place watch_place;
    Block watch_block = Block::kNone;
  } markup_;

  // The bytes after a "<!--", for directives of other kinds and spellings; every comment's
  // text up to its "-->", for "zoknit-check ignore" comments, and the ids they silence
  // (line 0: the whole file).
  struct Comment {
    bool capturing = false;
    Place place;
    std::string capture;
    bool reading = false;
    std::string text;
    std::vector<std::pair<std::uint64_t, FindingId>> silences;
  } comment_;

  // What the whole file tells.
  struct File {
    std::size_t head = 0;       // bytes of the data seen, up to the length of a byte order mark
    bool head_mark = true;      // they are the mark's so far
    std::uint64_t text_lf = 0;  // directives that stay text because of LF-only line ends
    Place first_lf;             // the first of them
    Place first_lf_from;        // the expanded directive of its zoknit line
    std::string other_lf;       // the places of the next few
    std::uint64_t openings = 0; // every opening of the file
  } file_;
};

bool Scanner::Feed(const char* data, std::size_t size, std::size_t* rest) {
  for (std::size_t i = 0; i < size; ++i) {
    i += PlainRun(data + i, size - i);
    if (i == size) break;
    char c = data[i];
    if (file_.head < kByteOrderMark.size()) {
      file_.head_mark = file_.head_mark && c == kByteOrderMark[file_.head];
      if (++file_.head == kByteOrderMark.size()) scan_.bom = file_.head_mark;
    }
    if (c == kEndMarker) {
      line_.end_place = line_.place;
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
  if (findings_ == nullptr) {
    static const ByteSet kDirective = DirectiveBytes();
    bool busy = file_.head < kByteOrderMark.size() || line_.after_cr || !line_.in_line ||
                directive_.naming || directive_.matched > 0;
    return busy ? nullptr : &kDirective;
  }
  bool busy = file_.head < kByteOrderMark.size() || line_.after_cr || !line_.in_line ||
              directive_.naming || directive_.matched > 0 || comment_.capturing ||
              comment_.reading || markup_.watch;
  return busy ? nullptr : markup_.tracker.Significant();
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
  if (!blank) line_.blank = false;
  line_.place.column += characters;
  line_.bytes += n;
  return n;
}

// One byte through each concern in turn: the line model, the directive, the markup with its
// comments and its watch, then the line end.
void Scanner::Byte(char c) {
  if (!LineByte(c)) return;
  DirectiveByte(c);
  if (findings_ == nullptr) return LineEndByte(c);
  bool was_comment = markup_.tracker.InComment();
  markup_.tracker.Feed(static_cast<unsigned char>(c));
  CommentByte(c);
  WatchByte(c, was_comment);
  LineEndByte(c);
}

bool Scanner::LineByte(char c) {
  if (line_.after_cr) {
    line_.after_cr = false;
    if (c == kLF) return false;  // the CR has ended the editor line and the zoknit line already
  }
  if (!line_.in_line) {
    line_.in_line = true;
    ++scan_.lines;
  }
  if (c != kCR) ++line_.bytes;
  return true;
}

void Scanner::DirectiveByte(char c) {
  // The name of the line's expanded directive runs to the next double quote.
  if (directive_.naming) {
    if (c == '"') {
      directive_.naming = false;
      scan_.directives.push_back(
          {directive_.name, directive_.expanded_place.line, directive_.expanded_place.column});
    } else if (directive_.name.size() < kNameLimit) {
      directive_.name.push_back(c);
    }
  }
  // The opening, before the markup sees the byte: its place is the markup before the '<'.
  if (c == kDirectiveOpening[directive_.matched] || c == '<') {
    if (c == '<') {
      directive_.matched = 0;
      directive_.opening_place = line_.place;
      directive_.opening_markup = markup_.tracker.Place();
      directive_.opening_after_text = !line_.blank;
    }
    if (++directive_.matched == kDirectiveOpening.size()) {
      directive_.matched = 0;
      Opening();
    }
  } else {
    directive_.matched = 0;
  }
}

void Scanner::CommentByte(char c) {
  if (comment_.capturing) {
    comment_.capture.push_back(c);
    if (comment_.capture.size() >= kSpellingWindow || c == '>') {
      comment_.capturing = false;
      Spelling spelling = ClassifyComment(comment_.capture);
      if (spelling.id) Warn(*spelling.id, comment_.place, spelling.message, spelling.note);
    }
  }
  if (comment_.reading) {
    if (!markup_.tracker.InComment()) {
      comment_.reading = false;
      IgnoreComment();
    } else if (comment_.text.size() < kCommentLimit) {
      comment_.text.push_back(c);
    }
  }
  if (markup_.tracker.CommentBegan()) {
    comment_.reading = true;
    comment_.text.clear();
    comment_.capturing = true;
    comment_.capture.clear();
    // The '<' of this "<!--" stood three bytes back on the same editor line.
    comment_.place = line_.place;
    comment_.place.column = line_.place.column >= 3 ? line_.place.column - 3 : 1;
  }
}

void Scanner::WatchByte(char c, bool was_comment) {
  if (!markup_.watch) return;
  if (markup_.after_end && c != ' ' && c != '\t' && c != kCR && c != kLF) {
    markup_.watch = false;
    SplitsBlock(markup_.watch_place, markup_.watch_block);
  } else if (was_comment && !markup_.tracker.InComment()) {
    markup_.after_end = true;
  }
}

void Scanner::LineEndByte(char c) {
  if (c == kCR) {
    EndLine();
    line_.after_cr = true;
    EndEditorLine();
  } else if (c == kLF) {
    if (directive_.expanded) directive_.lf_since = true;
    EndEditorLine();
  } else {
    if (c != ' ' && c != '\t') line_.blank = false;
    // A column counts characters: the continuation bytes of UTF-8 add none.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++line_.place.column;
  }
}

void Scanner::EndEditorLine() {
  ++line_.place.line;
  line_.place.column = 1;
  line_.blank = true;
  markup_.watch = false;
}

// <!-- zoknit-check ignore ID[,ID]... --> silences the ids on the next editor line,
// <!-- zoknit-check ignore-file ID[,ID]... --> in the whole file; ids are split at commas and
// blanks. Any other comment is left alone.
void Scanner::IgnoreComment() {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == kCR || c == kLF; };
  std::vector<std::string> words;
  std::string word;
  for (char c : comment_.text) {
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
    line = line_.place.line + 1;
  } else if (words[1] != "ignore-file") {
    return;
  }
  if (words.size() == 2) {
    Warn(FindingId::kUnknownIgnoreId, comment_.place,
         MessageOf(FindingId::kUnknownIgnoreId, 0, {words[1]}),
         "write <!-- zoknit-check " + words[1] + " ID[,ID] -->");
  }
  for (std::size_t i = 2; i < words.size(); ++i) {
    std::optional<FindingId> id = ParseFindingId(words[i]);
    if (id) {
      comment_.silences.emplace_back(line, *id);
    } else {
      Warn(FindingId::kUnknownIgnoreId, comment_.place,
           MessageOf(FindingId::kUnknownIgnoreId, 1, {Quoted(words[i])}),
           "zoknit-check --help lists the ids");
    }
  }
}

void Scanner::Silence() const {
  for (const auto& [line, id] : comment_.silences) findings_->Silence(name_, line, id);
}

void Scanner::Opening() {
  ++file_.openings;
  if (directive_.expanded) {
    if (findings_ == nullptr) return;
    if (directive_.lf_since) {
      // One cause, one finding a file: at the first directive, the others named in a note.
      if (file_.text_lf == 0) {
        file_.first_lf = directive_.opening_place;
        file_.first_lf_from = directive_.expanded_place;
      } else if (file_.text_lf <= kPlacesNamed) {
        file_.other_lf += (file_.text_lf > 1 ? ", " : "") + PlaceText(directive_.opening_place);
      }
      ++file_.text_lf;
    } else {
      Warn(FindingId::kSecondDirective, directive_.opening_place,
           "this directive stays text: zoknit expands only the first directive of a line (at " +
               PlaceText(directive_.expanded_place) + ")",
           "put it on a line of its own");
    }
    return;
  }
  directive_.expanded = true;
  directive_.expanded_place = directive_.opening_place;
  directive_.naming = true;
  directive_.name.clear();
  if (findings_ == nullptr) return;
  if (directive_.opening_markup.in_quoted_value) {
    Warn(FindingId::kSplitInAttribute, directive_.opening_place,
         "zoknit breaks this line around the directive, inside a quoted attribute value",
         "the value gets line breaks before and after the included lines");
  } else if (directive_.opening_markup.block == Block::kPre ||
             directive_.opening_markup.block == Block::kTextarea) {
    Warn(FindingId::kSplitInBlock, directive_.opening_place,
         MessageOf(FindingId::kSplitInBlock, 1, {BlockName(directive_.opening_markup.block)}));
  } else if (directive_.opening_markup.block != Block::kNone) {
    if (directive_.opening_after_text) {
      SplitsBlock(directive_.opening_place, directive_.opening_markup.block);
    } else {
      markup_.watch = true;
      markup_.after_end = false;
      markup_.watch_place = directive_.opening_place;
      markup_.watch_block = directive_.opening_markup.block;
    }
  }
}

void Scanner::EndLine() {
  if (directive_.naming) {
    // No closing double quote in the line: the name is empty.
    directive_.naming = false;
    scan_.directives.push_back(
        {std::string(), directive_.expanded_place.line, directive_.expanded_place.column});
  }
  // What zoknit keeps of a line without a directive is the whole line; of one with a directive
  // it drops the directive, which is not counted here.
  if (!directive_.expanded) scan_.plain_bytes += line_.bytes;
  line_.bytes = 0;
  line_.in_line = false;
  directive_.matched = 0;
  directive_.expanded = false;
  directive_.lf_since = false;
}

void Scanner::End(bool more) {
  scan_.openings = file_.openings;
  if (findings_ == nullptr) return EndLine();
  if (comment_.capturing) {
    comment_.capturing = false;
    Spelling spelling = ClassifyComment(comment_.capture);
    if (spelling.id) Warn(*spelling.id, comment_.place, spelling.message, spelling.note);
  }
  EndLine();
  if (more) {
    Warn(FindingId::kCtrlZ, line_.end_place,
         "a byte 26 (Ctrl-Z) ends the file for zoknit: it reads nothing after it", "remove it");
  }
  if (file_.text_lf > 0) {
    // One cause for every page that includes the file: they are named under it.
    Finding* finding = findings_->AddCause(
        FindingId::kLfLineEnds, name_, std::string(), name_, file_.first_lf.line,
        file_.first_lf.column,
        std::to_string(file_.text_lf) + " of " + std::to_string(file_.openings) +
            " directives in this file " + (file_.text_lf == 1 ? "stays text, this one" :
                                           "stay text, this one first") +
            ": LF-only lines from the directive at " + PlaceText(file_.first_lf_from) +
            " to here");
    if (file_.text_lf > 1) {
      AddNote(finding, (file_.text_lf == 2 ? "the other stays text at "
                                           : "the others stay text at ") +
                           file_.other_lf + (file_.text_lf - 1 > kPlacesNamed ? ", ..." : ""));
    }
    AddNote(finding,
            "zoknit reads such lines as one line and expands only its first directive; convert a "
            "copy of the site to CR LF line ends (for example with unix2dos) and run zoknit on "
            "the copy, so the sources keep theirs");
  }
}

// The scan of a file through `sys`; the directives alone without `findings`.
FileScan Scan(Platform& sys, const std::string& name, bool read, Findings* findings) {
  FileScan scan;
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
    if (findings != nullptr) {
      AddNote(findings->Add(FindingId::kNamedPipe, name, 1, 1,
                            MessageOf(FindingId::kNamedPipe, 0)),
              "zoknit expands what that program sends; zoknit-check does not open it and "
              "takes it as empty");
    }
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
    // One buffer a thread for every file it scans: a site of many small files asks for no
    // memory per file, and threads that scan at once each read into their own.
    static thread_local const std::unique_ptr<char[]> buffer(new char[kReadSize]);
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

}  // namespace

FileScan ScanFile(const std::string& name, bool read, Findings& findings) {
  return Scan(Sys(), name, read, &findings);
}

FileScan ScanFile(Platform& sys, const std::string& name, bool read, Findings& findings) {
  return Scan(sys, name, read, &findings);
}

FileScan ScanDirectives(Platform& sys, const std::string& name) {
  return Scan(sys, name, true, nullptr);
}

}  // namespace zoknit
