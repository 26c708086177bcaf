// The rules of the site's HTTP server as plain code: the request path, the Host check, byte
// ranges, dates, tags, content types and the page a browser is handed.
#ifndef ZOKNIT_SITE_HTTP_RULES_H_
#define ZOKNIT_SITE_HTTP_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_rules.h"

namespace zoknit {

/// A request target's path as names under the served folder.
struct RequestPath {
  std::vector<std::string> parts;  ///< decoded, none empty
  bool folder = false;             ///< the path ends in "/" (or is "/")
};

/// Splits and decodes the path of a request target; false for one that leaves the folder or
/// names nothing there: no leading "/", a bad %-escape, a "." or ".." part (encoded too), a
/// NUL or an encoded "/", and under Windows rules any part the system would open as another
/// name ("\", ":", a final dot or blank, a device).
///   /a/b%20c.html?x => [a, "b c.html"]   /sub/ => [sub] folder   /%2e%2e/x => false
///   /..%2fx => false   POSIX: /a%5cb => ["a\b"]   Windows: /a%5cb => false  /con.txt => false
bool ParseRequestPath(std::string_view target, const HostRules& rules, RequestPath* path);

/// The path of a folder's parts with its final "/", each part %-encoded where a URL needs it.
///   [sub, "a b"] => /sub/a%20b/   [] => /
std::string FolderUrl(const std::vector<std::string>& parts);

/// True when a Host header names this server: the bound address, localhost or 127.0.0.1 with
/// the bound port (no port for port 80); bound to every address, any IP address with the port.
/// The names a DNS rebinding would bring ("evil.example:8080") are refused.
bool HostAllowed(std::string_view host, std::string_view bound, unsigned port);

enum class RangeKind { kWhole, kPart, kUnsatisfiable };
/// The one byte range a Range header asks of a file of `size` bytes into [*first, *last];
/// kWhole for a header that is missing, malformed or asks for several ranges.
///   (bytes=0-9, 100) => 0..9   (bytes=-10, 100) => 90..99   (bytes=100-, 100) => kUnsatisfiable
RangeKind ParseRange(std::string_view header, std::uint64_t size, std::uint64_t* first,
                     std::uint64_t* last);

/// True when an If-None-Match header holds the tag (weak comparison) or is "*".
bool TagListMatches(std::string_view header, std::string_view tag);

/// The HTTP date (IMF-fixdate) of a time in seconds since 1970.
///   784111777 => Sun, 06 Nov 1994 08:49:37 GMT
std::string HttpDate(std::int64_t seconds);
/// An IMF-fixdate back into seconds since 1970; false for anything else.
bool ParseHttpDate(std::string_view text, std::int64_t* seconds);

/// True for the names that are pages: .html, .htm and .shtml, in any case.
bool IsPageName(std::string_view name);
/// The Content-Type of a file by its extension, UTF-8 for text; application/octet-stream when
/// the extension is unknown.
std::string_view ContentTypeOf(std::string_view name);

/// The page with `script` put before its last "</body>" (in any case), or at its end.
std::string InjectScript(std::string_view page, std::string_view script);

/// The text as a JSON string, quotes included, that is safe inside an HTML script element too
/// ("<", ">", "&", U+2028 and U+2029 escaped).
std::string ScriptJsonString(std::string_view text);

/// A strong tag of these bytes, quotes included.
std::string ContentTag(std::string_view bytes);

}  // namespace zoknit

#endif  // ZOKNIT_SITE_HTTP_RULES_H_
