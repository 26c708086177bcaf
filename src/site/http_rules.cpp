/*
 * Holds the rules by which an HTTP server for a built site reads requests and words its answers,
 * as functions on text that do no I/O and keep no state between calls. One group takes request
 * values apart: the path, the Host header, ranges, entity tags and dates. The other makes what
 * goes back: folder URLs, content types, dates, tags, and pages with a script put in. Malformed
 * input is reported by the result, as false or as a range to ignore, and out-parameters count only
 * when the result says that they were filled.
 */
#include "site/http_rules.h"

#include <cstdio>
#include <cstring>

namespace zoknit {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, so "%2541" becomes "%41" and no further, and '+' stays a plus. A '%' without two
// hex digits behind it makes the whole text invalid.
bool Decode(std::string_view text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes with i + 2 = 2, while "%4"
    // fails.
    if (i + 2 >= text.size()) return false;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// ASCII only and independent of the locale, so the bytes of UTF-8 text pass unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Digits only: no sign, no space, not empty. The limit of 19 digits rules out overflow, since
// 9999999999999999999 is still below 2^64. *value may be half built when the result is false.
bool ParseNumber(std::string_view text, std::uint64_t* value) {
  if (text.empty() || text.size() > 19) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The host part of a Host header and its port (0 when none); false when malformed.
//   [::1]:8080 => ::1, 8080   localhost => localhost, 0
bool SplitHost(std::string_view header, std::string_view* name, unsigned* port) {
  std::string_view rest;
  // An IPv6 address comes in brackets, so that its own colons aren't taken for the one before the
  // port.
  if (!header.empty() && header.front() == '[') {
    const std::size_t close = header.find(']');
    if (close == std::string_view::npos) return false;
    *name = header.substr(1, close - 1);
    rest = header.substr(close + 1);
  } else {
    const std::size_t colon = header.find(':');
    *name = header.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : header.substr(colon);
  }
  *port = 0;
  // What follows the name must be nothing or ':' with a number up to 65535; "localhost:" and
  // "[::1]x" are both malformed.
  if (rest.empty()) return !name->empty();
  std::uint64_t value = 0;
  if (rest.front() != ':' || !ParseNumber(rest.substr(1), &value) || value > 65535) return false;
  *port = static_cast<unsigned>(value);
  return !name->empty();
}

bool IsIpv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  // Running up to and including the size makes a final dot yield an empty last part, which
  // ParseNumber refuses: "1.2.3." fails instead of passing for three parts.
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) dot = text.size();
    std::uint64_t value = 0;
    if (dot - start > 3 || !ParseNumber(text.substr(start, dot - start), &value) || value > 255) {
      return false;
    }
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

bool IsIpv6(std::string_view text) {
  // The colon is required because a plain host name such as "cafe" consists of hex digits alone.
  if (text.find(':') == std::string_view::npos) return false;
  for (char c : text) {
    if (HexValue(c) < 0 && c != ':' && c != '.') return false;
  }
  return true;
}

// Starts with Thursday because 1970-01-01, day 0, was one; the index is the day number modulo 7.
constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date, and back (the proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day comes last and month lengths follow one
  // formula. 1970-01-01 becomes year 1969, month index 10: era 4, yoe 369, doy 306, doe 135080,
  // and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far before dividing by 365. Day 0 gives doe 135080, then
  // yoe 369, doy 306 and mp 10, which is January 1; the last line adds one to the year for January
  // and February.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

struct TypeOf {
  const char* extension;
  const char* type;
};
// Extensions stand without their dot and in lower case; ContentTypeOf compares without regard to
// ASCII case and takes the first match.
constexpr TypeOf kContentTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"shtml", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"xml", "application/xml"},
    {"rss", "application/rss+xml"},
    {"atom", "application/atom+xml"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"wav", "audio/wav"},
};

std::string_view ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t slash = name.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot + 1);
}

// Bytes that may stand as they are in one part of a URL path. '/' and '%' are not among them, so
// FolderUrl escapes both and a part can't be read back as two.
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("-._~!$&'()*+,;=:@", c) != nullptr;
}

}  // namespace

