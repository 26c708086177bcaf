// Where a byte of a page stands in its markup, as far as a line break there would show: inside
// a script, style, pre or textarea block, or inside a quoted attribute value.
#ifndef ZOKNIT_CHECK_MARKUP_H_
#define ZOKNIT_CHECK_MARKUP_H_

#include <array>
#include <cstdint>

namespace zoknit {

/// A set of bytes, looked up by the byte's value.
using ByteSet = std::array<bool, 256>;

enum class Block : std::uint8_t { kNone, kScript, kStyle, kTextarea, kPre };

/// The block's element name, "" for kNone.
const char* BlockName(Block block);

/// What a place in the markup is inside of.
struct MarkupPlace {
  Block block = Block::kNone;
  bool in_quoted_value = false;
};

/// A small HTML lexer fed one byte at a time. Comments ("<!--" to "-->", where every
/// directive stands) are passed over wherever they begin, inside a tag or a script too, and
/// the markup goes on after them in the state it had before.
class MarkupTracker {
 public:
  void Feed(unsigned char c);
  /// The place of the byte about to be fed; inside a comment, the place where it began.
  MarkupPlace Place() const;
  /// True after "<!--" has been fed, until its "-->".
  bool InComment() const { return comment_; }
  /// True right after the byte that completed a "<!--".
  bool CommentBegan() const { return comment_began_; }
  /// The bytes that can change the tracker in its present state, outside a comment and with
  /// no "<!--" begun, and CR, LF and byte 26: any other byte fed leaves it as it is, and ends
  /// no line. Null when every byte may count.
  const ByteSet* Significant() const;

 private:
  enum class State : std::uint8_t {
    kText, kLess, kTagName, kInTag, kQuote, kEndTagName, kSkipTag, kDeclaration, kRaw
  };
  struct Lexer {
    State state = State::kText;
    char quote = 0;
    Block raw = Block::kNone;       ///< script, style or textarea: only its end tag counts
    Block tag = Block::kNone;       ///< the block that the tag being read opens
    std::uint32_t pre_depth = 0;
    char name[12] = {};
    std::uint8_t name_length = 0;
    std::uint8_t raw_matched = 0;   ///< bytes of "</name" matched inside raw text
  };

  void Step(unsigned char c);
  void EndTagName();
  static MarkupPlace PlaceOf(const Lexer& lexer);

  Lexer lexer_;
  Lexer before_less_;       ///< the lexer as it was before the last '<'
  std::uint8_t opening_ = 0;  ///< bytes of "<!--" seen
  bool comment_ = false;
  bool comment_began_ = false;
  std::uint8_t dashes_ = 0;
  MarkupPlace comment_place_;
};

}  // namespace zoknit

#endif  // ZOKNIT_CHECK_MARKUP_H_
