/*
 * Finds a site's zoknit.toml, turns it into a checked SiteDescription, and composes the text of a
 * first one for a folder. ReadDescription settles the file and root, puts in the default page
 * patterns, parses the bytes and hands the table to a Reader, which makes names whole and ends by
 * checking that output, site and state stay apart. The first fault stops the reading: Reader::Fail
 * puts it into the caller's DescriptionError and false travels up. Folder names are stored ending
 * in their separator, and the overlap checks rest on that. InitialDescription takes another path:
 * it surveys the folder and returns text, writing no file.
 */
#include "site/description.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

// toml++ as a header-only library: parse results instead of exceptions, no formatters and no
// wide-string overloads, which nothing here needs.
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#define TOML_ENABLE_WINDOWS_COMPAT 0
#include <toml++/toml.h>

#include "errors.h"
#include "host_rules.h"
#include "platform/platform.h"
#include "site/walk.h"

namespace zoknit {

namespace {

// Used twice: as the pages of a description that has no 'pages' key, and as the patterns by which
// the survey for a new description recognises pages.
constexpr const char* kDefaultPages[] = {"*.htm", "*.html", "*.shtml"};
// The keys UnknownKey compares with and lists in its message. Reader::Read tests the names on its
// own, so a new key has to be added in both places.
constexpr const char* kKeys[] = {"pages",   "output",       "line-ends",
                                 "exclude", "include-from", "state"};
constexpr const char* kStateFolder = ".zoknit";
constexpr std::uint32_t kReadBlock = 65536;

// The whole file through the platform; false with the failure code in *code.
bool ReadBytes(const std::string& name, std::string* bytes, std::uint32_t* code) {
  Platform& sys = Sys();
  Handle handle = sys.OpenRead(name);
  // The code is taken right after the call that failed, since a later platform call could replace
  // the last error.
  if (handle == kInvalidHandle) {
    *code = sys.LastError();
    return false;
  }
  // On failure *bytes may hold the part read so far; it counts only when the result is true.
  bytes->clear();
  std::unique_ptr<char[]> block(new char[kReadBlock]);
  bool ok = true;
  for (;;) {
    std::uint32_t count = 0;
    if (!sys.Read(handle, block.get(), kReadBlock, &count)) {
      *code = sys.LastError();
      ok = false;
      break;
    }
    // A successful read of zero bytes is the end of the file; a short read above zero just goes
    // round again.
    if (count == 0) break;
    bytes->append(block.get(), count);
  }
  // The handle is closed on the failure path too, but a failing close sets *code only when the
  // reading went well, so the first error is the one reported.
  if (!sys.Close(handle) && ok) {
    *code = sys.LastError();
    ok = false;
  }
  return ok;
}

// On Windows ':' counts as well, because adding a separator to "C:" would turn the drive's current
// folder into its root.
bool IsSeparator(char c, const HostRules& rules) {
  return c == rules.separator || (rules.windows && (c == '/' || c == ':'));
}

std::string WithSeparator(std::string name, const HostRules& rules) {
  if (name.empty() || !IsSeparator(name.back(), rules)) name += rules.separator;
  return name;
}

// "a/b/" => "a/b"; a root keeps its separator: "/" and "C:\" (Windows: "C:" is the drive's
// current folder, another one).
std::string WithoutSeparator(std::string name, const HostRules& rules) {
  // The size test keeps "/" whole, and the ':' test keeps "C:\" whole; "C:\a\" loses its last byte
  // and becomes "C:\a".
  while (name.size() > 1 && name.back() == rules.separator &&
         !(rules.windows && name[name.size() - 2] == ':')) {
    name.pop_back();
  }
  return name;
}

// The name from the current folder's point of view as a whole one.
std::string Whole(const std::string& name, const std::string& base) {
  return WholePath(name, base, Sys().Rules());
}

// When the system can't name the current folder, the bare separator stands in, so relative names
// are then counted from the root.
std::string CurrentFolder() {
  std::string folder;
  if (!Sys().CurrentDirectory(&folder)) folder.assign(1, Sys().Rules().separator);
  return folder;
}

// True when the folder `inner` (ending in its separator) is `outer` or lies inside it; ASCII
// case ignored on Windows, whose file systems ignore it.
bool Within(std::string_view inner, std::string_view outer, const HostRules& rules) {
  // Both names end in their separator, which makes a comparison of the first bytes enough:
  // "/srv/site-out/" is not within "/srv/site/", because the byte after "site" is '-' and not '/'.
  // Equal folders count as within each other.
  if (inner.size() < outer.size()) return false;
  std::string_view head = inner.substr(0, outer.size());
  return rules.windows ? EqualsIgnoringAsciiCase(head, outer) : head == outer;
}

// The folder as the system reaches it, links followed, ending in its separator: the real path
// of the nearest part that exists, then the parts not made yet.
std::string RealFolder(const std::string& folder, const HostRules& rules) {
  // Example: with only "/srv" existing, "/srv/new/deep/" fails twice. First rest becomes "deep/"
  // and part "/srv/new", then rest becomes "new/deep/" and part "/srv", whose real path gets
  // "/new/deep/" put behind it.
  std::string rest;
  std::string part = WithoutSeparator(folder, rules);
  for (;;) {
    std::string real;
    if (Sys().RealPath(part, &real)) return WithSeparator(real, rules) + rest;
    std::string parent = DirectoryPart(part, rules);
    // No shorter parent is left, so no part could be resolved; the name as given is returned, and
    // the loop is sure to end because part shrinks on each round.
    if (parent.empty() || parent.size() >= part.size()) return WithSeparator(folder, rules);
    rest = part.substr(parent.size()) + std::string(1, rules.separator) + rest;
    part = WithoutSeparator(parent, rules);
  }
}

SourcePlace PlaceOf(const toml::source_region& region) {
  return SourcePlace{region.begin.line, region.begin.column};
}

// The words complete WrongType's message, as in "'output' takes a string, a folder's name, not an
// integer", so each carries its article.
const char* TypeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date and time";
    default:
      return "nothing";
  }
}