bool ParseRequestPath(std::string_view target, const HostRules& rules, RequestPath* path) {
  *path = RequestPath{};
  // The query and the fragment go first, so a '/' or "%" inside them has no effect on the path.
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/') return false;
  std::size_t start = 1;
  std::string part;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view raw = target.substr(start, slash - start);
    start = slash + 1;
    // Empty parts are dropped, so "//a///b" has the same parts as "/a/b", and "/" has none.
    if (raw.empty()) continue;
    // Decoding comes after the split and before the checks. "%2e%2e" is therefore seen as ".." and
    // refused, and "%2F" can't make a new part: it leaves a '/' in the decoded one, which is
    // refused below.
    if (!Decode(raw, &part)) return false;
    if (part == "." || part == ".." || part.find('\0') != std::string::npos ||
        part.find('/') != std::string::npos) {
      return false;
    }
    // On Windows a part that the system would take for another name is refused, so a file answers
    // to its own name only.
    if (rules.windows && HostRewrite(part, rules) != NameRewrite::kNone) return false;
    path->parts.push_back(part);
  }
  // Tells "/docs/" from "/docs", which have the same parts; "/" counts as a folder.
  path->folder = target.back() == '/';
  return true;
}

// The way back from decoded parts to a URL: {"a b", "c"} gives "/a%20b/c/", and no parts give "/".
std::string FolderUrl(const std::vector<std::string>& parts) {
  std::string url = "/";
  for (const std::string& part : parts) {
    for (char c : part) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (IsUnreserved(byte)) {
        url.push_back(c);
      } else {
        // Room for '%', two hex digits and the closing NUL; the byte is unsigned, so it never
        // prints as more than two digits.
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", byte);
        url += escape;
      }
    }
    url.push_back('/');
  }
  return url;
}

bool HostAllowed(std::string_view host, std::string_view bound, unsigned port) {
  std::string_view name;
  unsigned given = 0;
  if (!SplitHost(Trim(host), &name, &given)) return false;
  // A Host without a port means 80, the default of http. On port 8080 "localhost:8080" passes this
  // test and plain "localhost" doesn't.
  if (given != port && !(given == 0 && port == 80)) return false;
  if (EqualsIgnoringAsciiCase(name, "localhost") || name == "127.0.0.1" || name == bound) {
    return true;
  }
  // Bound to every address, the server answers any of the machine's: an address typed as an
  // IP needs no name that a rebinding could redirect.
  return (bound == "0.0.0.0" || bound == "::") && (IsIpv4(name) || IsIpv6(name));
}

RangeKind ParseRange(std::string_view header, std::uint64_t size, std::uint64_t* first,
                     std::uint64_t* last) {
  header = Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  // Another unit, several ranges or a malformed value give kWhole: the header is ignored and the
  // whole file is the answer. *first and *last, both inclusive, are set for kPart alone.
  if (header.size() < kUnit.size() || !EqualsIgnoringAsciiCase(header.substr(0, 6), kUnit)) {
    return RangeKind::kWhole;
  }
  std::string_view range = Trim(header.substr(kUnit.size()));
  const std::size_t dash = range.find('-');
  if (range.find(',') != std::string_view::npos || dash == std::string_view::npos) {
    return RangeKind::kWhole;
  }
  std::string_view from = Trim(range.substr(0, dash));
  std::string_view to = Trim(range.substr(dash + 1));
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  // "bytes=-200" asks for the last 200 bytes: of 1000 that is 800 to 999. A file shorter than the
  // count is given from byte 0.
  if (from.empty()) {
    if (!ParseNumber(to, &b)) return RangeKind::kWhole;
    if (b == 0 || size == 0) return RangeKind::kUnsatisfiable;
    *first = b >= size ? 0 : size - b;
    *last = size - 1;
    return RangeKind::kPart;
  }
  if (!ParseNumber(from, &a)) return RangeKind::kWhole;
  if (to.empty()) {
    // An open end becomes the largest number and is cut to the last byte below, so "bytes=500-" of
    // 1000 gives 500 to 999.
    b = UINT64_MAX;
  } else if (!ParseNumber(to, &b) || b < a) {
    return RangeKind::kWhole;
  }
  // This also catches each start in an empty file, so size - 1 below can't wrap around.
  if (a >= size) return RangeKind::kUnsatisfiable;
  *first = a;
  *last = b >= size ? size - 1 : b;
  return RangeKind::kPart;
}

