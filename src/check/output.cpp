#include "check/output.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

namespace zoknit {

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

void Put(Output& out, std::string_view text) { out.Put(text); }

// A JSON string; bytes from 128 up pass unchanged.
std::string Json(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      json += escape;
    } else {
      json += c;
    }
  }
  return json + "\"";
}

std::string Bool(bool value) { return value ? "true" : "false"; }

// The text with its control bytes written out, so that a name holding a line end keeps a
// finding on one line: LF => \n, CR => \r, TAB => \t, any other byte below 32 and 127 =>
// \xNN. Every other byte, a backslash too, stands as it is.
std::string Escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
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

// One line of the text form, without its id and line end.
std::string TextLine(const std::string& file, std::uint64_t line, std::uint64_t column,
                     Severity severity, const std::string& message) {
  std::string text = file.empty() ? std::string("zoknit-check")
                                  : Escaped(file) + ":" + std::to_string(line) + ":" +
                                        std::to_string(column);
  return text + ": " + SeverityName(severity) + ": " + Escaped(message);
}

}  // namespace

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
  Platform& sys = Sys();
  std::size_t done = 0;
  // A write that takes part of the block goes on with the rest.
  while (!failed_ && done < buffer_.size()) {
    std::uint32_t count = 0;
    auto size = static_cast<std::uint32_t>(std::min(buffer_.size() - done, kBlockSize));
    if (!sys.Write(handle_, buffer_.data() + done, size, &count)) failed_ = true;
    done += count;
  }
  buffer_.clear();
  return !failed_;
}

void PrintText(Output& out, const Findings& findings, bool quiet) {
  for (const Finding& f : findings.All()) {
    if (quiet && f.severity == Severity::kNote) continue;
    Put(out, TextLine(f.file, f.line, f.column, f.severity, f.message) + " [" + IdName(f.id) +
                 "]\n");
    for (const Note& n : f.notes) {
      Put(out, TextLine(n.file, n.line, n.column, Severity::kNote, n.message) + "\n");
    }
  }
}

void PrintJson(Output& out, const Findings& findings, const RunPrediction& run, bool quiet) {
  Put(out, "{\n  \"status\": " + std::to_string(findings.Status()) + ",\n  \"findings\": [");
  bool first = true;
  for (const Finding& f : findings.All()) {
    if (quiet && f.severity == Severity::kNote) continue;
    std::string item = first ? "\n    {" : ",\n    {";
    first = false;
    if (!f.file.empty()) {
      item += "\"file\": " + Json(f.file) + ", \"line\": " + std::to_string(f.line) +
              ", \"column\": " + std::to_string(f.column) + ", ";
    }
    item += std::string("\"severity\": \"") + SeverityName(f.severity) + "\", \"id\": \"" + IdName(f.id) +
            "\", \"message\": " + Json(f.message) + "}";
    Put(out, item);
  }
  Put(out, std::string(first ? "" : "\n  ") + "],\n  \"run\": {\"usage\": " + Bool(run.usage) +
               ", \"fails\": " + Bool(run.fails) + ", \"pattern\": " + Json(run.pattern) +
               ", \"in_path\": " + Json(run.in_path) + ", \"out_path\": " + Json(run.out_path) +
               ", \"creates_out\": " + Bool(run.creates_out) +
               ", \"out_fails\": " + Bool(run.out_fails) +
               ",\n    \"pages\": [");
  first = true;
  for (const PagePrediction& page : run.pages) {
    std::string item = first ? "\n      {" : ",\n      {";
    first = false;
    item += "\"in\": " + Json(page.in_file) + ", \"out\": " + Json(page.out_file) +
            ", \"entries\": " + std::to_string(page.entries) + ", \"writes\": " +
            Bool(page.writes) + ", \"fails\": " + Bool(page.fails);
    if (page.fails) {
      item += ", \"code\": " + std::to_string(page.code) + ", \"failed_name\": " +
              Json(page.failed_name) + ", \"fails_writing\": " + Bool(page.fails_writing);
    }
    if (!page.expansions.empty()) {
      item += ", \"expansions\": [";
      for (std::size_t i = 0; i < page.expansions.size(); ++i) {
        const Expansion& e = page.expansions[i];
        item += (i ? ", [" : "[") + std::to_string(e.depth) + ", " + Json(e.name) + ", " +
                Bool(e.refused) + "]";
      }
      item += "]";
    }
    Put(out, item + "}");
  }
  Put(out, std::string(first ? "" : "\n    ") + "]}\n}\n");
}

}  // namespace zoknit