// The check of one description: each step fills the error and returns false at the first
// fault, so the user sees one clear line at a time.
class Reader {
 public:
  // Keeps references to both objects, so they must outlive the Reader; site->file and site->root
  // have to be set before, since Fail copies the one and relative names are counted from the
  // other.
  Reader(SiteDescription* site, DescriptionError* error) : site_(*site), error_(*error) {}

  // Always returns false, so that a check can record its fault and leave in one statement, `return
  // Fail(...)`. A default SourcePlace puts the fault on the file as a whole.
  bool Fail(SourcePlace at, std::string message) {
    error_.file = site_.file;
    error_.line = at.line;
    error_.column = at.column;
    error_.message = std::move(message);
    return false;
  }

  // Takes the keys one by one, then settles what depends on several of them. Output and state are
  // compared only after the loop, because either key may come first and the state may be left to
  // its default.
  bool Read(const toml::table& table) {
    const HostRules& rules = Sys().Rules();
    SourcePlace output_at;
    bool has_output = false;
    // A toml++ table is ordered by key, not by place in the file. With faults under both "output"
    // and "exclude", the one under "exclude" is reported, wherever it is written.
    for (auto&& [key, node] : table) {
      const std::string name(key.str());
      const SourcePlace at = PlaceOf(key.source());
      if (name == "pages") {
        if (!Patterns(name, node, &site_.pages, &site_.pages_at)) return false;
        // An explicit empty array has wiped the defaults by now, so it is refused here; leaving
        // the key out is how the defaults are kept.
        if (site_.pages.empty()) return Fail(at, "'pages' names no pattern: no file is a page");
      } else if (name == "exclude") {
        if (!Patterns(name, node, &site_.exclude, &site_.exclude_at)) return false;
      } else if (name == "output") {
        std::string value;
        if (!Folder(name, node, &value)) return false;
        // A relative name counts from the site's root, not from the current folder, so the build
        // gives the same result from whichever folder it is started.
        site_.output = WithSeparator(Whole(value, site_.root), rules);
        output_at = PlaceOf(node.source());
        has_output = true;
      } else if (name == "state") {
        std::string value;
        if (!Folder(name, node, &value)) return false;
        site_.state = WithSeparator(Whole(value, site_.root), rules);
        state_at_ = PlaceOf(node.source());
      } else if (name == "line-ends") {
        if (!node.is_string()) return WrongType(name, node, "a string, \"any\" or \"crlf\"");
        const std::string& value = node.as_string()->get();
        if (value == "any") {
          site_.line_ends = LineEnds::kAny;
        } else if (value == "crlf") {
          site_.line_ends = LineEnds::kCrlf;
        } else {
          return Fail(PlaceOf(node.source()),
                      "unknown value '" + value + "' of 'line-ends': \"any\" or \"crlf\"");
        }
      } else if (name == "include-from") {
        if (!IncludeFrom(node)) return false;
      } else {
        return UnknownKey(name, at);
      }
    }
    if (!has_output) {
      return Fail(SourcePlace{},
                  "no 'output': name the folder the site is built into, beside "
                  "the site, as output = \"../public\"");
    }
    // Folder refuses an empty value and a written one ends in a separator, so empty here can only
    // mean that the key is absent.
    if (site_.state.empty()) {
      site_.state = site_.root + kStateFolder + std::string(1, rules.separator);
    }
    return Apart(output_at);
  }

