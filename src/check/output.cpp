#include "check/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "textio.h"

#ifndef ZOKNIT_VERSION
#define ZOKNIT_VERSION "0"
#endif

namespace zoknit {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// The length of the valid UTF-8 sequence at text[i], or 0 when none begins there (an overlong
// form, a surrogate, a code point past U+10FFFF, a cut or stray continuation byte).
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  unsigned char second = byte(i + 1);
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    hex += kDigits[u >> 4];
    hex += kDigits[u & 15];
  }
  return hex;
}

// A name as text for other programs: UTF-8 where the host reads names in a code page (Windows:
// the ANSI code page), the bytes as they are where it can't convert them.
std::string NameText(std::string_view name) {
  std::string text;
  return Sys().NameToUtf8(name, &text) ? text : std::string(name);
}

// "key": "name", and for a name that is not UTF-8 also "key_bytes": "its bytes in hex", so that
// the exact name can be had back.
std::string NameMember(std::string_view key, std::string_view name) {
  std::string text = NameText(name);
  std::string member = JsonString(key) + ": " + JsonString(text);
  if (!IsUtf8(text)) member += ", " + JsonString(std::string(key) + "_bytes") + ": \"" + Hex(name) + "\"";
  return member;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// A CI runner reads a line of a program's output as a workflow command where it begins with
// "::" (GitHub's runner: after blanks) or holds "##[" anywhere, and names and page text must
// issue none. True for the "[" at text[i] that follows "##".
bool OpensOldCommand(std::string_view text, std::size_t i) {
  return text[i] == '[' && i >= 2 && text[i - 1] == '#' && text[i - 2] == '#';
}

// Where a "::" would begin the line for GitHub's runner: the first byte that is neither a
// blank nor part of a non-ASCII character (in some code page or in UTF-8 a blank of another
// kind).
std::size_t CommandStart(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || static_cast<unsigned char>(line[i]) >= 0x80)) ++i;
  return i;
}

// The text of a line with its control bytes written out, so that a name holding a line end
// keeps a finding on one line: LF => \n, CR => \r, TAB => \t, any other byte below 32 and
// 127 => \xNN; and with no workflow command in it: the "[" of "##[" => \x5B, the first ":" of
// a "::" that begins the line => \x3A. Every other byte, a backslash too, stands as it is.
std::string Escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  const std::size_t start = CommandStart(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    bool command = OpensOldCommand(text, i) ||
                   (i == start && c == ':' && i + 1 < text.size() && text[i + 1] == ':');
    if (u >= 0x20 && u != 0x7F && !command) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      escaped += hex;
    }
  }
  return escaped;
}

std::string Place(const std::string& file, std::uint64_t line, std::uint64_t column) {
  if (file.empty()) return "zoknit-check";
  if (line == 0) return file;
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// A note as the text form prints it, its control bytes written out.
std::string NoteLine(const Note& note) {
  return Escaped(Place(note.file, note.line, note.column) + ": note: " + note.message);
}

const char* GithubCommand(Severity severity) {
  switch (severity) {
    case Severity::kError: return "error";
    case Severity::kWarning: return "warning";
    case Severity::kNote: return "notice";
  }
  return "notice";
}

bool IsUnreserved(unsigned char u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
         u == '-' || u == '.' || u == '_' || u == '~';
}

std::string PercentEncoded(std::string_view path, bool keep_colon) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (IsUnreserved(u) || c == '/' || (keep_colon && c == ':')) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[u >> 4];
      encoded += kDigits[u & 15];
    }
  }
  return encoded;
}


bool StartsWith(std::string_view text, std::string_view start, const HostRules& rules) {
  if (text.size() < start.size()) return false;
  std::string_view head = text.substr(0, start.size());
  return rules.windows ? EqualsIgnoringAsciiCase(head, start) : head == start;
}

