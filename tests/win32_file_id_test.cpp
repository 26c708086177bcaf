// The Windows same-file guard's identity: the 128-bit identifier when the system gives one,
// the 64-bit index when it does not, shown through stand-ins for the two calls.
#include "platform/win32_file_id.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "temp_dir.h"

namespace zoknit {
namespace {

// What the stand-ins report: each file's real 64-bit index, or one value for every file.
struct StandIns {
  bool ex_fails = false;
  bool ex_same = false;
  bool index_same = false;
  int ex_calls = 0;
  int index_calls = 0;
};
StandIns stand_ins;

DWORD RealIndex(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) ? info.nFileIndexLow : 0;
}

BOOL WINAPI StandInByHandleEx(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD size) {
  ++stand_ins.ex_calls;
  if (stand_ins.ex_fails || kind != FileIdInfo || size < sizeof(FILE_ID_INFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // as before Windows 8, which has no FileIdInfo
    return FALSE;
  }
  auto* info = static_cast<FILE_ID_INFO*>(out);
  std::memset(info, 0, sizeof *info);
  info->VolumeSerialNumber = 0x1234567890ull;
  DWORD id = stand_ins.ex_same ? 1 : RealIndex(h);
  std::memcpy(info->FileId.Identifier + 8, &id, sizeof id);  // beyond the 64-bit index
  return TRUE;
}

BOOL WINAPI StandInByHandle(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info) {
  ++stand_ins.index_calls;
  std::memset(info, 0, sizeof *info);
  info->dwVolumeSerialNumber = 0x90;
  info->nFileIndexLow = stand_ins.index_same ? 1 : RealIndex(h);
  return TRUE;
}

class FileIdTest : public ::testing::Test {
 protected:
  FileIdTest() {
    stand_ins = StandIns();
    a_ = dir_.Write("a.htm", "a");
    b_ = dir_.Write("b.htm", "b");
  }
  TempDir dir_;
  std::string a_, b_;
};

// The system's own calls, and the index alone where the newer call is missing: the same file
// under other names is found, another file is not.
TEST_F(FileIdTest, SystemCallsAndTheIndexAlone) {
  const std::string link = dir_.Path("link.htm");
  ASSERT_TRUE(CreateHardLinkA(link.c_str(), a_.c_str(), nullptr));
  const std::string other_name = dir_.Path(".\\a.htm");
  const FileIdCalls index_only = {nullptr, SystemFileIdCalls().by_handle};
  for (const FileIdCalls* calls : {&SystemFileIdCalls(), &index_only}) {
    SCOPED_TRACE(calls == &index_only ? "index only" : "system");
    EXPECT_TRUE(SameFileById(a_, other_name, *calls));
    EXPECT_TRUE(SameFileById(a_, link, *calls));
    EXPECT_FALSE(SameFileById(a_, b_, *calls));
    EXPECT_FALSE(SameFileById(a_, dir_.Path("missing.htm"), *calls));
  }
}

// Where the 128-bit identifier is there it decides: two files that share a 64-bit index, as
// on ReFS, are two files.
TEST_F(FileIdTest, WideIdentifierDecidesWhereThereIsOne) {
  const FileIdCalls calls = {StandInByHandleEx, StandInByHandle};
  stand_ins.index_same = true;
  EXPECT_FALSE(SameFileById(a_, b_, calls));
  stand_ins.ex_same = true;
  stand_ins.index_same = false;
  EXPECT_TRUE(SameFileById(a_, b_, calls));
  EXPECT_EQ(stand_ins.ex_calls, 4);
  EXPECT_EQ(stand_ins.index_calls, 0);
}

// Where the newer call is missing or refuses FileIdInfo, the 64-bit index decides.
TEST_F(FileIdTest, IndexWhereTheWideIdentifierIsMissing) {
  const FileIdCalls refusing = {StandInByHandleEx, StandInByHandle};
  const FileIdCalls missing = {nullptr, StandInByHandle};
  for (const FileIdCalls* calls : {&refusing, &missing}) {
    SCOPED_TRACE(calls == &missing ? "missing" : "refusing");
    stand_ins = StandIns();
    stand_ins.ex_fails = true;
    stand_ins.ex_same = true;
    EXPECT_FALSE(SameFileById(a_, b_, *calls));
    stand_ins.index_same = true;
    EXPECT_TRUE(SameFileById(a_, b_, *calls));
    EXPECT_EQ(stand_ins.index_calls, 4);
  }
}

}  // namespace
}  // namespace zoknit
