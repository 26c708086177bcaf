// The pages' directives read on threads ahead of the walk through them: each file's include
// names as one reading of it alone gives them, with the site's line ends, taken in any order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "site/scan_ahead.h"
#include "temp_dir.h"

namespace zoknit {
namespace {

using Names = std::vector<std::string>;

// LF-only lines are one line for zoknit's own model: only the first directive counts there.
TEST(ScanAheadTest, LineEndsAsTheBuildReads) {
  TempDir dir;
  const std::string page =
      dir.Write("p.htm", "<!--#include file=\"a.inc\"-->\n<!--#include file=\"b.inc\"-->\r\n");
  ReadAsBuilt any(Sys(), LineEnds::kAny), crlf(Sys(), LineEnds::kCrlf);
  EXPECT_EQ(DirectiveNames(any, page), (Names{"a.inc", "b.inc"}));
  EXPECT_EQ(DirectiveNames(crlf, page), (Names{"a.inc"}));
  EXPECT_EQ(DirectiveNames(any, dir.Path("gone.htm")), Names{});
}

// Windows of 70 names, two threads each, taken out of order across their edges.
TEST(ScanAheadTest, EachFileOnceInAnyOrder) {
  TempDir dir;
  Names names;
  for (int i = 0; i < 150; ++i) {
    std::string text = "<p>" + std::to_string(i) + "\n";
    for (int k = 0; k <= i % 3; ++k)
      text += "<!--#include file=\"inc/" + std::to_string(i) + "-" + std::to_string(k) + "\"-->\n";
    // Every 7th name has no file: no names.
    std::string name = "p" + std::to_string(i) + ".htm";
    names.push_back(i % 7 == 6 ? dir.Path(name) : dir.Write(name, text));
  }
  for (LineEnds line_ends : {LineEnds::kAny, LineEnds::kCrlf}) {
    SCOPED_TRACE(line_ends == LineEnds::kAny ? "any" : "crlf");
    ScanAhead ahead(names, line_ends, 4, 70);
    ReadAsBuilt alone(Sys(), line_ends);
    std::vector<std::size_t> order = {5, 3, 69, 70, 0, 149, 4};
    for (std::size_t i = 0; i < names.size(); ++i) order.push_back(i);
    std::vector<bool> done(names.size(), false);
    for (std::size_t i : order) {
      SCOPED_TRACE(names[i]);
      std::optional<Names> got = ahead.Take(names[i]);
      if (done[i]) {
        EXPECT_FALSE(got.has_value());
        continue;
      }
      done[i] = true;
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, DirectiveNames(alone, names[i]));
    }
    EXPECT_FALSE(ahead.Take(dir.Path("other.htm")).has_value());
  }
}

}  // namespace
}  // namespace zoknit
