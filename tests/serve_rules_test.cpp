// The site server's rules as plain code: request paths under both hosts' rules, the Host
// check, byte ranges, dates, tags and the script's place in a page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site/http_rules.h"

namespace zoknit {
namespace {

// Each row pairs a raw request target with one host's rule set and gives the decoded parts
// expected from it. The same target can appear twice because the answer may depend on the host:
// "/..\x" is an ordinary one-part name under the POSIX rules and is refused under the Windows
// rules.
TEST(ServeRulesTest, RequestPaths) {
  struct Case {
    const char* target;
    bool windows;
    bool ok;
    std::vector<std::string> parts;
    bool folder;
  };
  // Empty segments collapse, so "//sub//a.html" gives two parts, and a trailing slash sets folder.
  // Dot segments are refused even when written as %2e, so the check has to see the decoded text,
  // while "/a%2fb" is refused rather than split into two parts. A NUL, a broken escape and a
  // target without a leading slash fail as well.
  const Case cases[] = {
      {"/", false, true, {}, true},
      {"/a/b%20c.html?x=1#y", false, true, {"a", "b c.html"}, false},
      {"/sub/", false, true, {"sub"}, true},
      {"//sub//a.html", false, true, {"sub", "a.html"}, false},
      {"/%E2%82%AC.html", false, true, {"\xE2\x82\xAC.html"}, false},
      {"/..", false, false, {}, false},
      {"/a/../b", false, false, {}, false},
      {"/./a", false, false, {}, false},
      {"/%2e%2e/x", false, false, {}, false},
      {"/%2E%2e/x", false, false, {}, false},
      {"/..%2fx", false, false, {}, false},
      {"/a%2fb", false, false, {}, false},
      {"/a%00.html", false, false, {}, false},
      {"/a%zz", false, false, {}, false},
      {"/a%2", false, false, {}, false},
      {"a.html", false, false, {}, false},
      {"", false, false, {}, false},
      {"/..\\x", false, true, {"..\\x"}, false},
      {"/a%5cb", false, true, {"a\\b"}, false},
      {"/..\\x", true, false, {}, false},
      {"/a%5cb", true, false, {}, false},
      {"/a:b", true, false, {}, false},
      {"/style.css::$DATA", true, false, {}, false},
      {"/page.html.", true, false, {}, false},
      {"/page.html%20", true, false, {}, false},
      {"/con", true, false, {}, false},
      {"/inc/NUL.inc", true, false, {}, false},
      {"/page.html", true, true, {"page.html"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.windows ? " (Windows)" : " (POSIX)"));
    RequestPath path;
    // An assertion rather than an expectation: with the wrong verdict the contents of path mean
    // nothing, so the test stops here.
    ASSERT_EQ(ParseRequestPath(c.target, c.windows ? kWindowsRules : kPosixRules, &path), c.ok);
    // In refused rows the empty parts and the false folder are fillers, not promises about what
    // the parser leaves in path.
    if (!c.ok) continue;
    EXPECT_EQ(path.parts, c.parts);
    EXPECT_EQ(path.folder, c.folder);
  }
}

TEST(ServeRulesTest, FolderUrlsStayOnThisHost) {
  EXPECT_EQ(FolderUrl({}), "/");
  EXPECT_EQ(FolderUrl({"sub", "a b"}), "/sub/a%20b/");
  // A first part that would make "//host/" of the redirect is encoded.
  EXPECT_EQ(FolderUrl({"evil.example?", "x#"}), "/evil.example%3F/x%23/");
  // The three UTF-8 bytes of the euro sign are escaped one by one, which is the reverse of the
  // decoding in RequestPaths.
  EXPECT_EQ(FolderUrl({"\xE2\x82\xAC"}), "/%E2%82%AC/");
}

// The Host header is judged against the bound address and port together, so a right name with a
// wrong port fails just as a foreign name does.
TEST(ServeRulesTest, Hosts) {
  struct Case {
    const char* host;
    const char* bound;
    unsigned port;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, true},
      {"localhost:8080", "127.0.0.1", 8080, true},
      {"LocalHost:8080", "127.0.0.1", 8080, true},
      {"localhost", "127.0.0.1", 80, true},
      {"localhost", "127.0.0.1", 8080, false},
      {"localhost:8081", "127.0.0.1", 8080, false},
      {"evil.example:8080", "127.0.0.1", 8080, false},
      {"localhost.evil.example:8080", "127.0.0.1", 8080, false},
      {"127.0.0.1.nip.io:8080", "127.0.0.1", 8080, false},
      {"10.0.0.5:8080", "127.0.0.1", 8080, false},
      {"10.0.0.5:8080", "10.0.0.5", 8080, true},
      {"10.0.0.5:8080", "0.0.0.0", 8080, true},
      {"evil.example:8080", "0.0.0.0", 8080, false},
      {"[::1]:8080", "::1", 8080, true},
      {"[::1]:8080", "::", 8080, true},
      {"[::1]:8080", "127.0.0.1", 8080, false},
      {"127.0.0.1:99999", "127.0.0.1", 8080, false},
      {"127.0.0.1:", "127.0.0.1", 8080, false},
      {"", "127.0.0.1", 8080, false},
      {":8080", "127.0.0.1", 8080, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " to " + c.bound + ":" + std::to_string(c.port));
    EXPECT_EQ(HostAllowed(c.host, c.bound, c.port), c.allowed);
  }
}

TEST(ServeRulesTest, Ranges) {
  struct Case {
    const char* header;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t first;
    std::uint64_t last;
  };
  // Both ends are inclusive, so the last byte of 100 is 99. A suffix counts from the end:
  // "bytes=-10" gives 100 - 10 = 90 up to 99, and a suffix longer than the file starts at 0. A
  // start at or past the size is unsatisfiable, which makes any start fail on an empty file.
  // Headers that are malformed, reversed, in another unit, too big for 64 bits or made of several
  // ranges fall back to the whole file.
  const Case cases[] = {
      {"bytes=0-9", 100, RangeKind::kPart, 0, 9},
      {"bytes=90-", 100, RangeKind::kPart, 90, 99},
      {"bytes=90-1000", 100, RangeKind::kPart, 90, 99},
      {"bytes=-10", 100, RangeKind::kPart, 90, 99},
      {"bytes=-1000", 100, RangeKind::kPart, 0, 99},
      {"BYTES=5-5", 100, RangeKind::kPart, 5, 5},
      {"bytes=100-", 100, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=9-5", 100, RangeKind::kWhole, 0, 0},
      {"bytes=0-1,5-6", 100, RangeKind::kWhole, 0, 0},
      {"bytes=a-b", 100, RangeKind::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, RangeKind::kWhole, 0, 0},
      {"items=0-1", 100, RangeKind::kWhole, 0, 0},
      {"", 100, RangeKind::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    ASSERT_EQ(ParseRange(c.header, c.size, &first, &last), c.kind);
    // The offsets carry meaning just for kPart; the zeros in the other rows are not compared.
    if (c.kind != RangeKind::kPart) continue;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
}

TEST(ServeRulesTest, DatesBothWays) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // The negative row needs rounding down, not toward zero: -1 is day -1 plus 86399 seconds, thus
  // 23:59:59 on the day before the epoch. The year 2000 row covers a century year that does have a
  // leap day.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},         {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"}, {1799005199, "Sun, 03 Jan 2027 19:39:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HttpDate(c.seconds), c.text);
    // Starts at a value no row expects, so a parser that returns true without writing the result
    // fails even in the row for 0.
    std::int64_t back = 7;
    ASSERT_TRUE(ParseHttpDate(c.text, &back));
    EXPECT_EQ(back, c.seconds);
  }
  // The two older HTTP date forms are refused along with an unknown month, hour 25 and an empty
  // string.
  std::int64_t ignored = 0;
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHttpDate(bad, &ignored));
  }
}