 private:
  bool WrongType(const std::string& key, const toml::node& node, const char* wanted) {
    return Fail(PlaceOf(node.source()),
                "'" + key + "' takes " + wanted + ", not " + TypeName(node.type()));
  }

  bool UnknownKey(const std::string& name, SourcePlace at) {
    std::string message = "unknown key '" + name + "'";
    // A near miss by case or by "_" for "-" gets the key meant.
    std::string folded = name;
    // Setting bit 0x20 gives a lower-case letter and leaves '-' (0x2D) as it is, so "Line_Ends"
    // becomes "line-ends" and matches. Only the comparison uses the folded name; the message
    // quotes the key as written.
    for (char& c : folded) c = c == '_' ? '-' : static_cast<char>(FoldAscii(c) | 0x20);
    for (const char* known : kKeys) {
      if (folded == known) return Fail(at, message + "; did you mean '" + known + "'?");
    }
    message += " (known:";
    for (const char* known : kKeys) message += std::string(" ") + known;
    return Fail(at, message + ")");
  }

  // A string that names a folder: not empty, no NUL byte.
  bool Folder(const std::string& key, const toml::node& node, std::string* value) {
    // The text is checked for emptiness and NUL while it is still UTF-8, and converted last. On
    // success *value is a system name, still relative if it was written so; Whole makes it
    // complete in the callers.
    if (!node.is_string()) return WrongType(key, node, "a string, a folder's name");
    *value = node.as_string()->get();
    if (value->empty()) return Fail(PlaceOf(node.source()), "'" + key + "' is empty");
    if (value->find('\0') != std::string::npos) {
      return Fail(PlaceOf(node.source()), "'" + key + "' holds a NUL byte");
    }
    return AsName(key, node, value);
  }

  // The description's UTF-8 text as the name the system opens (Windows: the ANSI code page).
  bool AsName(const std::string& key, const toml::node& node, std::string* text) {
    std::string name;
    // *text is replaced only when the conversion succeeds, so the message can quote the
    // description's own text.
    if (!Sys().NameFromUtf8(*text, &name)) {
      return Fail(PlaceOf(node.source()), "'" + key + "' holds '" + *text +
                                              "', which this system's code page can't write "
                                              "in a name");
    }
    *text = std::move(name);
    return true;
  }

  // Clearing both lists first drops the defaults, so a written 'pages' replaces them instead of
  // adding to them. The two lists are filled in step: places[i] is where out[i] is written, which
  // lets a later message about a pattern name its line.
  bool Patterns(const std::string& key, const toml::node& node, std::vector<std::string>* out,
                std::vector<SourcePlace>* places) {
    if (!node.is_array()) return WrongType(key, node, "an array of patterns");
    out->clear();
    places->clear();
    for (const toml::node& item : *node.as_array()) {
      if (!item.is_string()) return WrongType(key, item, "patterns (strings)");
      std::string pattern = item.as_string()->get();
      if (!AsName(key, item, &pattern)) return false;
      // The pattern is tested in its converted form, the one that is stored; an empty fault means
      // that it is well formed.
      std::string fault = SitePatternFault(pattern, Sys().Rules());
      if (!fault.empty()) {
        return Fail(PlaceOf(item.source()), "pattern '" + pattern + "' of '" + key + "': " + fault);
      }
      out->push_back(std::move(pattern));
      places->push_back(PlaceOf(item.source()));
    }
    return true;
  }

  bool IncludeFrom(const toml::node& node) {
    const std::string key = "include-from";
    if (!node.is_array()) return WrongType(key, node, "an array of folders");
    site_.include_from.clear();
    for (const toml::node& item : *node.as_array()) {
      std::string value;
      if (!Folder(key, item, &value)) return false;
      std::string folder = WithSeparator(Whole(value, site_.root), Sys().Rules());
      // These folders must exist when the description is read, unlike the output and the state,
      // which may still have to be made.
      if (!Sys().DirExists(folder)) {
        return Fail(PlaceOf(item.source()),
                    "'" + key + "' names '" + value + "', which is no folder");
      }
      site_.include_from.push_back(std::move(folder));
    }
    return true;
  }

