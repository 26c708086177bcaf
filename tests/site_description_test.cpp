// zoknit-site's description: zoknit.toml found upward, read, checked with its lines, and the
// text `init` writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "platform/platform.h"
#include "site/description.h"

namespace zoknit {
namespace {

// Checks how a site description is found, read, validated and first written. In the fixture's
// tests, text becomes a file in a fake file system, ReadDescription turns it into a
// SiteDescription or an error, and DescriptionErrorText gives the line the user would see.
// googletest builds a new fixture for each test, so nothing passes between tests, but site_ and
// the fake's files last through one test. The loops over Windows names and over generated text
// make their own fake for each case. The last test instead asks the real host how it converts
// names.
class DescriptionTest : public ::testing::Test {
 protected:
  DescriptionTest() {
    fake_.AddDir("/site");
    fake_.AddDir("/site/news");
    // include-from is refused unless its folder exists, so this one has to be made. An output or
    // state folder may still be missing when the description is read: /public and /state are never
    // created here.
    fake_.AddDir("/shared");
  }

  // Reads `text` as /site/zoknit.toml; the error's text when it fails, "" when it reads.
  std::string Read(const std::string& text) {
    // The name stays the same between calls, so a test can read many texts in turn and each takes
    // the place of the last.
    fake_.AddFile("/site/zoknit.toml", text);
    DescriptionError error;
    if (ReadDescription("/site/zoknit.toml", &site_, &error)) return std::string();
    return DescriptionErrorText(error);
  }

