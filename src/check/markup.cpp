/*
 * Runs a state machine over HTML to tell which block or quoted attribute value the current
 * position lies in. Feed looks for comment delimiters first and hands a byte to Step only outside
 * a comment, so the lexer stands still while one is open. The first bytes of a "<!--" reach Step
 * before they are recognised, which is why Feed keeps a copy of the lexer from before each '<' and
 * goes back to it. Place and Significant only read this state, so bytes must be fed in text order.
 */
#include "check/markup.h"

#include <cstring>
#include <string_view>

#include "host_rules.h"

namespace zoknit {

namespace {

// '<' counts in every state: it may begin a "<!--" or a tag. CR, LF and byte 26 end every run
// too, since a line or the data ends there.
ByteSet BytesOf(std::string_view bytes) {
  ByteSet set{};
  set['<'] = set['\r'] = set['\n'] = set[26] = true;
  // The cast keeps bytes from 128 up from becoming negative indexes where char is signed.
  for (char c : bytes) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// The comparison is case-sensitive, so callers fold the name to lower case first. The length is
// passed because the name buffer has no terminator.
Block BlockOf(const char* name, std::size_t length) {
  std::string_view n(name, length);
  if (n == "script") return Block::kScript;
  if (n == "style") return Block::kStyle;
  if (n == "textarea") return Block::kTextarea;
  if (n == "pre") return Block::kPre;
  return Block::kNone;
}

}  // namespace

// Step matches end tags in raw text against these names after folding the input, so they must stay
// in lower case.
const char* BlockName(Block block) {
  switch (block) {
    case Block::kScript: return "script";
    case Block::kStyle: return "style";
    case Block::kTextarea: return "textarea";
    case Block::kPre: return "pre";
    case Block::kNone: break;
  }
  return "";
}

MarkupPlace MarkupTracker::PlaceOf(const Lexer& lexer) {
  MarkupPlace place;
  place.in_quoted_value = lexer.state == State::kQuote;
  // Raw text wins over an open pre: in "<pre><textarea>" the place is the textarea, and it is pre
  // again once "</textarea" has matched.
  if (lexer.raw != Block::kNone) {
    place.block = lexer.raw;
  } else if (lexer.pre_depth > 0) {
    place.block = Block::kPre;
  }
  return place;
}

MarkupPlace MarkupTracker::Place() const { return comment_ ? comment_place_ : PlaceOf(lexer_); }

const ByteSet* MarkupTracker::Significant() const {
  static const ByteSet kLess = BytesOf("");
  static const ByteSet kTag = BytesOf("\"'>");
  static const ByteSet kDouble = BytesOf("\"");
  static const ByteSet kSingle = BytesOf("'");
  static const ByteSet kTagEnd = BytesOf(">");
  // Here an ordinary byte matters too: it can reset the dash count or break off a begun "<!--".
  if (comment_ || opening_ > 0) return nullptr;
  switch (lexer_.state) {
    case State::kText: return &kLess;
    case State::kInTag: return &kTag;
    case State::kQuote: return lexer_.quote == '"' ? &kDouble : &kSingle;
    case State::kSkipTag:
    case State::kDeclaration: return &kTagEnd;
    // Raw text with nothing of its end tag matched waits for a '<'.
    case State::kRaw: return lexer_.raw_matched == 0 ? &kLess : nullptr;
    case State::kLess:
    case State::kTagName:
    case State::kEndTagName: break;
  }
  return nullptr;
}

void MarkupTracker::Feed(unsigned char c) {
  comment_began_ = false;
  // "<!--" is looked for in every state: directives stand anywhere.
  if (c == '<') {
    if (!comment_) before_less_ = lexer_;
    opening_ = 1;
  } else if (opening_ >= 1 && opening_ <= 3 && c == "<!--"[opening_]) {
    ++opening_;
  } else {
    opening_ = 0;
  }
  if (opening_ == 4) {
    opening_ = 0;
    comment_began_ = true;
    if (!comment_) {
      // Step has already taken "<!-", which from kText leads to kDeclaration; the copy puts the
      // lexer back in kText.
      lexer_ = before_less_;
      comment_ = true;
      comment_place_ = PlaceOf(lexer_);
      // The dashes of the opening don't count towards the end, so "<!-->" leaves the comment open.
      dashes_ = 0;
      return;
    }
  }
  if (comment_) {
    if (c == '-') {
      // Stopping at two lets "--->" close the comment and keeps a long row of dashes from
      // overflowing the counter.
      if (dashes_ < 2) ++dashes_;
    } else if (c == '>' && dashes_ == 2 && !comment_began_) {
      comment_ = false;
    } else {
      dashes_ = 0;
    }
    return;
  }
  Step(c);
}

void MarkupTracker::EndTagName() {
  Block block = BlockOf(lexer_.name, lexer_.name_length);
  // The check keeps a stray "</pre>" from wrapping the unsigned depth.
  if (block == Block::kPre && lexer_.pre_depth > 0) --lexer_.pre_depth;
}

void MarkupTracker::Step(unsigned char c) {
  Lexer& l = lexer_;
  switch (l.state) {
    case State::kText:
      if (c == '<') l.state = State::kLess;
      break;
    case State::kLess:
      l.name_length = 0;
      if (IsAsciiLetter(c)) {
        l.name[l.name_length++] = static_cast<char>(c | 0x20);
        l.state = State::kTagName;
      } else if (c == '/') {
        l.state = State::kEndTagName;
      } else if (c == '!' || c == '?') {
        l.state = State::kDeclaration;
      } else if (c != '<') {
        l.state = State::kText;
      }
      break;
    case State::kTagName:
    case State::kInTag:
      if (l.state == State::kTagName) {
        if (IsAsciiLetter(c) || (c >= '0' && c <= '9')) {
          if (l.name_length < sizeof l.name) l.name[l.name_length++] = static_cast<char>(c | 0x20);
          else l.name_length = 0xFF;
          break;
        }
        l.tag = l.name_length == 0xFF ? Block::kNone : BlockOf(l.name, l.name_length);
        // The byte that ended the name is handled below as well: in "<pre>" the '>' ends both name
        // and tag.
        l.state = State::kInTag;
      }
      if (c == '"' || c == '\'') {
        l.quote = static_cast<char>(c);
        l.state = State::kQuote;
      } else if (c == '>') {
        if (l.tag == Block::kPre) {
          // Markup inside pre is still read as tags, so nested pre blocks are counted; the other
          // blocks switch to raw text.
          ++l.pre_depth;
          l.state = State::kText;
        } else if (l.tag != Block::kNone) {
          l.raw = l.tag;
          l.raw_matched = 0;
          l.state = State::kRaw;
        } else {
          l.state = State::kText;
        }
        l.tag = Block::kNone;
      }
      break;
    case State::kQuote:
      if (c == static_cast<unsigned char>(l.quote)) l.state = State::kInTag;
      break;
    case State::kEndTagName:
      if (IsAsciiLetter(c) && l.name_length < sizeof l.name) {
        l.name[l.name_length++] = static_cast<char>(c | 0x20);
        break;
      }
      EndTagName();
      l.state = c == '>' ? State::kText : State::kSkipTag;
      break;
    case State::kSkipTag:
    case State::kDeclaration:
      if (c == '>') l.state = State::kText;
      break;
    case State::kRaw: {
      const char* name = BlockName(l.raw);
      // "</" then the block's name, letters without regard to case.
      unsigned char want = l.raw_matched == 0 ? '<'
                           : l.raw_matched == 1 ? '/'
                                                : static_cast<unsigned char>(name[l.raw_matched - 2]);
      unsigned char got = l.raw_matched >= 2 ? static_cast<unsigned char>(c | 0x20) : c;
      if (got == want) {
        // For script this is reached at 8 bytes, "</script"; the block ends there, and kSkipTag
        // passes over the rest up to '>'.
        if (++l.raw_matched == std::strlen(name) + 2) {
          l.raw = Block::kNone;
          l.state = State::kSkipTag;
        }
      } else {
        // A '<' that breaks a match may start the next one: in "<</style" the second '<' counts as
        // the first byte.
        l.raw_matched = c == '<' ? 1 : 0;
      }
      break;
    }
  }
}

}  // namespace zoknit