  // The output apart from the site and from the state, by their names and, for the parts that
  // exist, by the folders the system reaches through links.
  bool Apart(SourcePlace output_at) {
    const HostRules& rules = Sys().Rules();
    // The separator is taken off because a plain file asked for as "name/" isn't found under that
    // name. An output that doesn't exist yet gives kNone and passes.
    const FileKind kind = Sys().GetFileKind(WithoutSeparator(site_.output, rules));
    if (kind != FileKind::kNone && kind != FileKind::kDirectory) {
      return Fail(output_at, "the output '" + site_.output + "' is no folder");
    }
    // The comparisons below are made on the written names and again on the real ones. A link such
    // as "/srv/public" pointing into the site shows only in the second; RealFolder also copes with
    // folders not made yet.
    const std::string real_root = RealFolder(site_.root, rules);
    const std::string real_output = RealFolder(site_.output, rules);
    const std::string real_state = RealFolder(site_.state, rules);
    if (Within(site_.output, site_.root, rules) || Within(real_output, real_root, rules)) {
      return Fail(output_at, "the output '" + site_.output + "' lies inside the site '" +
                                 site_.root +
                                 "': put it beside the site, as "
                                 "output = \"../public\"");
    }
    // The other direction matters as well: with output "/srv/" and site "/srv/site/", the sources
    // would lie in the folder that the build writes to and removes from.
    if (Within(site_.root, site_.output, rules) || Within(real_root, real_output, rules)) {
      return Fail(output_at, "the site '" + site_.root + "' lies inside its output '" +
                                 site_.output + "': name a folder of its own");
    }
    // Overlap is tested both ways, as for the site. The state may lie inside the site, where the
    // default puts it, so those two aren't compared.
    const bool state_in_output =
        Within(site_.state, site_.output, rules) || Within(real_state, real_output, rules);
    const bool output_in_state =
        Within(site_.output, site_.state, rules) || Within(real_output, real_state, rules);
    if (state_in_output || output_in_state) {
      // Points at the 'state' value when there is one; with the default state, the output is the
      // only value the user can have written.
      return Fail(state_at_.line != 0 ? state_at_ : output_at,
                  "the state '" + site_.state + "' and the output '" + site_.output +
                      "' overlap: the state never goes into the output");
    }
    return true;
  }

  SiteDescription& site_;
  DescriptionError& error_;
  SourcePlace state_at_;
};

// Text for a TOML basic string: quotes, backslashes and control bytes escaped. False when the
// bytes are no UTF-8, which a TOML file can't hold.
bool TomlString(std::string_view text, std::string* out) {
  // Built aside and stored in *out only at the end, so a false result leaves *out untouched.
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        quoted += '\\';
        quoted += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        const char* hex = "0123456789ABCDEF";
        quoted += "\\u00";
        quoted += hex[c >> 4];
        quoted += hex[c & 15];
      } else {
        quoted += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four. Continuation
    // bytes and 0xC0 or 0xC1 get 0 and are refused. Bytes from 0xF5 up fall into the three-byte
    // case, hence the separate test on the next line, which also refuses a sequence cut off by the
    // end of the text.
    std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || c >= 0xF5 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    auto second = static_cast<unsigned char>(text[i + 1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) ||
        (c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)) {
      return false;
    }
    quoted.append(text.substr(i, length));
    i += length;
  }
  *out = quoted + "\"";
  return true;
}

// What `init` learns from the files of a folder.
struct Survey {
  std::map<std::string, std::size_t> extensions;  // page extensions in use, by count
  std::size_t lone_lf = 0;                        // pages with a line ended by LF alone
  std::size_t crlf = 0;                           // pages whose line ends are all CR LF
};

// Lone LFs in the first block of a page: a sample is enough to tell how its author saves.
void SurveyLineEnds(const std::string& name, Survey* survey) {
  Platform& sys = Sys();
  Handle handle = sys.OpenRead(name);
  // A page that can't be opened or read just doesn't count; the survey is only a help for the
  // first text.
  if (handle == kInvalidHandle) return;
  std::string block(kReadBlock, '\0');
  std::uint32_t count = 0;
  const bool read = sys.Read(handle, block.data(), kReadBlock, &count);
  sys.Close(handle);
  if (!read) return;
  block.resize(count);
  bool any_end = false;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] != '\n') continue;
    any_end = true;
    // One lone LF settles the page, even if its other lines end in CR LF. A page without any LF in
    // the block raises neither counter.
    if (i == 0 || block[i - 1] != '\r') {
      ++survey->lone_lf;
      return;
    }
  }
  if (any_end) ++survey->crlf;
}

