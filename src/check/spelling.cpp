/*
 * Sorts the text after a "<!--" into no finding, an unknown directive, a virtual include or a
 * misspelled include, with a note on how to write it. One pass from left to right marks offsets
 * for the "#", the word, the attribute, the "=" and the quote. Early returns drop ordinary
 * comments and settle the other kinds; what remains is an include, whose differences from the
 * exact spelling are gathered into one note. No state is kept between calls.
 */
#include "check/spelling.h"

#include <vector>

#include "expand.h"
#include "host_rules.h"

namespace zoknit {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives s.size() when the blanks run to the end, so the callers compare the result with the size
// before they index.
std::size_t SkipBlanks(std::string_view s, std::size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

std::size_t SkipLetters(std::string_view s, std::size_t i) {
  while (i < s.size() && IsAsciiLetter(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

constexpr std::string_view kOtherKinds[] = {"echo",  "set",    "if",       "elif",    "else",
                                            "endif", "exec",   "config",   "fsize",   "flastmod",
                                            "printenv"};

}  // namespace

Spelling ClassifyComment(std::string_view s) {
  Spelling result;
  // zoknit's own opening, after its "<!--".
  std::string_view own = kDirectiveOpening.substr(4);
  if (s.substr(0, own.size()) == own) return result;

  std::size_t hash = SkipBlanks(s, 0);
  bool blank_before = hash > 0;
  if (hash >= s.size() || s[hash] != '#') return result;
  std::size_t word_end = SkipLetters(s, hash + 1);
  std::string_view word = s.substr(hash + 1, word_end - hash - 1);
  if (word.empty()) return result;

  if (!EqualsIgnoringAsciiCase(word, "include")) {
    for (std::string_view other : kOtherKinds) {
      if (EqualsIgnoringAsciiCase(word, other)) {
        result.id = FindingId::kUnknownDirective;
        result.message = "this <!--#" + std::string(word) +
                         " ...--> stays in the page as an HTML comment and does nothing";
        result.note = "zoknit knows only <!--#include file=\"...\"-->";
        return result;
      }
    }
    return result;
  }

  std::size_t attribute = SkipBlanks(s, word_end);
  std::size_t attribute_end = SkipLetters(s, attribute);
  std::string_view name = s.substr(attribute, attribute_end - attribute);
  std::size_t equals = SkipBlanks(s, attribute_end);
  // Without an "=", value stays at equals, so the later test against equals + 1 reports that case
  // too.
  std::size_t value = equals < s.size() && s[equals] == '=' ? SkipBlanks(s, equals + 1) : equals;
  char quote = value < s.size() ? s[value] : 0;

  if (EqualsIgnoringAsciiCase(name, "virtual")) {
    result.id = FindingId::kVirtualInclude;
    result.message = "zoknit leaves <!--#include virtual=...--> as text";
    result.note = "write <!--#include file=\"NAME\"--> with NAME as it opens from the folder "
                  "zoknit runs in";
    return result;
  }
  std::vector<std::string> faults;
  if (blank_before) faults.push_back("no blank after \"<!--\"");
  if (word != "include") {
    faults.push_back("\"#include\" in small letters, not \"#" + std::string(word) + "\"");
  }
  // In '#include  file = "a"' word_end is 8, attribute 10, attribute_end 14, equals 15 and value
  // 17: this test reports 10 - 8 = 2 blanks, and the one for "=" reports 15 against 14.
  if (attribute - word_end != 1) {
    faults.push_back("exactly one blank before \"file\"");
  } else if (s[word_end] != ' ') {
    // A distance of one means that s[word_end] is a blank inside the view; as it is no space here,
    // it is a tab, CR or LF.
    faults.push_back(std::string("a space before \"file\", not a ") +
                     (s[word_end] == '\t' ? "tab" : "line break"));
  }
  if (!EqualsIgnoringAsciiCase(name, "file")) {
    faults.push_back("the attribute \"file\"");
  } else if (name != "file") {
    faults.push_back("\"file\" in small letters, not \"" + std::string(name) + "\"");
  }
  if (equals != attribute_end || value != equals + 1) faults.push_back("no blank around \"=\"");
  if (quote != '"') faults.push_back("the name in double quotes");
  std::string text;
  if (!faults.empty()) {
    text = "it needs ";
    for (std::size_t i = 0; i < faults.size(); ++i) {
      // Three faults join as "a, b and c": a comma before the second, " and " before the last.
      if (i > 0) text += i + 1 == faults.size() ? " and " : ", ";
      text += faults[i];
    }
  }
  result.id = FindingId::kIncludeSpelling;
  result.message = "zoknit leaves this include as text: it expands only the exact spelling "
                   "<!--#include file=\"NAME\"-->";
  result.note = text;
  return result;
}

}  // namespace zoknit
