// The state file: its round trip, every damage read as a torn or foreign file and never as a
// state, its size a page, and its write beside the file and renamed into place.
#include <gtest/gtest.h>

#include <string>

#include "failure_code.h"
#include "fake_platform.h"
#include "site/site_files.h"
#include "site/state.h"

namespace zoknit {
namespace {

FileStamp Stamp(std::uint64_t size, std::int64_t mtime, std::uint64_t inode) {
  FileStamp stamp;
  stamp.kind = FileKind::kFile;
  stamp.size = size;
  stamp.mtime_ns = mtime;
  stamp.ctime_ns = mtime + 7;
  stamp.id = FileIdentity{2049, 0, inode};
  return stamp;
}

// A small site: two pages sharing an include, a name that was not found, an asset.
SiteState SmallState() {
  SiteState state;
  state.version = "0.1.0";
  state.settings = "line-ends=any";
  state.output = "/srv/out/";
  std::uint32_t index = state.Intern("./index.html");
  std::uint32_t news = state.Intern("./news/index.html");
  std::uint32_t head = state.Intern("inc/head.inc");
  std::uint32_t gone = state.Intern("inc/gone.inc");
  std::uint32_t logo = state.Intern("img/logo.png");
  state.files[index].stamp = Stamp(120, 1700000000123456789, 11);
  state.files[news].stamp = Stamp(80, -5, 12);  // a date before 1970
  state.files[head].stamp = Stamp(30, 1700000000000000001, 13);
  state.files[logo].stamp = Stamp(4096, 1600000000000000000, 14);
  state.files[index].scanned = true;
  state.files[index].includes = {head, gone};
  state.pages.push_back(StatePage{index, kPagePredicted, {index, head}, {gone}, Stamp(150, 9, 21)});
  state.pages.push_back(StatePage{news, kPageFailed | kPageRacy, {news, head}, {}, FileStamp()});
  state.assets.push_back(StateAsset{logo, Stamp(4096, 10, 22)});
  return state;
}

void ExpectEqualStates(const SiteState& a, const SiteState& b) {
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a.settings, b.settings);
  EXPECT_EQ(a.output, b.output);
  ASSERT_EQ(a.files.size(), b.files.size());
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    EXPECT_EQ(a.files[i].name, b.files[i].name);
    EXPECT_TRUE(a.files[i].stamp == b.files[i].stamp) << a.files[i].name;
    EXPECT_EQ(a.files[i].scanned, b.files[i].scanned);
    EXPECT_EQ(a.files[i].includes, b.files[i].includes);
  }
  ASSERT_EQ(a.pages.size(), b.pages.size());
  for (std::size_t i = 0; i < a.pages.size(); ++i) {
    EXPECT_EQ(a.pages[i].source, b.pages[i].source);
    EXPECT_EQ(a.pages[i].flags, b.pages[i].flags);
    EXPECT_EQ(a.pages[i].opened, b.pages[i].opened);
    EXPECT_EQ(a.pages[i].missing, b.pages[i].missing);
    EXPECT_TRUE(a.pages[i].output == b.pages[i].output);
  }
  ASSERT_EQ(a.assets.size(), b.assets.size());
  for (std::size_t i = 0; i < a.assets.size(); ++i) {
    EXPECT_EQ(a.assets[i].source, b.assets[i].source);
    EXPECT_TRUE(a.assets[i].output == b.assets[i].output);
  }
}

TEST(StateTest, RoundTrip) {
  SiteState state = SmallState();
  SiteState read;
  ASSERT_EQ(DecodeState(EncodeState(state), &read), StateLoad::kLoaded);
  ExpectEqualStates(state, read);
  EXPECT_EQ(read.Find("inc/head.inc"), 2);
  EXPECT_EQ(read.Find("inc/other.inc"), -1);
}

// The table of names as it grows: each name has one id, found again; a name twice after
// the table was filled another way fails its index.
TEST(StateTest, NamesFoundByTheirIds) {
  SiteState state;
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(state.Intern("f/p-" + std::to_string(i) + ".htm"), static_cast<std::uint32_t>(i));
  }
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "f/p-" + std::to_string(i) + ".htm";
    EXPECT_EQ(state.Find(name), i);
    EXPECT_EQ(state.Intern(name), static_cast<std::uint32_t>(i));
  }
  EXPECT_EQ(state.Find("f/p-5000.htm"), -1);
  EXPECT_EQ(state.Find(""), -1);
  EXPECT_EQ(state.files.size(), 5000u);
  state.files.push_back(StateFile{"f/p-7.htm", FileStamp(), false, {}});
  EXPECT_FALSE(state.Reindex());
  state.files.pop_back();
  EXPECT_TRUE(state.Reindex());
  EXPECT_EQ(state.Find("f/p-4999.htm"), 4999);
}