// Walks the folders with a stack of its own instead of recursion. Both limits keep the survey
// short on a huge tree: past 200 pages they are still counted by extension but no longer opened,
// and after 10000 folders the walk stops.
void SurveyFolder(const std::string& root, Survey* survey) {
  constexpr std::size_t kSampledPages = 200;
  constexpr std::size_t kFolders = 10000;
  const HostRules& rules = Sys().Rules();
  std::vector<std::string> folders = {root};
  std::size_t sampled = 0, seen = 0;
  std::vector<FolderEntry> entries;
  while (!folders.empty() && seen++ < kFolders) {
    std::string folder = std::move(folders.back());
    folders.pop_back();
    if (!Sys().ListFolder(folder, &entries)) continue;
    // Sorted so that the sampled pages, and with them the suggested line ends, don't depend on the
    // order in which the system lists a folder.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
      // Links are passed over, which keeps the walk from going round in a loop or out of the
      // folder; names starting with a dot are skipped too, the state folder among them.
      if (entry.name.empty() || entry.name[0] == '.' || entry.is_link) continue;
      const std::string name = folder + entry.name;
      if (entry.kind == FileKind::kDirectory) {
        folders.push_back(name + std::string(1, rules.separator));
        continue;
      }
      if (entry.kind != FileKind::kFile) continue;
      for (const char* pattern : kDefaultPages) {
        if (!MatchesPattern(pattern, entry.name)) continue;
        ++survey->extensions[pattern];
        if (sampled++ < kSampledPages) SurveyLineEnds(name, survey);
        // The first matching pattern takes the page, so that it is counted once.
        break;
      }
    }
  }
}

}  // namespace

std::string DescriptionErrorText(const DescriptionError& error) {
  std::string text = error.file;
  if (error.line != 0) {
    text += ":" + std::to_string(error.line);
    if (error.column != 0) text += ":" + std::to_string(error.column);
  }
  return text + ": error: " + error.message;
}

// Goes from the folder to its parents, nearest first: from "/srv/site/blog/" it tries that folder,
// "/srv/site/", "/srv/" and "/". A folder that happens to be called zoknit.toml doesn't count.
// *file is set only when one is found.
bool FindDescription(const std::string& folder, std::string* file) {
  const HostRules& rules = Sys().Rules();
  std::string dir = WithSeparator(Whole(folder.empty() ? "." : folder, CurrentFolder()), rules);
  for (;;) {
    std::string candidate = dir + kDescriptionName;
    if (Sys().GetFileKind(candidate) == FileKind::kFile) {
      *file = std::move(candidate);
      return true;
    }
    std::string stripped = dir.substr(0, dir.size() - 1);
    // Without its separator "/" is empty and "C:\" is "C:"; either means the root has just been
    // tried and there is nothing above it.
    if (stripped.empty() || stripped.back() == ':') return false;
    std::string parent = DirectoryPart(stripped, rules);
    // Stops when the parent gets no shorter, so that the loop can't go on for ever on an unusual
    // name.
    if (parent.empty() || parent.size() >= dir.size()) return false;
    dir = WithSeparator(parent, rules);
  }
}

// Both results are reset first, so nothing of an earlier description shows through. After a false
// result *site may be partly filled and only *error is of use.
bool ReadDescription(const std::string& file, SiteDescription* site, DescriptionError* error) {
  const HostRules& rules = Sys().Rules();
  *site = SiteDescription();
  *error = DescriptionError();
  site->file = Whole(file, CurrentFolder());
  site->root = DirectoryPart(site->file, rules);
  Reader reader(site, error);
  std::string bytes;
  std::uint32_t code = 0;
  if (!ReadBytes(site->file, &bytes, &code)) {
    char buffer[32];
    return reader.Fail(
        SourcePlace{},
        "can't read it: " + std::string(InOutMessage(static_cast<std::int32_t>(code), buffer)));
  }
  // Without exceptions the result holds either a table or an error, so it has to be tested before
  // table() is called.
  toml::parse_result parsed = toml::parse(bytes, site->file);
  if (!parsed) {
    const toml::parse_error& fault = parsed.error();
    return reader.Fail(PlaceOf(fault.source()), std::string(fault.description()));
  }
  // The defaults go in before the Reader runs, and pages_at stays empty beside them, which is how
  // default patterns are told from written ones.
  for (const char* pattern : kDefaultPages) site->pages.emplace_back(pattern);
  return reader.Read(parsed.table());
}

