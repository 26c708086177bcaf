#include "expand.h"

#include <cstring>
#include <deque>
#include <exception>

#include "errors.h"
#include "settings.h"
#include "textio.h"

namespace zoknit {

TStringList Visited(/*indexed=*/true);
std::int32_t Depth = 0;

namespace {

// One file being expanded. The levels live on a heap stack, not the call stack, so no depth
// of nesting can overflow it.
struct Level {
  TTextFile file;
  std::string name;
  std::string after;  // the entry that follows the lines of the include under way
  std::size_t indent = 0;
  bool open = false;
  bool refused = false;
};

using Levels = std::deque<Level>;

void WriteExitTrace(const Level& level) {
  if (Verbose) ConsoleOut.WriteLine(level.indent, {"<<< ", level.name});
}

// Opens the file of a new level, counts it, traces it and applies the guard.
void Enter(Levels& levels, std::string_view name) {
  Level& level = levels.emplace_back();
  level.name.assign(name.data(), name.size());
  try {
    level.file.Bind(level.name);
    try {
      // An empty name would open the standard input: it names no file.
      if (level.name.empty()) RaiseInOutError(kPathNotFound);
      level.file.OpenRead();
    } catch (const EInOutError& error) {
      ConsoleOut.WriteLine({"**ERROR** ", error.Message(), " ", level.name});
      throw;
    }
  } catch (...) {
    levels.pop_back();
    throw;
  }
  level.open = true;
  ++Depth;
  level.indent = static_cast<std::size_t>(Depth - 1);
  if (Verbose) {
    ConsoleOut.WriteLine(level.indent, {">>> ", level.name, "..."});
  } else if (Depth == 1) {
    ConsoleOut.WriteLine({">>> ", level.name, "..."});
  }
  if (Visited.Find(level.name) >= 0) {
    ConsoleOut.WriteLine("");
    ConsoleOut.WriteLine("*** ERROR ***: Circular include: ");
    ConsoleOut.WriteLine(level.name);
    ConsoleOut.WriteLine("has already been processed on this branch.");
    ConsoleOut.WriteLine("");
    level.refused = true;
  } else {
    Visited.Add(level.name);
  }
}

// Closes the innermost level and hands the rest of its directive's line to the level above.
void Leave(Levels& levels, TStringList& lines) {
  Level& level = levels.back();
  --Depth;
  level.open = false;  // a close that fails is not tried again
  level.file.CloseText();
  WriteExitTrace(level);
  levels.pop_back();
  if (!levels.empty()) lines.Add(levels.back().after);
}

// On the way out of an error, innermost first: each level closes its file, then traces its
// exit. A failure there replaces the error in flight; the outer levels still do their steps.
[[noreturn]] void Unwind(Levels& levels, std::exception_ptr error) {
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.open) {
      level.open = false;
      try {
        level.file.CloseText();
        WriteExitTrace(level);
      } catch (...) {
        error = std::current_exception();
      }
    }
    levels.pop_back();
  }
  std::rethrow_exception(error);
}

// The first opening in the line, or npos. Pages hold many a '<' but few a '!', so the search
// goes by the opening's '!' and then checks the bytes around it.
std::size_t FindOpening(std::string_view line) {
  constexpr std::size_t kLength = kDirectiveOpening.size();
  if (line.size() < kLength) return std::string_view::npos;
  const char* data = line.data();
  const char* p = data + 1;
  const char* const last = data + (line.size() - kLength) + 1;  // the last place for the '!'
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, '!', static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) break;
    if (p[-1] == '<' && std::memcmp(p + 1, kDirectiveOpening.data() + 2, kLength - 2) == 0) {
      return static_cast<std::size_t>(p - 1 - data);
    }
    ++p;
  }
  return std::string_view::npos;
}

}  // namespace

bool FindDirective(std::string_view line, Directive* directive) {
  std::size_t at = FindOpening(line);
  if (at == std::string_view::npos) return false;
  directive->before = line.substr(0, at);
  std::string_view rest = line.substr(at + kDirectiveOpening.size());
  std::size_t quote = rest.find('"');
  if (quote == std::string_view::npos) {
    // No closing quote: the name is empty, and "-->" is sought in the whole remainder.
    directive->name = std::string_view();
    std::size_t end = rest.find(kDirectiveEnd);
    directive->after = end == std::string_view::npos ? std::string_view()
                                                     : rest.substr(end + kDirectiveEnd.size());
    return true;
  }
  directive->name = rest.substr(0, quote);
  std::size_t end = rest.find(kDirectiveEnd, quote);
  directive->after = end == std::string_view::npos ? rest.substr(quote + 1)
                                                   : rest.substr(end + kDirectiveEnd.size());
  return true;
}

void ProcessFile(const std::string& name, TStringList& lines) {
  Levels levels;
  std::string include;
  try {
    Enter(levels, name);
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.refused || level.file.AtEnd()) {
        Leave(levels, lines);
        continue;
      }
      // The line is read straight into the list, and cut there when it holds a directive.
      level.file.ReadLine(&lines);
      std::string_view line = lines.Pending();
      Directive directive;
      if (!FindDirective(line, &directive)) {
        lines.EndPending(line.size());
        continue;
      }
      // A directive breaks its line: the text before it, the included lines, the text after.
      include.assign(directive.name.data(), directive.name.size());
      level.after.assign(directive.after.data(), directive.after.size());
      lines.EndPending(directive.before.size());
      level.file.Shrink();  // it stays open, holding only what it has read ahead
      Enter(levels, include);
    }
  } catch (...) {
    Unwind(levels, std::current_exception());
  }
}

}  // namespace zoknit

