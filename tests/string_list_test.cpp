#include "string_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fake_platform.h"

namespace zoknit {
namespace {

TEST(StringListTest, AddGetClearKeepEveryByte) {
  TStringList list;
  const std::string nul("a\0b", 3);
  list.Add("");
  list.Add(nul);
  list.Add(std::string(1000, 'x'));
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list.Get(0), "");
  EXPECT_EQ(list.Get(1), nul);
  EXPECT_EQ(list.Get(2), std::string(1000, 'x'));
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  list.Add("again");
  EXPECT_EQ(list.Get(0), "again");
}

// An entry built up piecewise and cut, as the expander cuts a line at its directive; the
// text of the list is every entry with its CR LF.
TEST(StringListTest, PendingEntryAndText) {
  TStringList list;
  list.Add("one");
  list.Append("ab", 2);
  list.Append(std::string(300, 'c').data(), 300);
  EXPECT_EQ(list.Pending(), "ab" + std::string(300, 'c'));
  list.EndPending(3);
  list.Append("", 0);
  list.EndPending(0);
  list.Add("");
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(list.Get(1), "abc");
  EXPECT_EQ(list.Get(2), "");
  EXPECT_EQ(list.Text(), "one\r\nabc\r\n\r\n\r\n");
  EXPECT_EQ(list.Pending(), "");
  list.Append("left over", 9);
  list.Clear();
  EXPECT_EQ(list.Text(), "");
  EXPECT_EQ(list.Pending(), "");
}

// A platform whose names have no key for some names, so the index must fall back for them.
class PartlyKeyedPlatform : public FakePlatform {
 public:
  std::optional<std::string> NameKey(std::string_view name) override {
    if (!name.empty() && name[0] == 'k') return std::nullopt;
    return FakePlatform::NameKey(name);
  }
};

// The index answers exactly what the linear search of the first equal name answers.
TEST(StringListTest, IndexedFindMatchesTheLinearSearch) {
  PartlyKeyedPlatform fake;
  ScopedPlatform guard(&fake);
  std::mt19937 random(7);
  const char alphabet[] = "abkK.";
  auto name = [&] {
    std::string s(1 + random() % 4, 'a');
    for (char& c : s) c = alphabet[random() % 5];
    return s;
  };
  TStringList indexed(/*indexed=*/true), plain;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) {
      std::string probe = name();
      ASSERT_EQ(indexed.Find(probe), plain.Find(probe)) << probe;
      std::string added = name();
      indexed.Add(added);  // duplicates too: the first one must be found
      plain.Add(added);
    }
    indexed.Clear();
    plain.Clear();
    EXPECT_EQ(indexed.Find("a"), -1);
  }
}

}  // namespace
}  // namespace zoknit