// A build leaves the state file alone when the new state is the one read: SameState says so
// exactly when the bytes written would be the same.
TEST(StateTest, SameWhenWrittenTheSame) {
  const SiteState small = SmallState();
  struct Case {
    const char* what;
    void (*change)(SiteState*);
    bool pages_only = false;  // SameStateButPages sees no change
  } cases[] = {
      {"nothing", [](SiteState*) {}},
      {"the version", [](SiteState* s) { s->version = "0.1.1"; }},
      {"the settings", [](SiteState* s) { s->settings += "\noutput=x"; }},
      {"the output", [](SiteState* s) { s->output = "/srv/out2/"; }},
      {"a name", [](SiteState* s) { s->files[2].name = "inc/Head.inc"; }},
      {"a stamp's ctime", [](SiteState* s) { s->files[2].stamp.ctime_ns++; }},
      {"a stamp's file id", [](SiteState* s) { s->files[0].stamp.id.low++; }},
      {"scanned", [](SiteState* s) { s->files[1].scanned = true; }},
      {"an include", [](SiteState* s) { s->files[0].includes.pop_back(); }},
      {"includes of a file not scanned", [](SiteState* s) { s->files[1].includes = {2}; }},
      {"a file more", [](SiteState* s) { s->Intern("inc/new.inc"); }},
      {"a page's flags", [](SiteState* s) { s->pages[0].flags = 0; }, true},
      {"a page's opened", [](SiteState* s) { s->pages[0].opened.push_back(3); }, true},
      {"a page's missing", [](SiteState* s) { s->pages[1].missing.push_back(3); }, true},
      {"a page's output", [](SiteState* s) { s->pages[1].output.kind = FileKind::kFile; }, true},
      {"a page fewer", [](SiteState* s) { s->pages.pop_back(); }, true},
      {"an asset's source", [](SiteState* s) { s->assets[0].source = 3; }},
      {"an asset's output", [](SiteState* s) { s->assets[0].output.size++; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteState changed = SmallState();
    c.change(&changed);
    EXPECT_EQ(SameState(small, changed), EncodeState(small) == EncodeState(changed));
    EXPECT_EQ(SameState(changed, small), SameState(small, changed));
    EXPECT_EQ(SameStateButPages(small, changed), SameState(small, changed) || c.pages_only);
  }
}

// Every cut and every changed byte is a torn file; nothing of it is taken.
TEST(StateTest, EveryDamageIsCorrupt) {
  const std::string bytes = EncodeState(SmallState());
  SiteState read;
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE("cut at " + std::to_string(size));
    EXPECT_EQ(DecodeState(bytes.substr(0, size), &read), StateLoad::kCorrupt);
    EXPECT_TRUE(read.files.empty() && read.pages.empty());
  }
  EXPECT_EQ(DecodeState(bytes + "x", &read), StateLoad::kCorrupt);
  // The signature (0-17) and the version (18-21) aside, which make a foreign file.
  for (std::size_t at = 22; at < bytes.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_EQ(DecodeState(damaged, &read), StateLoad::kCorrupt);
  }
}

TEST(StateTest, ForeignFiles) {
  std::string bytes = EncodeState(SmallState());
  std::string other_version = bytes;
  other_version[18] = static_cast<char>(other_version[18] + 1);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"another program's", "# ninjadeps\n\x04\0\0\0"},
      {"text", "<!DOCTYPE html>\n<title>x</title>\n"},
      {"another version", other_version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SiteState read;
    EXPECT_EQ(DecodeState(c.bytes, &read), StateLoad::kForeign);
  }
}

// The table of files is shared: a thousand pages that name the same includes cost little
// more than their own names and stamps.
TEST(StateTest, SmallAPage) {
  SiteState state;
  std::uint32_t head = state.Intern("inc/head.inc");
  std::uint32_t foot = state.Intern("inc/foot.inc");
  constexpr int kPages = 1000;
  for (int i = 0; i < kPages; ++i) {
    std::uint32_t page = state.Intern("./articles/2026/article-" + std::to_string(i) + ".html");
    state.files[page].stamp = Stamp(3000 + i, 1767225600123456789 + i, 100000 + i);
    state.files[page].scanned = true;
    state.files[page].includes = {head, foot};
    state.pages.push_back(
        StatePage{page, 0, {page, head, foot}, {}, Stamp(5000 + i, 1767225700123456789, 2000 + i)});
  }
  EXPECT_LE(EncodeState(state).size(), 200u * kPages);
}

TEST(StateTest, SavedBesideAndRenamed) {
  FakePlatform fake;
  ScopedPlatform use(&fake);
  fake.AddDir(".zoknit");
  fake.AddFile(".zoknit/state", "old");
  std::uint32_t code = 0;
  ASSERT_TRUE(SaveState(".zoknit/state", SmallState(), &code));
  SiteState read;
  ASSERT_EQ(LoadState(".zoknit/state", &read), StateLoad::kLoaded);
  ExpectEqualStates(SmallState(), read);
  EXPECT_EQ(fake.FileNames(), (std::vector<std::string>{".zoknit/state"}));
  EXPECT_EQ(fake.OpenHandles(), 0);

  // A failed write leaves the old state whole and nothing beside it.
  fake.FailOn(FakePlatform::kWrite, fake.Calls(FakePlatform::kWrite) + 1, kDiskFull);
  SiteState other = SmallState();
  other.version = "9";
  EXPECT_FALSE(SaveState(".zoknit/state", other, &code));
  EXPECT_EQ(code, kDiskFull);
  ASSERT_EQ(LoadState(".zoknit/state", &read), StateLoad::kLoaded);
  EXPECT_EQ(read.version, "0.1.0");
  EXPECT_EQ(fake.FileNames(), (std::vector<std::string>{".zoknit/state"}));
  EXPECT_EQ(fake.OpenHandles(), 0);

  EXPECT_EQ(LoadState(".zoknit/none", &read), StateLoad::kMissing);
}

}  // namespace
}  // namespace zoknit