// A rule's friendly name: include-not-found => IncludeNotFound.
std::string RuleName(std::string_view id) {
  std::string name;
  bool upper = true;
  for (char c : id) {
    if (c == '-') {
      upper = true;
    } else {
      name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
  }
  return name;
}

// A whole path, "/" its separator, as a file: URI.
std::string AbsoluteUri(const std::string& path, const HostRules& rules) {
  // Windows: //server/share names a host; on POSIX a whole path never begins so, normalised.
  if (rules.windows && path.substr(0, 2) == "//") return "file:" + PercentEncoded(path, false);
  // A drive's colon stays.
  return "file://" + std::string(!path.empty() && path[0] == '/' ? "" : "/") +
         PercentEncoded(path, true);
}

std::string Text(std::string_view text) { return "{\"text\": " + JsonString(text) + "}"; }

std::string PhysicalLocation(const std::string& file, std::uint64_t line, std::uint64_t column,
                             const OutputContext& context) {
  bool relative = false;
  std::string uri = FileUri(file, context.cwd, context.Base(), *context.rules, &relative);
  std::string text = "{\"artifactLocation\": {\"uri\": " + JsonString(uri);
  if (relative) text += ", \"uriBaseId\": \"%SRCROOT%\"";
  text += "}";
  if (line > 0) {
    text += ", \"region\": {\"startLine\": " + std::to_string(line) +
            ", \"startColumn\": " + std::to_string(column > 0 ? column : 1) + "}";
  }
  return text + "}";
}

}  // namespace

// What GitHub's workflow commands take as a message, and as a property value: "%", CR and LF
// (and in a property ":" and ",") as %XX, which the runner reads back; the "[" of "##[" as
// %5B, so that no older command gets through; and the other control bytes written out as the
// text form writes them (TAB => \t, others \xNN), which the runner has no escape for.
std::string GithubEscaped(std::string_view text, bool property) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '%') {
      escaped += "%25";
    } else if (c == '\r') {
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else if (property && c == ':') {
      escaped += "%3A";
    } else if (property && c == ',') {
      escaped += "%2C";
    } else if (OpensOldCommand(text, i)) {
      escaped += "%5B";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void Output::Put(std::string_view text) {
  if (Sys().Rules().windows) {
    for (char c : text) {
      if (c == '\n') buffer_ += '\r';
      buffer_ += c;
    }
  } else {
    buffer_.append(text);
  }
  if (buffer_.size() >= kBlockSize) Flush();
}

bool Output::Flush() {
  for (std::size_t done = 0; code_ == 0 && done < buffer_.size(); done += kBlockSize) {
    auto size = static_cast<std::uint32_t>(std::min(buffer_.size() - done, kBlockSize));
    WriteWhole(handle_, buffer_.data() + done, size, &code_);
  }
  buffer_.clear();
  return code_ == 0;
}

std::optional<Format> ParseFormat(std::string_view name) {
  if (name == "gnu") return Format::kGnu;
  if (name == "json") return Format::kJson;
  if (name == "github") return Format::kGithub;
  if (name == "sarif") return Format::kSarif;
  return std::nullopt;
}

void PrintFindings(Output& out, Format format, const FinishedFindings& findings,
                   const OutputContext& context) {
  switch (format) {
    case Format::kGnu: PrintText(out, findings); return;
    case Format::kGithub: PrintGithub(out, findings, context); return;
    case Format::kJson: PrintJson(out, findings, *context.run); return;
    case Format::kSarif: PrintSarif(out, findings, context); return;
  }
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    auto u = static_cast<unsigned char>(c);
    std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      json += "\\ufffd";
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20 || OpensOldCommand(text, i)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      json += escape;
    } else {
      json.append(text.substr(i, length));
    }
    i += length;
  }
  return json + "\"";
}

std::string EscapedText(std::string_view text) { return Escaped(text); }

std::string NameFrom(const std::string& name, const std::string& cwd, const std::string& base,
                     const HostRules& rules, bool* inside) {
  // Whole and lexically normal, as a URI's reader resolves it: on POSIX "//" is "/" too. A
  // relative name keeps a final dot or blank, which Windows would drop: the name as it is.
  std::string whole = IsRelative(name, rules)
                          ? NormalPath(cwd + rules.separator + name, rules)
                          : WholePath(name, cwd, rules);
  std::string path = ForwardSlashes(whole, rules);
  std::string folder = ForwardSlashes(NormalPath(base, rules), rules);
  if (folder.empty() || folder.back() != '/') folder += '/';
  *inside = path.size() > folder.size() && StartsWith(path, folder, rules);
  return *inside ? path.substr(folder.size()) : path;
}

std::string FileUri(const std::string& name, const std::string& cwd, const std::string& base,
                    const HostRules& rules, bool* relative) {
  std::string path = NameText(NameFrom(name, cwd, base, rules, relative));
  return *relative ? PercentEncoded(path, false) : AbsoluteUri(path, rules);
}