bool TagListMatches(std::string_view header, std::string_view tag) {
  header = Trim(header);
  if (header == "*") return true;
  // Drops the weak mark, so W/"x" and "x" compare as equal; this is the weak comparison that
  // If-None-Match calls for.
  auto opaque = [](std::string_view t) {
    t = Trim(t);
    if (t.size() >= 2 && t[0] == 'W' && t[1] == '/') t.remove_prefix(2);
    return t;
  };
  const std::string_view want = opaque(tag);
  std::size_t start = 0;
  // The list is split at commas, which is enough for tags made by ContentTag: they hold only hex
  // digits, a dash and the quotes.
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    if (opaque(header.substr(start, comma - start)) == want) return true;
    start = comma + 1;
  }
  return false;
}

std::string HttpDate(std::int64_t seconds) {
  // Rounds down before 1970 too: -1 gives day -1 with 86399 seconds left, that is 23:59:59 on the
  // day before, and not a negative time on day 0.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, &year, &month, &day);
  // C++ lets % be negative, so 7 is added: day -1 gives 6, "Wed".
  const int weekday = static_cast<int>(((days % 7) + 7) % 7);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02d:%02d:%02d GMT", kDays[weekday], day,
                kMonths[month - 1], static_cast<long long>(year), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

bool ParseHttpDate(std::string_view text, std::int64_t* seconds) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 bytes, every field at its place.
  text = Trim(text);
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return false;
  }
  std::uint64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!ParseNumber(text.substr(5, 2), &day) || !ParseNumber(text.substr(12, 4), &year) ||
      !ParseNumber(text.substr(17, 2), &hour) || !ParseNumber(text.substr(20, 2), &minute) ||
      !ParseNumber(text.substr(23, 2), &second)) {
    return false;
  }
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    // Month names must match in case, as HttpDate writes them; month stays 0 when none does.
    if (text.substr(8, 3) == kMonths[m]) month = m + 1;
  }
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  *seconds =
      DaysFromCivil(static_cast<std::int64_t>(year), month, static_cast<unsigned>(day)) * 86400 +
      static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
  return true;
}

// The same three extensions that kContentTypes serves as text/html; keep the two in step.
bool IsPageName(std::string_view name) {
  const std::string_view extension = ExtensionOf(name);
  return EqualsIgnoringAsciiCase(extension, "html") || EqualsIgnoringAsciiCase(extension, "htm") ||
         EqualsIgnoringAsciiCase(extension, "shtml");
}

std::string_view ContentTypeOf(std::string_view name) {
  const std::string_view extension = ExtensionOf(name);
  for (const TypeOf& entry : kContentTypes) {
    if (EqualsIgnoringAsciiCase(extension, entry.extension)) return entry.type;
  }
  // Unknown extensions, and names without one, are sent as plain bytes, with no guess at what they
  // are.
  return "application/octet-stream";
}

std::string InjectScript(std::string_view page, std::string_view script) {
  constexpr std::string_view kEnd = "</body";
  std::size_t at = std::string_view::npos;
  // Searches from the end, since an earlier "</body" may stand in a comment or a script. The first
  // i tried is the last place where six bytes fit: 4 for a page of 10. A shorter page gives no
  // round at all.
  for (std::size_t i = page.size() >= kEnd.size() ? page.size() - kEnd.size() + 1 : 0; i-- > 0;) {
    bool same = true;
    for (std::size_t k = 0; k < kEnd.size() && same; ++k) same = Lower(page[i + k]) == kEnd[k];
    if (same) {
      at = i;
      break;
    }
  }
  // HTML allows the closing tag to be left out; the script then goes to the very end.
  if (at == std::string_view::npos) at = page.size();
  std::string out;
  out.reserve(page.size() + script.size());
  out.append(page.substr(0, at));
  out.append(script);
  out.append(page.substr(at));
  return out;
}

std::string ScriptJsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // The three bytes E2 80 A8 or E2 80 A9 are U+2028 and U+2029, valid in JSON but line ends in
      // older JavaScript, where they would break off a string literal.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// The tag depends on the bytes alone, by their hash and length, so a file written again with the
// same content keeps its tag. Case isn't folded, because a change of case is a change of content.
// The quotes belong to the value, as HTTP writes entity tags.
std::string ContentTag(std::string_view bytes) {
  char tag[40];
  std::snprintf(tag, sizeof tag, "\"%016llx-%llx\"",
                static_cast<unsigned long long>(HashKey(bytes, /*fold_ascii=*/false)),
                static_cast<unsigned long long>(bytes.size()));
  return tag;
}

}  // namespace zoknit