TEST(ServeRulesTest, TagsAndTypes) {
  // The list is compared tag by tag with the quotes included, so "ab" does not match "a". A W/
  // prefix is ignored, and a lone star matches whatever the tag is, spaces around it allowed.
  EXPECT_TRUE(TagListMatches("\"a\"", "\"a\""));
  EXPECT_TRUE(TagListMatches("\"x\", W/\"a\"", "\"a\""));
  EXPECT_TRUE(TagListMatches(" * ", "\"a\""));
  EXPECT_FALSE(TagListMatches("\"ab\"", "\"a\""));
  EXPECT_FALSE(TagListMatches("", "\"a\""));
  EXPECT_NE(ContentTag("page one"), ContentTag("page two"));
  EXPECT_EQ(ContentTag("same"), ContentTag("same"));

  EXPECT_EQ(ContentTypeOf("a/B.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("x.css"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("x.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeOf("x.tar.gz"), "application/octet-stream");
  // The dot here belongs to the folder, so the file has no extension and gets the fallback type.
  EXPECT_EQ(ContentTypeOf("v1.0/README"), "application/octet-stream");
  EXPECT_TRUE(IsPageName("a.SHTML"));
  // The last extension decides, so a backup of a page does not count as a page.
  EXPECT_FALSE(IsPageName("a.html.bak"));
}

TEST(ServeRulesTest, ScriptPlace) {
  struct Case {
    const char* page;
    const char* served;
  };
  // The script goes before the last closing body tag, since an earlier one may be mere text within
  // the page. The tag is found in any letter case and with a space before its bracket. Without a
  // complete tag, as in "</bod" or an empty page, the script is appended at the end.
  const Case cases[] = {
      {"<body>x</body></html>", "<body>xS</body></html>"},
      {"<BODY>x</Body >", "<BODY>xS</Body >"},
      {"<body>a</body>b</body>", "<body>a</body>bS</body>"},
      {"<p>no end", "<p>no endS"},
      {"", "S"},
      {"</bod", "</bodS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(InjectScript(c.page, "S"), c.served);
  }
}

TEST(ServeRulesTest, JsonInsideAScript) {
  EXPECT_EQ(ScriptJsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Angle brackets and ampersands are valid in JSON but are escaped here, because an HTML parser
  // would end the script element at a literal closing tag inside the string.
  EXPECT_EQ(ScriptJsonString("</script><!--&"), "\"\\u003c/script\\u003e\\u003c!--\\u0026\"");
  EXPECT_EQ(ScriptJsonString("\n\x01"), "\"\\u000a\\u0001\"");
  // U+2028 and U+2029 are escaped because older JavaScript treats them as line ends inside a
  // string literal. The euro sign shares their first byte, E2, and must come through unchanged, so
  // a test of that byte alone would not do.
  EXPECT_EQ(ScriptJsonString("\xE2\x80\xA8\xE2\x80\xA9\xE2\x82\xAC"), "\"\\u2028\\u2029\xE2\x82\xAC\"");
}

}  // namespace
}  // namespace zoknit