std::string FolderUri(const std::string& folder, const HostRules& rules) {
  std::string path = NameText(ForwardSlashes(NormalPath(folder, rules), rules));
  if (path.empty() || path.back() != '/') path += '/';
  return AbsoluteUri(path, rules);
}

void PrintText(Output& out, const FinishedFindings& findings) {
  for (const Finding& f : findings) {
    std::string text = Escaped(Place(f.file, f.line, f.column) + ": " +
                               SeverityName(f.severity) + ": " + f.message) +
                       " [" + IdName(f.id) + "]\n";
    for (const Note& note : f.notes) text += NoteLine(note) + "\n";
    out.Put(text);
  }
}

void PrintGithub(Output& out, const FinishedFindings& findings, const OutputContext& context) {
  for (const Finding& f : findings) {
    std::string line = std::string("::") + GithubCommand(f.severity) + " ";
    if (!f.file.empty()) {
      // GitHub attaches an annotation to a file by its path in the repository.
      bool inside = false;
      std::string file = context.base.empty()
                             ? f.file
                             : NameFrom(f.file, context.cwd, context.base, *context.rules, &inside);
      line += "file=" + GithubEscaped(file, true) + ",";
      if (f.line > 0) {
        line += "line=" + std::to_string(f.line) + ",col=" + std::to_string(f.column) + ",";
      }
    }
    std::string message = f.message;
    for (const Note& note : f.notes) {
      message += "\n" + Place(note.file, note.line, note.column) + ": note: " + note.message;
    }
    line += "title=" + GithubEscaped(IdName(f.id), true) + "::" + GithubEscaped(message, false);
    out.Put(line + "\n");
  }
}

void PrintJson(Output& out, const FinishedFindings& findings, const RunPrediction& run) {
  out.Put("{\n  \"status\": " + std::to_string(findings.Status()) + ",\n  \"findings\": [");
  bool first = true;
  auto place = [](const std::string& file, std::uint64_t line, std::uint64_t column) {
    return NameMember("file", file) + ", \"line\": " + std::to_string(line) +
           ", \"column\": " + std::to_string(column) + ", ";
  };
  for (const Finding& f : findings) {
    std::string item = first ? "\n    {" : ",\n    {";
    first = false;
    if (!f.file.empty()) item += place(f.file, f.line, f.column);
    item += std::string("\"severity\": \"") + SeverityName(f.severity) + "\", \"id\": \"" +
            IdName(f.id) + "\", \"message\": " + JsonString(f.message);
    if (!f.notes.empty()) {
      item += ", \"notes\": [";
      for (std::size_t i = 0; i < f.notes.size(); ++i) {
        const Note& note = f.notes[i];
        item += i ? ", {" : "{";
        if (!note.file.empty()) item += place(note.file, note.line, note.column);
        item += "\"message\": " + JsonString(note.message) + "}";
      }
      item += "]";
    }
    out.Put(item + "}");
  }
  out.Put(std::string(first ? "" : "\n  ") + "],\n  \"run\": {\"usage\": " + Bool(run.usage) +
               ", \"fails\": " + Bool(run.fails) + ", " + NameMember("pattern", run.pattern) +
               ", " + NameMember("in_path", run.in_path) + ", " +
               NameMember("out_path", run.out_path) + ", \"creates_out\": " +
               Bool(run.creates_out) + ", \"out_fails\": " + Bool(run.out_fails) +
               ",\n    \"pages\": [");
  first = true;
  for (const PagePrediction& page : run.pages) {
    std::string item = first ? "\n      {" : ",\n      {";
    first = false;
    item += NameMember("in", page.in_file) + ", " + NameMember("out", page.out_file) +
            ", \"lines\": " + std::to_string(page.entries) + ", \"writes\": " +
            Bool(page.writes) + ", \"fails\": " + Bool(page.fails);
    if (page.fails) {
      item += ", \"code\": " + std::to_string(page.code) + ", " +
              NameMember("failed_name", page.failed_name) + ", \"fails_writing\": " +
              Bool(page.fails_writing);
    }
    if (!page.expansions.empty()) {
      item += ", \"expansions\": [";
      for (std::size_t i = 0; i < page.expansions.size(); ++i) {
        const Expansion& e = page.expansions[i];
        // A name that is not UTF-8 gets its bytes in hex as a fourth item.
        std::string text = NameText(e.name);
        item += (i ? ", [" : "[") + std::to_string(e.depth) + ", " + JsonString(text) + ", " +
                Bool(e.refused) + (IsUtf8(text) ? "" : ", \"" + Hex(e.name) + "\"") + "]";
      }
      item += "]";
    }
    out.Put(item + "}");
  }
  out.Put(std::string(first ? "" : "\n    ") + "]}\n}\n");
}