  FakePlatform fake_;
  // Declared after fake_, so it is destroyed before the platform it points to. Members are built
  // before the constructor's body runs, so the fake is already in use when the folders are added.
  ScopedPlatform guard_{&fake_};
  SiteDescription site_;
};

TEST_F(DescriptionTest, ReadsEveryKey) {
  ASSERT_EQ(Read("pages = [\"*.html\", \"news/*.htm\"]\n"
                 "output = \"../public\"\n"
                 "line-ends = \"crlf\"\n"
                 "exclude = [\"drafts/\", \"*.bak\"]\n"
                 "include-from = [\"../shared\"]\n"
                 "state = \"../state\"\n"),
            "");
  EXPECT_EQ(site_.file, "/site/zoknit.toml");
  EXPECT_EQ(site_.root, "/site/");
  EXPECT_EQ(site_.pages, (std::vector<std::string>{"*.html", "news/*.htm"}));
  // Folders come out absolute and with a closing separator: "../public" counted from /site/ gives
  // /public/. The patterns above stay as they were written.
  EXPECT_EQ(site_.output, "/public/");
  EXPECT_EQ(site_.line_ends, LineEnds::kCrlf);
  EXPECT_EQ(site_.exclude, (std::vector<std::string>{"drafts/", "*.bak"}));
  EXPECT_EQ(site_.include_from, (std::vector<std::string>{"/shared/"}));
  EXPECT_EQ(site_.state, "/state/");
  // The size is asserted first because the next lines index into the vector, and a short one would
  // be read past its end.
  ASSERT_EQ(site_.pages_at.size(), 2u);
  EXPECT_EQ(site_.pages_at[1].line, 1u);
  // Columns count from 1 and point at the opening quote: in the first line the bracket is column
  // 9, "*.html" with its quotes takes 10 to 17, and the second pattern starts at 20.
  EXPECT_EQ(site_.pages_at[1].column, 20u);
  ASSERT_EQ(site_.exclude_at.size(), 2u);
  EXPECT_EQ(site_.exclude_at[0].line, 4u);
}

TEST_F(DescriptionTest, DefaultsAndWholeNames) {
  // The description is named from a folder below it, which tells two bases apart: its own name
  // counts from the current folder, but its output counts from the file's folder. "../out"
  // therefore gives /out/, where /site/news as the base would give /site/out/.
  fake_.current_directory = "/site/news";
  fake_.AddFile("/site/zoknit.toml", "output = \"../out\"  # beside the site\n");
  DescriptionError error;
  ASSERT_TRUE(ReadDescription("../zoknit.toml", &site_, &error)) << error.message;
  EXPECT_EQ(site_.file, "/site/zoknit.toml");
  EXPECT_EQ(site_.root, "/site/");
  EXPECT_EQ(site_.pages, (std::vector<std::string>{"*.htm", "*.html", "*.shtml"}));
  EXPECT_TRUE(site_.pages_at.empty());  // defaults are never "a pattern that matches nothing"
  EXPECT_EQ(site_.output, "/out/");
  EXPECT_EQ(site_.line_ends, LineEnds::kAny);
  EXPECT_TRUE(site_.exclude.empty());
  EXPECT_TRUE(site_.include_from.empty());
  // Without a state key the state lies inside the site, which is allowed for the state though not
  // for the output.
  EXPECT_EQ(site_.state, "/site/.zoknit/");
}

TEST_F(DescriptionTest, ErrorsSayTheirLine) {
  // The output inside the site by a link that leads there: caught by where the system goes.
  fake_.AddDir("/site/public");
  // By its text "../pub" is /pub/, beside the site, so comparing names alone would accept it. The
  // error still shows the name as written, not the link's target.
  fake_.SymLink("/pub", "/site/public");
  fake_.AddFile("/public.html", "");
  // The position is that of the part at fault. In exclude = ["a", 7] the 7 stands at column 17, so
  // the error says 2:17 and not the array's start. An empty pages array is reported at its key,
  // 2:1, and a missing output has no place in the file, so its error carries no line at all.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"output = \"../out\"\ncolour = \"red\"\n",
       "/site/zoknit.toml:2:1: error: unknown key 'colour' (known: pages output line-ends "
       "exclude include-from state)"},
      {"output = \"../out\"\nline_ends = \"any\"\n",
       "/site/zoknit.toml:2:1: error: unknown key 'line_ends'; did you mean 'line-ends'?"},
      {"output = \"../out\"\n[build]\njobs = 4\n",
       "/site/zoknit.toml:2:2: error: unknown key 'build' (known: pages output line-ends "
       "exclude include-from state)"},
      {"output = \"../out\"\npages = \"*.html\"\n",
       "/site/zoknit.toml:2:9: error: 'pages' takes an array of patterns, not a string"},
      {"output = \"../out\"\nexclude = [\"a\", 7]\n",
       "/site/zoknit.toml:2:17: error: 'exclude' takes patterns (strings), not an integer"},
      {"output = 3\n",
       "/site/zoknit.toml:1:10: error: 'output' takes a string, a folder's "
       "name, not an integer"},
      {"output = \"\"\n", "/site/zoknit.toml:1:10: error: 'output' is empty"},
      {"output = \"../out\"\nline-ends = \"lf\"\n",
       "/site/zoknit.toml:2:13: error: unknown value 'lf' of 'line-ends': \"any\" or \"crlf\""},
      {"pages = [\"*.html\"]\n",
       "/site/zoknit.toml: error: no 'output': name the folder the site is built into, beside "
       "the site, as output = \"../public\""},
      {"\n\noutput = \"public\"\n",
       "/site/zoknit.toml:3:10: error: the output '/site/public/' lies inside the site "
       "'/site/': put it beside the site, as output = \"../public\""},
      {"output = \".\"\n",
       "/site/zoknit.toml:1:10: error: the output '/site/' lies inside the "
       "site '/site/': put it beside the site, as output = \"../public\""},
      {"output = \"../pub\"\n",
       "/site/zoknit.toml:1:10: error: the output '/pub/' lies inside the site '/site/': put it "
       "beside the site, as output = \"../public\""},
      {"output = \"..\"\n",
       "/site/zoknit.toml:1:10: error: the site '/site/' lies inside its "
       "output '/': name a folder of its own"},
      {"output = \"../public.html\"\n",
       "/site/zoknit.toml:1:10: error: the output '/public.html/' is no folder"},
      {"output = \"../out\"\nstate = \"../out/.state\"\n",
       "/site/zoknit.toml:2:9: error: the state '/out/.state/' and the output '/out/' overlap: "
       "the state never goes into the output"},
      {"output = \"../out\"\npages = []\n",
       "/site/zoknit.toml:2:1: error: 'pages' names no pattern: no file is a page"},
      {"output = \"../out\"\nexclude = [\"../secret\"]\n",
       "/site/zoknit.toml:2:12: error: pattern '../secret' of 'exclude': it holds \"..\" as a "
       "name"},
      {"output = \"../out\"\npages = [\"a//b.html\"]\n",
       "/site/zoknit.toml:2:10: error: pattern 'a//b.html' of 'pages': it holds an empty name "
       "(\"//\")"},
      {"output = \"../out\"\ninclude-from = [\"../nowhere\"]\n",
       "/site/zoknit.toml:2:17: error: 'include-from' names '../nowhere', which is no folder"},
      {"output = \"../out\"\npages = [\"*.html\"\n",
       "/site/zoknit.toml:2:19: error: Error while parsing array: encountered end-of-file"},
      {"output = \"../out\"\noutput = \"../b\"\n",
       "/site/zoknit.toml:2:10: error: Error while parsing key-value pair: cannot redefine "
       "existing string 'output'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares the whole text, so a change to any message or column shows here. EXPECT lets the
    // remaining cases run after a mismatch.
    EXPECT_EQ(Read(c.text), c.error);
  }
}

TEST_F(DescriptionTest, AFileThatCantBeRead) {
  DescriptionError error;
  // No file has been added yet, so opening it fails, and the error has no line or column because
  // no text was read.
  EXPECT_FALSE(ReadDescription("/site/zoknit.toml", &site_, &error));
  EXPECT_EQ(DescriptionErrorText(error), "/site/zoknit.toml: error: can't read it: File not found");
  fake_.AddFile("/site/zoknit.toml", "output = \"../out\"\n");
  // Makes the first read fail with code 5, which the message words as access denied. The attempt
  // above found no file and so used up no read.
  fake_.FailOn(FakePlatform::kRead, 1, 5);
  EXPECT_FALSE(ReadDescription("/site/zoknit.toml", &site_, &error));
  EXPECT_EQ(error.message, "can't read it: File access denied");
  // The file was opened before its read failed, so this catches an error path that returns without
  // closing the handle.
  EXPECT_EQ(fake_.OpenHandles(), 0);
}

TEST_F(DescriptionTest, FoundFromAFolderUpward) {
  std::string file;
  EXPECT_FALSE(FindDescription("/site/news", &file));
  // An empty file is enough to be found: the search looks for the name and leaves the content to
  // ReadDescription, which would refuse this one for having no output.
  fake_.AddFile("/site/zoknit.toml", "");
  fake_.AddDir("/site/news/old/zoknit.toml");  // a folder of that name is no description
  fake_.AddDir("/site/news/old");
  fake_.current_directory = "/site/news";
  // The same folder tree is entered by absolute and relative names, with and without a closing
  // slash; "old/" and "." count from /site/news. The result is the same absolute name each time.
  for (const char* start : {"/site/news/old", "old/", ".", "/site/", "/site"}) {
    SCOPED_TRACE(start);
    // Cleared so that the name found in the previous round can't pass for this round's result.
    file.clear();
    EXPECT_TRUE(FindDescription(start, &file));
    EXPECT_EQ(file, "/site/zoknit.toml");
  }
  // Now two descriptions lie above /site/news/old, and the nearer one must win over
  // /site/zoknit.toml.
  fake_.AddFile("/site/news/zoknit.toml", "");
  EXPECT_TRUE(FindDescription("/site/news/old", &file));
  EXPECT_EQ(file, "/site/news/zoknit.toml");
  EXPECT_FALSE(FindDescription("/shared", &file));
}

// Windows: names in the ANSI code page, drives, and case ignored where the system ignores it.
TEST(DescriptionWindowsTest, TheHostsNames) {
  struct Case {
    std::string text;
    std::string output;  // or the error
  } cases[] = {
      {"output = \"../out\"", "C:\\out\\"},
      {"output = 'D:\\www\\'", "D:\\www\\"},
      {"output = \"../caf\\u00e9\"", "C:\\caf\xE9\\"},
      {"output = 'C:\\site\\pub'",
       "C:\\site\\zoknit.toml:1:10: error: the output 'C:\\site\\pub\\' lies inside the "
       "site 'C:\\site\\': put it beside the site, as output = \"../public\""},
      {"output = \"c:/SITE/pub\"",
       "C:\\site\\zoknit.toml:1:10: error: the output 'c:\\SITE\\pub\\' lies inside the "
       "site 'C:\\site\\': put it beside the site, as output = \"../public\""},
      {"output = \"../\\u0101\"",
       "C:\\site\\zoknit.toml:1:10: error: 'output' holds '../\xC4\x81', which this system's "
       "code page can't write in a name"},
      {"output = \"../out\"\nexclude = ['drafts\\']",
       "C:\\site\\zoknit.toml:2:12: error: pattern 'drafts\\' of 'exclude': it holds "
       "\"\\\" or \":\"; patterns separate folders by \"/\" and count from the site's folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakePlatform fake(kWindowsRules);
    ScopedPlatform guard(&fake);
    fake.ansi_names = true;
    fake.AddDir("C:\\site");
    fake.AddFile("C:\\site\\zoknit.toml", c.text + "\n");
    SiteDescription site;
    DescriptionError error;
    // One expected string serves both outcomes. A case that reads when it should fail is still
    // caught, since its folder can't equal an error text.
    if (ReadDescription("zoknit.toml", &site, &error)) {
      EXPECT_EQ(site.output, c.output);
      EXPECT_EQ(site.state, "C:\\site\\.zoknit\\");
    } else {
      EXPECT_EQ(DescriptionErrorText(error), c.output);
    }
  }
}

// init's text reads back as the description it describes, with what it found in the folder.
TEST_F(DescriptionTest, InitialDescriptionReadsBack) {
  // In the first case .git/x.htm is passed over: neither the count nor the pages mention .htm. One
  // page with lone LFs among CR LF pages is enough for kAny; kCrlf needs them all to agree, as in
  // the second case. With no page found, the pages are the same three patterns that a description
  // without the key gets.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> pages;
    LineEnds line_ends;
    std::string found;  // a line of the text
  } cases[] = {
      {{{"index.html", "<p>\n</p>\n"},
        {"news/a.shtml", "x\r\n"},
        {"news/b.html", "y\r\n"},
        {"style.css", "p {}\n"},
        {".git/x.htm", "\n"}},
       {"*.html", "*.shtml"},
       LineEnds::kAny,
       "# counts from this folder). Found here: 2 .html, 1 .shtml."},
      {{{"a.htm", "a\r\nb\r\n"}, {"news/b.htm", "c\r\n"}},
       {"*.htm"},
       LineEnds::kCrlf,
       "# the files read as they are (a lone LF is part of a line). Found here: pages saved "
       "with CR LF."},
      {{{"readme.txt", "x\n"}},
       {"*.htm", "*.html", "*.shtml"},
       LineEnds::kAny,
       "# counts from this folder). No page found here yet."},
  };
  for (const Case& c : cases) {
    // A new fake for each case, since files left from one case would be counted as pages in the
    // next.
    FakePlatform fake;
    ScopedPlatform guard(&fake);
    fake.AddDir("/w");
    // The quotes in the folder's name end up in the output's value, so the text reads back only if
    // they are escaped for TOML.
    fake.AddDir("/w/my \"site\"");
    fake.AddDir("/w/my \"site\"/news");
    fake.AddDir("/w/my \"site\"/.git");
    for (const auto& [name, bytes] : c.files) fake.AddFile("/w/my \"site\"/" + name, bytes);
    fake.current_directory = "/w/my \"site\"";
    // "." holds no name of its own, so the output's name has to come from the full name of the
    // current folder.
    std::string text = InitialDescription(".");
    SCOPED_TRACE(text);
    EXPECT_NE(text.find(c.found + "\n"), std::string::npos);
    // Added only after the text was made, so the folder was examined as it is before a description
    // exists.
    fake.AddFile("/w/my \"site\"/zoknit.toml", text);
    SiteDescription site;
    DescriptionError error;
    ASSERT_TRUE(ReadDescription("zoknit.toml", &site, &error)) << DescriptionErrorText(error);
    EXPECT_EQ(site.pages, c.pages);
    EXPECT_EQ(site.line_ends, c.line_ends);
    EXPECT_EQ(site.output, "/w/my \"site\"-out/");
    EXPECT_TRUE(site.exclude.empty());
    EXPECT_EQ(fake.OpenHandles(), 0);
  }
}

// A folder whose name is no UTF-8 can't be written into a TOML string: a plain name instead.
TEST_F(DescriptionTest, InitialDescriptionOfANameThatIsNoText) {
  fake_.AddDir("/w");
  // A lone E9 byte opens a three-byte sequence in UTF-8 and nothing follows it, so the name is not
  // valid text.
  fake_.AddDir("/w/caf\xE9");
  fake_.current_directory = "/w/caf\xE9";
  std::string text = InitialDescription(".");
  // The line breaks on both sides make this a whole line of its own, not part of a comment or of a
  // longer value.
  EXPECT_NE(text.find("\noutput = \"../site-out\"\n"), std::string::npos) << text;
}

// The host's names from a description's UTF-8 text: exactly the name that reads back as that
// text, or none.
TEST(NameFromUtf8Test, ReadsBack) {
  Platform& sys = NativePlatform();
  for (const char* text : {"plain", "caf\xC3\xA9", "\xC4\x81", "\xE2\x82\xAC", "a b'$#:"}) {
    SCOPED_TRACE(text);
    std::string name, back;
    // A refusal is accepted, but a conversion that succeeds must be exact: a near match, such as a
    // plain a for the second character, would fail the comparison below.
    if (!sys.NameFromUtf8(text, &name)) continue;  // no such name in this code page
    ASSERT_TRUE(sys.NameToUtf8(name, &back));
    EXPECT_EQ(back, text);
  }
  std::string name;
  // Plain ASCII must convert on every host; without this, a platform that refused every name would
  // pass the loop.
  EXPECT_TRUE(sys.NameFromUtf8("plain", &name));
  EXPECT_EQ(name, "plain");
  // Bytes that are no UTF-8: names as they are on POSIX, no text to convert on Windows.
  EXPECT_EQ(sys.NameFromUtf8("\xFF", &name), !sys.Rules().windows);
}

}  // namespace
}  // namespace zoknit
