// The identity of a file on Windows, for the same-file guard: the volume serial number and the
// 128-bit file identifier where the system and the file system give one, else the 64-bit file
// index, which is not unique on every file system (ReFS).
#ifndef ZOKNIT_PLATFORM_WIN32_FILE_ID_H_
#define ZOKNIT_PLATFORM_WIN32_FILE_ID_H_

#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace zoknit {

/// The calls that tell a file's identity.
struct FileIdCalls {
  /// GetFileInformationByHandleEx; null where the system has none (before Vista).
  BOOL(WINAPI* by_handle_ex)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
  /// GetFileInformationByHandle.
  BOOL(WINAPI* by_handle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);
};

/// The system's calls, GetFileInformationByHandleEx looked up in kernel32 at run time.
const FileIdCalls& SystemFileIdCalls();

/// The identity of an open file or directory: the 128-bit identifier where the file system
/// gives one (FileIdInfo), else the 64-bit index; false when neither can be had.
bool IdentityById(HANDLE h, const FileIdCalls& calls, FileIdentity* id);
/// True when both names exist and are the same file: the same volume and 128-bit identifier
/// when both files have one (FileIdInfo), else the same volume and 64-bit index.
bool SameFileById(const std::string& a, const std::string& b, const FileIdCalls& calls);

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_WIN32_FILE_ID_H_