void PrintSarif(Output& out, const FinishedFindings& findings, const OutputContext& context) {
  std::string log =
      "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
      "  \"version\": \"2.1.0\",\n  \"runs\": [{\n"
      "    \"tool\": {\"driver\": {\"name\": \"zoknit-check\", \"version\": \"" ZOKNIT_VERSION
      "\", \"informationUri\": \"http://www.tarnwick.example/zoknit/\", \"rules\": [";
  for (std::size_t i = 0; i < kFindingCount; ++i) {
    const FindingKind& kind = kFindingKinds[i];
    const char* help = kind.help;
    // A friendly name only where it differs from the id more than in case.
    std::string name = RuleName(kind.name);
    log += std::string(i ? "," : "") + "\n      {\"id\": " + JsonString(kind.name) +
           (EqualsIgnoringAsciiCase(name, kind.name) ? "" : ", \"name\": " + JsonString(name)) +
           ", \"shortDescription\": " +
           Text(kind.summary) + ", \"fullDescription\": " + Text(help) +
           ", \"defaultConfiguration\": {\"level\": \"" + SeverityName(kind.severity) +
           "\"}, \"help\": " + Text(help) + "}";
  }
  log += "]}},\n    \"originalUriBaseIds\": {\"%SRCROOT%\": {\"uri\": " +
         JsonString(FolderUri(context.Base(), *context.rules)) + "}},\n"
         "    \"columnKind\": \"unicodeCodePoints\",\n    \"results\": [";
  out.Put(log);
  // A finding in a file is a result at its place; one about the command line or the run has
  // no place, and a result needs one (GitHub's code scanning takes no other): it is a
  // notification of the invocation, with the rule it belongs to.
  std::string notifications;
  bool first = true;
  for (const Finding& f : findings) {
    std::string message = f.message;
    for (const Note& note : f.notes) {
      if (note.file.empty()) message += "\nnote: " + note.message;
    }
    std::string rule = JsonString(IdName(f.id));
    std::string index = std::to_string(static_cast<int>(f.id));
    std::string level = std::string("\"level\": \"") + SeverityName(f.severity) + "\"";
    std::string locations;  // of the notes with a place
    std::size_t placed = 0;
    for (const Note& note : f.notes) {
      if (note.file.empty()) continue;
      locations += std::string(placed == 0 ? "" : ", ") + "{\"id\": " +
                   std::to_string(placed) + ", \"physicalLocation\": " +
                   PhysicalLocation(note.file, note.line, note.column, context) +
                   ", \"message\": " + Text(note.message) + "}";
      ++placed;
    }
    if (f.file.empty()) {
      notifications += std::string(notifications.empty() ? "\n" : ",\n") + "        {" +
                       level + ", \"message\": " + Text(message) +
                       (placed > 0 ? ", \"locations\": [" + locations + "]" : "") +
                       ", \"associatedRule\": {\"id\": " + rule + ", \"index\": " + index +
                       "}}";
      continue;
    }
    std::string item = std::string(first ? "\n" : ",\n") + "      {\"ruleId\": " + rule +
                       ", \"ruleIndex\": " + index + ", " + level + ", \"message\": " +
                       Text(message) + ", \"locations\": [{\"physicalLocation\": " +
                       PhysicalLocation(f.file, f.line, f.column, context) + "}]";
    first = false;
    if (placed > 0) item += ", \"relatedLocations\": [" + locations + "]";
    out.Put(item + "}");
  }
  out.Put(std::string(first ? "" : "\n    ") + "],\n    \"invocations\": [{"
          "\"executionSuccessful\": true, \"toolExecutionNotifications\": [" + notifications +
          (notifications.empty() ? "" : "\n      ") + "]}]\n  }]\n}\n");
}

}  // namespace zoknit
