/*
 * Puts findings and SiteErrors into one Output. JSON is gathered in a single string and put at
 * once, with both kinds in one array. The other formats leave the findings to PrintFindings, then
 * add a line for each error.
 */
#include "site/build_report.h"

#include "check/predict.h"
#include "errors.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

std::string PlaceOf(const std::string& file, std::uint64_t line, std::uint64_t column) {
  if (file.empty()) return "zoknit-site";
  if (line == 0) return file;
  return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

std::string Thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 20000 gets it at i = 2, with
    // three left. Without `i > 0`, 100000 would begin with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

void PrintBuildFailures(Output& out, Format format, const FinishedFindings& findings,
                        const std::vector<SiteError>& errors, bool failed) {
  if (format == Format::kJson) {
    std::string json = "{\"status\": " + std::to_string(failed ? 1 : 0) +
                       ", \"findings\": [";
    bool first = true;
    auto item = [&](const std::string& file, std::uint64_t line, std::uint64_t column,
                    const char* severity, const char* id, const std::string& message) {
      json += first ? "\n  " : ",\n  ";
      first = false;
      // `severity` and `id` go in unescaped, so they must hold no quotes or backslashes.
      json += "{\"file\": " + JsonString(file) + ", \"line\": " + std::to_string(line) +
              ", \"column\": " + std::to_string(column) + ", \"severity\": \"" + severity +
              "\", \"id\": \"" + id + "\", \"message\": " + JsonString(message) + "}";
    };
    for (const Finding& f : findings) {
      item(f.file, f.line, f.column, SeverityName(f.severity), IdName(f.id), f.message);
    }
    for (const SiteError& e : errors) item(e.file, e.line, e.column, "error", e.id, e.message);
    // `first` is still true when nothing was added, which closes the empty array on the same line.
    json += first ? "]}\n" : "\n]}\n";
    out.Put(json);
    return;
  }
  OutputContext context;
  RunPrediction none;
  // `context` only points to `none`, which therefore has to outlive the PrintFindings call.
  context.run = &none;
  context.rules = &Sys().Rules();
  PrintFindings(out, format, findings, context);
  for (const SiteError& e : errors) {
    if (format == Format::kGithub) {
      std::string line = "::error ";
      if (!e.file.empty()) line += "file=" + GithubEscaped(e.file, true) + ",";
      // Without a line the column is left out too, and the annotation concerns the file as a
      // whole.
      if (e.line != 0)
        line += "line=" + std::to_string(e.line) + ",col=" + std::to_string(e.column) + ",";
      out.Put(line + "title=" + e.id + "::" + GithubEscaped(e.message, false) + "\n");
    } else {
      out.Put(EscapedText(PlaceOf(e.file, e.line, e.column) + ": error: " + e.message) + " [" +
               e.id + "]\n");
    }
  }
}

}  // namespace zoknit