// Puts the text together section by section, each with its explanation and what the survey found.
// Nothing is written to disk here.
std::string InitialDescription(const std::string& folder) {
  const HostRules& rules = Sys().Rules();
  const std::string root =
      WithSeparator(Whole(folder.empty() ? "." : folder, CurrentFolder()), rules);
  Survey survey;
  SurveyFolder(root, &survey);

  std::string text =
      "# zoknit-site's description of this site, read by `zoknit-site build` in this folder\n"
      "# or any folder below it. Names count from this file's folder.\n\n";

  text +=
      "# The pages: files expanded as zoknit expands them, found by name in every folder\n"
      "# (\"*\" any run of bytes, \"?\" one byte, ASCII case ignored; a pattern with a \"/\"\n"
      "# counts from this folder).";
  std::string pages;
  // The map is in pattern order, so the text comes out the same each time: 3 and 12 pages give
  // "Found here: 3 .htm, 12 .html." substr(1) drops the "*", and `pages` being empty marks the
  // first item for both lists.
  for (const auto& [pattern, count] : survey.extensions) {
    text +=
        (pages.empty() ? " Found here: " : ", ") + std::to_string(count) + " " + pattern.substr(1);
    pages += (pages.empty() ? "\"" : ", \"") + pattern + "\"";
  }
  if (pages.empty()) {
    text += " No page found here yet.";
    for (const char* pattern : kDefaultPages) {
      pages += (pages.empty() ? "\"" : ", \"") + std::string(pattern) + "\"";
    }
  } else {
    text += ".";
  }
  text += "\npages = [" + pages + "]\n\n";

  // The output beside the site: "../NAME-out", where NAME is the site's folder.
  std::string base = NamePart(WithoutSeparator(root.substr(0, root.size() - 1), rules), rules);
  std::string utf8;
  std::string output;
  // For "/srv/blog/" this suggests "../blog-out". The fixed name is used when the site is a root
  // without a name of its own, or when its name can't be written as UTF-8 in a TOML string.
  if (base.empty() || !Sys().NameToUtf8(base, &utf8) ||
      !TomlString("../" + utf8 + "-out", &output)) {
    output = "\"../site-out\"";
  }
  text +=
      "# The folder the site is built into, beside the site (never inside it). The build\n"
      "# writes, replaces and removes only the files it wrote there.\n"
      "output = " +
      output + "\n\n";

  text +=
      "# How lines end. \"any\": a lone LF ends a line as CR LF does, so each page comes out\n"
      "# as zoknit makes it of a CR LF copy of the site. \"crlf\": zoknit's own line model,\n"
      "# the files read as they are (a lone LF is part of a line).";
  // A single sampled page with a lone LF is enough for "any", even among many CR LF pages, since
  // "crlf" would run that page's lines together. With no line end seen at all, "any" is written as
  // well, as the default is.
  if (survey.lone_lf != 0) {
    text += " Found here: pages saved with LF.\nline-ends = \"any\"\n\n";
  } else if (survey.crlf != 0) {
    text += " Found here: pages saved with CR LF.\nline-ends = \"crlf\"\n\n";
  } else {
    text += "\nline-ends = \"any\"\n\n";
  }

  text +=
      "# Files and folders that are neither pages nor published: \"drafts/\" a folder of that\n"
      "# name anywhere, \"/notes.txt\" from this folder, \"**\" any run of folders. Dot-files\n"
      "# and dot-folders (but .htaccess and .well-known/), editor leftovers, this file and\n"
      "# the files that pages include (but stylesheets, scripts, images and fonts) are\n"
      "# never published.\n"
      "# exclude = [\"drafts/\", \"*.bak\"]\n\n"
      "# Folders outside the site that pages may include from: any other include that leaves\n"
      "# the site is refused.\n"
      "# include-from = [\"../shared\"]\n\n"
      "# The build's own records, default .zoknit in this folder.\n"
      "# state = \".zoknit\"\n";
  return text;
}

}  // namespace zoknit
