/*
 * Table-driven tests pin down how a raw command line is cut into arguments, how switches are read
 * from them, and how file names are split, folded, compared and classified. The host's conventions
 * come in as a HostRules value, so the Windows and the POSIX behaviour are both checked whatever
 * system runs the tests. Tests that need double-byte characters copy kWindowsRules and set
 * is_lead_byte on the copy, which leaves the shared rules as they are for the other tests. Most
 * tests walk a local table, and SCOPED_TRACE names the row that failed. The tests share no
 * changing state, so their order doesn't matter.
 */
#include "cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zoknit {
namespace {

using Args = std::vector<std::string>;

// Quotes only switch blank-splitting off and on; they are dropped from the result and don't end an
// argument. In p a"b c"d""e the pieces a, b c, d and e therefore join to "ab cde". An argument
// without a byte is not kept, so an empty pair standing alone disappears, and a run of separators
// counts as one.
TEST(SplitCommandLineTest, Rules) {
  // Exactly as long as an argument may get. What follows goes into the next argument instead of
  // being lost: with "bc" appended, the result is the long argument and then "bc". The quoted
  // state carries over the cut, so in the quoted row "b c" keeps its blank. A separator or closing
  // quote right at the cut must not produce an empty argument.
  const std::string long_arg(kMaxArgument, 'a');
  struct Case {
    const char* what;
    // A std::string and not a C string, because one row holds a NUL: its five bytes are p, a
    // blank, a, NUL and b. The explicit length 5 keeps the b, which the splitter must then ignore.
    std::string line;
    Args args;  // without the program's name
  } cases[] = {
      {"empty", "", {}},
      {"program only", "zoknit.exe", {}},
      {"blanks, tabs and control bytes separate", "p a\tb\x01" "c  \r\n d", {"a", "b", "c", "d"}},
      {"quoted blanks", "p \"a b\" c", {"a b", "c"}},
      {"quoted program name", "\"C:\\Program Files\\z.exe\" x", {"x"}},
      {"touching stretches join", "p a\"b c\"d\"\"e", {"ab cde"}},
      {"empty pair alone is no argument", "p \"\" x.htm", {"x.htm"}},
      {"empty pairs at the start pass over", "p \"\"\"\"x", {"x"}},
      {"empty pair inside adds nothing", "p a\"\"b", {"ab"}},
      {"unclosed stretch ends at the end", "p \"a b", {"a b"}},
      {"lone quote at the end ends the list", "p a \"", {"a"}},
      {"empty pair at the end", "p a \"\"", {"a"}},
      {"no way to quote a quote", "p \"a\"\"b\"", {"ab"}},
      {"bytes above 127 are ordinary", "p \xe9t\xe9 \xff", {"\xe9t\xe9", "\xff"}},
      {"NUL ends the string", std::string("p a\0b", 5), {"a"}},
      {"first item skipped even when a pair leads", "\"\" p x", {"x"}},
      {"4096 unquoted: the rest begins the next", "p " + long_arg + "bc", {long_arg, "bc"}},
      {"4096 unquoted then a separator", "p " + long_arg + " bc", {long_arg, "bc"}},
      {"4096 quoted: the next begins inside the stretch",
       "p \"" + long_arg + "b c\" d", {long_arg, "b c", "d"}},
      {"4096 quoted, stretch closes at once", "p \"" + long_arg + "\" d", {long_arg, "d"}},
      {"under the limit", "p " + std::string(kMaxArgument - 1, 'a'),
       {std::string(kMaxArgument - 1, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Args items = SplitCommandLine(c.line);
    // Even an empty line has to yield one item in the place of the program's name. The check is
    // fatal because begin() + 1 below would be undefined on an empty vector.
    ASSERT_FALSE(items.empty());
    // The first item is left out of the comparison. For the row that starts with an empty pair,
    // the rest must be just "x": were the pair taken as the program's name, "p" would show up here
    // too.
    EXPECT_EQ(Args(items.begin() + 1, items.end()), c.args);
  }
}

// A made-up code page in which only 0x81 starts a double-byte character, so results don't depend
// on the machine. The byte after 0x81 is then a trail byte, even when its value is that of a
// backslash.
bool FakeLeadByte(unsigned char c) { return c == 0x81; }

// In each row the two parts joined give the name back, since the separator stays with the
// directory. On Windows the cut comes after a backslash or a colon but not after a forward slash,
// so "a/b.htm" has no directory part, although HoldsSeparator does count that slash.
TEST(PathTermsTest, DirectoryAndNamePart) {
  HostRules dbcs = kWindowsRules;
  dbcs.is_lead_byte = FakeLeadByte;
  struct Case {
    // A pointer, so that rows can refer to the changed copy above as well as to the shared rules.
    const HostRules* rules;
    // With the lead-byte rule, the bytes d, backslash, 0x81, backslash, x are cut after the first
    // backslash only. The second belongs to the character begun by 0x81, so the rest is three
    // bytes long.
    std::string name, directory, rest;
  } cases[] = {
      {&kWindowsRules, "c:\\site\\*.htm", "c:\\site\\", "*.htm"},
      {&kWindowsRules, "c:x.htm", "c:", "x.htm"},
      {&kWindowsRules, "a/b.htm", "", "a/b.htm"},
      {&kWindowsRules, "x.htm", "", "x.htm"},
      {&kWindowsRules, "dir\\", "dir\\", ""},
      {&kWindowsRules, "\x81\\x.htm", "\x81\\", "x.htm"},  // no lead-byte rule: a separator
      {&dbcs, "\x81\\x.htm", "", "\x81\\x.htm"},           // trail byte of a DBCS character
      {&dbcs, "d\\\x81\\x", "d\\", "\x81\\x"},
      {&kPosixRules, "site/a.htm", "site/", "a.htm"},
      {&kPosixRules, "/abs/dir/*.htm", "/abs/dir/", "*.htm"},
      {&kPosixRules, "a\\b:c.htm", "", "a\\b:c.htm"},
      {&kPosixRules, "x.htm", "", "x.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DirectoryPart(c.name, *c.rules), c.directory);
    EXPECT_EQ(NamePart(c.name, *c.rules), c.rest);
  }
}

// On Windows a backslash, a colon or a forward slash counts; on POSIX only the forward slash does.
// A bare ".." holds none, so a caller can't rely on this check to turn it down. After 0x81 the
// first backslash is a trail byte and only a second one separates, which is what sets the last two
// double-byte rows apart.
TEST(PathTermsTest, SeparatorInAName) {
  HostRules dbcs = kWindowsRules;
  dbcs.is_lead_byte = FakeLeadByte;
  struct Case {
    const HostRules* rules;
    std::string name;
    bool holds;
  } cases[] = {
      {&kWindowsRules, "..\\..\\evil.htm", true},
      {&kWindowsRules, "x:y.htm", true},
      {&kWindowsRules, "a/b.htm", true},
      {&kWindowsRules, "a.htm", false},
      {&kWindowsRules, "..", false},
      {&kWindowsRules, "\x81\\x", true},
      {&dbcs, "\x81\\x", false},
      {&dbcs, "\x81\\\\x", true},
      {&kPosixRules, "a\\b:c.htm", false},
      {&kPosixRules, "a/b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HoldsSeparator(c.name, *c.rules), c.holds);
  }
}

// An empty name is not relative on either host. On Windows a leading slash of either kind rules a
// name out, and so does a drive prefix even without a slash after it, as in "c:a.inc". On POSIX
// only a leading "/" does.
TEST(PathTermsTest, IsRelative) {
  struct Case {
    const HostRules* rules;
    std::string name;
    bool relative;
  } cases[] = {
      {&kWindowsRules, "inc\\a.inc", true},
      {&kWindowsRules, "..\\a.inc", true},
      {&kWindowsRules, "inc/a.inc", true},
      {&kWindowsRules, "\\inc\\a.inc", false},
      {&kWindowsRules, "/inc/a.inc", false},
      {&kWindowsRules, "c:a.inc", false},
      {&kWindowsRules, "c:\\a.inc", false},
      {&kWindowsRules, "a:b", false},
      {&kWindowsRules, "", false},
      {&kPosixRules, "inc/a.inc", true},
      {&kPosixRules, "../a.inc", true},
      {&kPosixRules, "c:a.inc", true},
      {&kPosixRules, "\\a.inc", true},
      {&kPosixRules, "/inc/a.inc", false},
      {&kPosixRules, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRelative(c.name, *c.rules), c.relative);
  }
}

// The function gets no current folder, so a ".." with nothing before it to cancel must stay: in
// "a/../../b" the first ".." removes a, the second remains, and the result is "../b". Below a root
// there is nothing higher, so "/../a" becomes "/a". Likewise "c:..\a" keeps its ".." because it
// starts from a folder on that drive, while "c:\..\a" loses it.
TEST(PathTermsTest, NormalPath) {
  HostRules dbcs = kWindowsRules;
  dbcs.is_lead_byte = FakeLeadByte;
  struct Case {
    const HostRules* rules;
    // A final separator is kept after a named folder ("a/b/.." gives "a/") but not after "." or
    // ".." ("../../" gives "../.."). A name that folds away entirely becomes ".", yet an empty
    // name stays empty. The Windows rows also turn forward slashes into backslashes.
    std::string name, normal;
  } cases[] = {
      {&kPosixRules, "./sub/../a.inc", "a.inc"},
      {&kPosixRules, "a//b/./c", "a/b/c"},
      {&kPosixRules, "a/b/..", "a/"},
      {&kPosixRules, "a/.", "a/"},
      {&kPosixRules, "a/..", "."},
      {&kPosixRules, "./", "."},
      {&kPosixRules, "", ""},
      {&kPosixRules, "a/../../b", "../b"},
      {&kPosixRules, "../a/..", ".."},
      {&kPosixRules, "../../", "../.."},
      {&kPosixRules, "/../a", "/a"},
      {&kPosixRules, "//x/", "/x/"},
      {&kPosixRules, "site/", "site/"},
      {&kPosixRules, "a\\..\\b", "a\\..\\b"},    // a backslash is a byte of the name
      {&kPosixRules, "././f/p.htm", "f/p.htm"},  // normal but for "./": the short way
      {&kPosixRules, "./f//p.htm", "f/p.htm"},
      {&kPosixRules, "./f/../p.htm", "p.htm"},
      {&kPosixRules, "f/p.htm/", "f/p.htm/"},
      {&kPosixRules, ".../a", ".../a"},
      {&kPosixRules, "/out/f/p.htm", "/out/f/p.htm"},
      {&kPosixRules, "/out/./p.htm", "/out/p.htm"},
      {&kWindowsRules, "c:/x/./y", "c:\\x\\y"},
      {&kWindowsRules, "sub\\..\\..\\a", "..\\a"},
      {&kWindowsRules, "c:..\\a", "c:..\\a"},
      {&kWindowsRules, "c:\\..\\a", "c:\\a"},
      {&kWindowsRules, "c:", "c:"},
      {&kWindowsRules, ".\\out\\", "out\\"},
      {&kWindowsRules, ".\\f\\p.htm", "f\\p.htm"},
      {&kWindowsRules, "./f\\p.htm", "f\\p.htm"},
      {&kWindowsRules, "f\\p/q.htm", "f\\p\\q.htm"},
      {&kWindowsRules, "inc/../x.inc", "x.inc"},
      {&kWindowsRules, "\\\\x\\y", "\\\\x\\y"},  // a UNC name
      {&kWindowsRules, "\x81\\..\\a", "a"},      // no lead-byte rule: a separator
      {&dbcs, "\x81\\..\\a", "\x81\\..\\a"},     // trail byte of a DBCS character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NormalPath(c.name, *c.rules), c.normal);
  }
}

// How much of the current folder is used depends on the name. On Windows "\x" takes only its
// drive, "c:x" goes below it when the drive is the same in any case, and "d:x" on another drive
// starts at that drive's root. Surplus ".." parts stop at the root: three of them from C:\site
// still give "C:\a".
TEST(PathTermsTest, WholePath) {
  struct Case {
    const HostRules* rules;
    // The current folder may end in a separator or not, and no double one may result: "a" from "/"
    // is "/a", and "../out/" from "/site/" is "/out/".
    std::string name, current, whole;
  } cases[] = {
      {&kPosixRules, "a/../b.inc", "/site", "/site/b.inc"},
      {&kPosixRules, "./", "/site", "/site/"},
      {&kPosixRules, "../out/", "/site/", "/out/"},
      {&kPosixRules, "/x/./y", "/site", "/x/y"},
      {&kPosixRules, "c:x", "/site", "/site/c:x"},
      {&kPosixRules, "a", "/", "/a"},
      {&kWindowsRules, "a.inc", "C:\\site", "C:\\site\\a.inc"},
      {&kWindowsRules, ".\\", "C:\\site", "C:\\site\\"},
      {&kWindowsRules, "inc/x.inc", "C:\\site", "C:\\site\\inc\\x.inc"},
      {&kWindowsRules, "..\\..\\..\\a", "C:\\site", "C:\\a"},
      {&kWindowsRules, "\\x", "C:\\site", "C:\\x"},
      {&kWindowsRules, "\\\\x\\y", "C:\\site", "\\\\x\\y"},
      {&kWindowsRules, "c:x", "C:\\site", "C:\\site\\x"},
      {&kWindowsRules, "c:", "C:\\site", "C:\\site"},
      {&kWindowsRules, "d:x", "C:\\site", "d:\\x"},
      {&kWindowsRules, "d:\\x\\.\\", "C:\\site", "d:\\x\\"},
      // What Windows makes of a name that is not whole yet: a final "." or ".." leaves no
      // separator, a folder part loses one final dot, the last part its dots and spaces.
      {&kWindowsRules, ".", "C:\\site", "C:\\site"},
      {&kWindowsRules, "sub\\..", "C:\\site", "C:\\site"},
      {&kWindowsRules, "a.\\b", "C:\\site", "C:\\site\\a\\b"},
      {&kWindowsRules, "a.inc. ", "C:\\site", "C:\\site\\a.inc"},
      {&kWindowsRules, "c:\\a.inc.", "C:\\site", "c:\\a.inc."},  // whole already: as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.current);
    EXPECT_EQ(WholePath(c.name, c.current, *c.rules), c.whole);
  }
}

// Same name is what zoknit's repeat guard counts: every spelling is a name of its own. Same file
// is one key for every name of one file: by identity when there is one, else by whole path.
TEST(HostRulesTest, SameNameAndSameFileKeys) {
  HostRules dbcs = kWindowsRules;
  dbcs.is_lead_byte = FakeLeadByte;
  struct NameCase {
    const HostRules* rules;
    // Literals with a byte such as 0x81 before a letter a are written in two pieces, because a hex
    // escape would otherwise take the a as a further digit.
    std::string a, b;
    bool same;
  } names[] = {
      {&kPosixRules, "inc/a.inc", "INC/A.Inc", true},
      {&kPosixRules, "inc/a.inc", "./inc/a.inc", false},
      {&kPosixRules, "inc/a.inc", "inc//a.inc", false},
      {&kPosixRules, "inc/a.inc", "inc/lnk.inc", false},
      {&kWindowsRules, "inc\\a.inc", "INC\\A.INC", true},
      {&kWindowsRules, "inc\\a.inc", "inc/a.inc", false},
      {&dbcs, "\x81" "a.inc", "\x81" "A.inc", false},  // a trail byte keeps its case
      {&dbcs, "\x81" "aa.inc", "\x81" "aA.INC", true},
  };
  for (const NameCase& c : names) {
    SCOPED_TRACE(c.a + " / " + c.b);
    // The keys are compared with each other, not with fixed text, so their form may change. Letter
    // case is folded even under the POSIX rules, but no slash or dot is tidied.
    EXPECT_EQ(SameNameKey(c.a, *c.rules) == SameNameKey(c.b, *c.rules), c.same);
  }
  struct PathCase {
    const HostRules* rules;
    // On POSIX, kKeep leaves "x/.." standing, since x may be a symbolic link and ".." would then
    // lead somewhere else than the text suggests. Under the Windows rules both settings fold it.
    DotDot dots;
    std::string name, current, key;
  } paths[] = {
      {&kPosixRules, DotDot::kFold, "./inc//a.inc", "/s", "/s/inc/a.inc"},
      {&kPosixRules, DotDot::kFold, "x/../a.inc", "/s", "/s/a.inc"},
      {&kPosixRules, DotDot::kKeep, "x/../a.inc", "/s", "/s/x/../a.inc"},
      {&kPosixRules, DotDot::kKeep, "./inc//a.inc", "/s/", "/s/inc/a.inc"},
      {&kPosixRules, DotDot::kKeep, "/x/./out/", "/s", "/x/out/"},
      {&kPosixRules, DotDot::kKeep, "Inc/a.inc", "", "Inc/a.inc"},
      {&kPosixRules, DotDot::kFold, "inc/./a.inc", "", "inc/a.inc"},
      {&kWindowsRules, DotDot::kFold, "inc/A.inc", "C:\\s", "C:\\S\\INC\\A.INC"},
      {&kWindowsRules, DotDot::kKeep, "x\\..\\a.inc", "c:\\s", "C:\\S\\A.INC"},
      {&kPosixRules, DotDot::kFold, "", "/s", ""},
  };
  for (const PathCase& c : paths) {
    SCOPED_TRACE(c.name + " from " + c.current);
    // Without an identity the key is the whole path: in capitals on Windows, with its case kept on
    // POSIX. An empty current folder leaves the name unanchored, and an empty name gives an empty
    // key.
    EXPECT_EQ(SameFileKey(c.name, c.current, nullptr, *c.rules, c.dots), c.key);
  }
  // By identity, whatever the name; never the key of a name.
  FileIdentity id{1, 2, 3}, other{1, 2, 4};
  for (const HostRules* rules : {&kPosixRules, &kWindowsRules}) {
    std::string key = SameFileKey("inc/a.inc", "/s", &id, *rules, DotDot::kKeep);
    // Name, current folder and dot handling all differ here, yet the key must not, since the
    // identity alone decides it.
    EXPECT_EQ(SameFileKey("inc/lnk.inc", "/t", &id, *rules, DotDot::kFold), key);
    EXPECT_NE(SameFileKey("inc/a.inc", "/s", &other, *rules, DotDot::kKeep), key);
    // The two kinds of key must not collide, or a file known only by its name could be taken for
    // one known by identity.
    EXPECT_NE(SameFileKey("inc/a.inc", "/s", nullptr, *rules, DotDot::kKeep), key);
  }
}

// Only backslashes that separate under the given rules are changed. On POSIX a backslash is an
// ordinary byte of the name, so changing it would name another file.
TEST(HostRulesTest, ForwardSlashes) {
  HostRules dbcs = kWindowsRules;
  dbcs.is_lead_byte = FakeLeadByte;
  EXPECT_EQ(ForwardSlashes("c:\\site\\a.htm", kWindowsRules), "c:/site/a.htm");
  EXPECT_EQ(ForwardSlashes("a\\b/c", kPosixRules), "a\\b/c");
  EXPECT_EQ(ForwardSlashes("\x81\\x\\y", dbcs), "\x81\\x/y");  // a trail byte stays
}

TEST(HostRulesTest, HostRewrite) {
  struct Case {
    const char* name;
    const HostRules* rules;
    // Only one reason is reported, so the order of the checks shows: "nul." ends in a dot but must
    // come out as kDevice. The names "." and ".." are exempt from the final-dot rule.
    NameRewrite rewrite;
  } cases[] = {
      {"a.htm", &kWindowsRules, NameRewrite::kNone},
      {"x:y.htm", &kWindowsRules, NameRewrite::kSeparator},
      {"p?ge.htm", &kWindowsRules, NameRewrite::kNotInCodePage},
      {"a.htm.", &kWindowsRules, NameRewrite::kFinalDotOrBlank},
      {"a.htm ", &kWindowsRules, NameRewrite::kFinalDotOrBlank},
      {"a .htm", &kWindowsRules, NameRewrite::kNone},
      {".a", &kWindowsRules, NameRewrite::kNone},
      {".", &kWindowsRules, NameRewrite::kNone},
      {"..", &kWindowsRules, NameRewrite::kNone},
      {"com1.htm", &kWindowsRules, NameRewrite::kDevice},
      {"AUX.htm", &kWindowsRules, NameRewrite::kDevice},
      {"nul.", &kWindowsRules, NameRewrite::kDevice},
      {"com1.htm", &kPosixRules, NameRewrite::kNone},
      {"a.htm.", &kPosixRules, NameRewrite::kNone},
      {"a.htm ", &kPosixRules, NameRewrite::kNone},
      {"p?ge.htm", &kPosixRules, NameRewrite::kNone},
      {"x:y.htm", &kPosixRules, NameRewrite::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostRewrite(c.name, *c.rules), c.rewrite);
  }
}

// What counts is the last path part up to its first dot, without blanks at its end and in any
// letter case. So "inc\nul.inc" comes down to nul and "con .htm" to con, while "nul\a.inc" comes
// down to a. The digit must be a single 1 to 9: com0 and com10 are ordinary names.
TEST(HostRulesTest, IsDeviceName) {
  HostRules dbcs = kWindowsRules;
  dbcs.is_lead_byte = [](unsigned char c) { return c == 0x81; };
  HostRules utf8 = kWindowsRules;
  // Windows also reserves com and lpt followed by a superscript 1, 2 or 3, whose bytes depend on
  // the code page. These are the two-byte UTF-8 forms; with them set, the single byte 0xB2 no
  // longer matches.
  utf8.superscripts[0] = "\xC2\xB9";
  utf8.superscripts[1] = "\xC2\xB2";
  utf8.superscripts[2] = "\xC2\xB3";
  struct Case {
    const char* name;
    const HostRules* rules;
    bool device;
  } cases[] = {
      {"con", &kWindowsRules, true},       {"PRN.htm", &kWindowsRules, true},
      {"aux.x.y", &kWindowsRules, true},   {"Nul.inc", &kWindowsRules, true},
      {"com1.htm", &kWindowsRules, true},  {"COM9", &kWindowsRules, true},
      {"lpt1.htm", &kWindowsRules, true},  {"LpT9.inc", &kWindowsRules, true},
      {"con .htm", &kWindowsRules, true},  {"com1  ", &kWindowsRules, true},
      {"inc\\nul.inc", &kWindowsRules, true}, {"inc/aux.inc", &kWindowsRules, true},
      {"c:con", &kWindowsRules, true},     {"com\xB9.htm", &kWindowsRules, true},
      {"lpt\xB3", &kWindowsRules, true},    {"com\xC2\xB2.htm", &utf8, true},
      {"com\xB2.htm", &utf8, false},       {"com0.htm", &kWindowsRules, false},
      {"com10.htm", &kWindowsRules, false}, {"lpt.htm", &kWindowsRules, false},
      {"conx.htm", &kWindowsRules, false}, {"con_x", &kWindowsRules, false},
      {"a.con", &kWindowsRules, false},    {"nul\\a.inc", &kWindowsRules, false},
      {"co", &kWindowsRules, false},       {"", &kWindowsRules, false},
      {" con", &kWindowsRules, false},     {"\x81\\nul", &dbcs, false},
      {"nul.inc", &kPosixRules, false},    {"com1.htm", &kPosixRules, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsDeviceName(c.name, *c.rules), c.device);
  }
}

// The first argument must be the root file. If it starts like a switch, nothing after it is read
// either: "-v" before "x.htm" leaves both root and verbose unset. Whether a slash starts a switch
// depends on the host, as "/site/x.htm" is a proper root on POSIX.
TEST(ParseSwitchesTest, RootAndSwitches) {
  struct Case {
    const char* what;
    const HostRules* rules;
    Args args;  // without the program's name
    // The output path is the text after -o with a separator added unless it already ends in one.
    // "-oout" gives "out\", and a bare "-o" gives just the separator, which is the root directory.
    std::string root, out_path;
    // Only the one lower-case letter after the switch character selects a switch, so "-vd" sets
    // verbose alone and "-output" is -o with "utput". Unknown, empty and surplus arguments are
    // passed over without an error.
    bool verbose, debug;
  } cases[] = {
      {"nothing", &kWindowsRules, {}, "", "", false, false},
      {"root only", &kWindowsRules, {"x.htm"}, "x.htm", "", false, false},
      {"switch first means usage", &kWindowsRules, {"-v", "x.htm"}, "", "", false, false},
      {"slash first means usage on Windows", &kWindowsRules, {"/v", "x"}, "", "", false, false},
      {"slash first is a root file on POSIX", &kPosixRules, {"/site/x.htm", "-v"}, "/site/x.htm",
       "", true, false},
      {"all three", &kWindowsRules, {"x", "-v", "/d", "-oout"}, "x", "out\\", true, true},
      {"-o with a trailing separator", &kWindowsRules, {"x", "-oout\\"}, "x", "out\\", false, false},
      {"-o alone is the root directory", &kWindowsRules, {"x", "-o"}, "x", "\\", false, false},
      {"-o alone on POSIX", &kPosixRules, {"x", "-o"}, "x", "/", false, false},
      {"-o on POSIX", &kPosixRules, {"x", "-oout/"}, "x", "out/", false, false},
      {"the later -o wins", &kWindowsRules, {"x", "-oa", "/ob"}, "x", "b\\", false, false},
      {"capitals are ignored", &kWindowsRules, {"x", "-V", "-D", "-Oout"}, "x", "", false, false},
      {"-vd switches on Verbose only", &kWindowsRules, {"x", "-vd"}, "x", "", true, false},
      {"-output", &kWindowsRules, {"x", "-output"}, "x", "utput\\", false, false},
      {"slash switches are ordinary on POSIX", &kPosixRules, {"x", "/v", "/d", "/oo"}, "x", "",
       false, false},
      {"unknown and surplus arguments", &kWindowsRules, {"x", "y", "-q", "", "-"}, "x", "", false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Element zero stands for the program's name, just as in the list that SplitCommandLine
    // returns; without it the root would be skipped.
    Args args = {"zoknit"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Switches s = ParseSwitches(args, *c.rules);
    EXPECT_EQ(s.root, c.root);
    EXPECT_EQ(s.out_path, c.out_path);
    EXPECT_EQ(s.verbose, c.verbose);
    EXPECT_EQ(s.debug, c.debug);
  }
}

}  // namespace
}  // namespace zoknit
