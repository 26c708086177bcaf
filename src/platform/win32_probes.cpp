// The Win32 platform's probes: a write refused by the attributes or by the share modes of a
// handle open elsewhere; no limit of open files or of memory is known.
#include <windows.h>

#include <string>

#include "failure_code.h"
#include "platform/win32_platform.h"

namespace zoknit {

// By the attributes only: OpenWrite's CREATE_ALWAYS refuses a file that is read-only,
// hidden or system. The access lists (ACLs) are not read, so a file or folder that they
// forbid this user passes; the read-only attribute of a folder forbids no new entry.
std::uint32_t Win32Platform::WriteRefusal(const std::string& name) {
  if (HasNul(name)) return 0;
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return 0;
  }
  constexpr DWORD kRefused =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  if ((attributes & kRefused) != 0) return kAccessDenied;
  return HeldOpen(name) ? std::uint32_t{kSharingViolation} : 0;
}

// CreateFile handles have no per-process limit to speak of (the C runtime's descriptor
// table is not used), so no nesting depth runs out of them.
std::uint64_t Win32Platform::OpenFileLimit() { return 0; }

std::uint64_t Win32Platform::OpenFiles() { return 3; }

// A job object's memory limit is not asked: none is known.
std::uint64_t Win32Platform::MemoryLimit() { return 0; }

// True when an open of the existing file for writing is refused by the share modes of a
// handle already open on it (a redirection of this process's standard input or standard
// error, another program). Asked by an open that shares everything and changes nothing; a
// device is never opened.
bool Win32Platform::HeldOpen(const std::string& name) {
  if (IsDeviceName(name, rules_)) return false;
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
  return !forget_stdout_ || !IsStandardOutput(name);
}

// The file is the one that standard output goes to.
bool Win32Platform::IsStandardOutput(const std::string& name) {
  BY_HANDLE_FILE_INFORMATION out, file;
  if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out)) return false;
  IdentityHandle h(name);
  return h.valid() && GetFileInformationByHandle(h.get(), &file) &&
         out.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
         out.nFileIndexHigh == file.nFileIndexHigh && out.nFileIndexLow == file.nFileIndexLow;
}

}  // namespace zoknit
