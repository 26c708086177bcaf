// The platform on Win32 calls, its files and folders: kernel32 files, the search, listings
// and stamps, names in the ANSI code page, messages and the locale's comparison.
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/win32_file_id.h"
#include "platform/win32_platform.h"
#include "site/stamp.h"

namespace zoknit {

namespace {

constexpr DWORD kMessageBuffer = 256;

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

bool WideId(HANDLE h, const FileIdCalls& calls, FILE_ID_INFO* info) {
  return calls.by_handle_ex != nullptr && calls.by_handle_ex(h, FileIdInfo, info, sizeof *info);
}

// Text from one code page to another through UTF-16; false when the bytes are no text of
// the first, or the second has no exact form of a character: no best fit and no default
// character, which in a name would open another file. UTF-8 takes neither flag nor default,
// and writes any text.
bool Recode(std::string_view text, UINT from, UINT to, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(text.size());
  int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (wide <= 0) return false;
  std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), size, utf16.data(), wide);
  const bool plain = to == CP_UTF8 || (to == CP_ACP && GetACP() == CP_UTF8);
  const DWORD flags = plain ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* used = plain ? nullptr : &defaulted;
  int bytes = WideCharToMultiByte(to, flags, utf16.data(), wide, nullptr, 0, nullptr, used);
  if (bytes <= 0 || defaulted) return false;
  out->resize(static_cast<std::size_t>(bytes));
  WideCharToMultiByte(to, flags, utf16.data(), wide, out->data(), bytes, nullptr, used);
  return !defaulted;
}

// A final path as the ANSI calls take it: "\\?\" and "\\?\UNC\" taken off.
void DropLongPrefix(std::string* path) {
  if (path->compare(0, 8, "\\\\?\\UNC\\") == 0) {
    *path = "\\\\" + path->substr(8);
  } else if (path->compare(0, 4, "\\\\?\\") == 0) {
    path->erase(0, 4);
  }
}

}  // namespace

// The pattern as the ANSI calls would take it: the same conversion as theirs.
bool WideName(const std::string& name, std::wstring* wide) {
  int size = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  if (size <= 0) return false;
  wide->assign(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, &(*wide)[0], size) <= 0) return false;
  wide->resize(static_cast<std::size_t>(size - 1));
  return true;
}

// A found name in the ANSI code page. A character that has no exact form there becomes "?",
// which no Windows name holds, so that the name is refused rather than opened as another
// file's. A UTF-8 code page takes neither a default character nor the no-best-fit flag, and
// converts every character but a lone surrogate, which fails the conversion.
void NarrowName(const wchar_t* wide, std::string* name) {
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const char* fallback = utf8 ? nullptr : "?";
  int size = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, fallback, nullptr);
  if (size <= 0) {
    name->assign("?");
    return;
  }
  name->assign(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_ACP, flags, wide, -1, &(*name)[0], size, fallback, nullptr) <= 0) {
    name->assign("?");
    return;
  }
  name->resize(static_cast<std::size_t>(size - 1));
}

Win32Platform::Win32Platform() : rules_(kWindowsRules) {
  rules_.is_lead_byte = IsLeadByte;
  // The superscript digits that a device name may end in, as this code page writes them.
  const wchar_t superscripts[3] = {L'\u00B9', L'\u00B2', L'\u00B3'};
  for (int i = 0; i < 3; ++i) {
    NarrowName(std::wstring(1, superscripts[i]).c_str(), &superscripts_[i]);
    if (superscripts_[i] == "?") superscripts_[i].clear();
    rules_.superscripts[i] = superscripts_[i];
  }
  // Failures come back as codes; the system shows no dialog of its own. The two flags are
  // added to the mode the process inherited, which keeps every flag of its own.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

Handle Win32Platform::OpenRead(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? Fail() : FromHandle(h);
}

Handle Win32Platform::OpenWrite(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? Fail() : FromHandle(h);
}

// CREATE_NEW opens no name that exists, a link neither.
Handle Win32Platform::CreateNew(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) return FromHandle(h);
  DWORD error = GetLastError();
  return Fail(error == ERROR_FILE_EXISTS ? DWORD{kAlreadyExists} : error);
}

Handle Win32Platform::StdHandle(StdStream which) {
  HANDLE h = GetStdHandle(which == StdStream::kInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  return h == INVALID_HANDLE_VALUE ? Fail() : FromHandle(h);
}

FileType Win32Platform::GetFileType(Handle handle) {
  switch (::GetFileType(AsHandle(handle))) {
    case FILE_TYPE_UNKNOWN: Fail(); return FileType::kUnknown;
    case FILE_TYPE_CHAR: return FileType::kChar;
    case FILE_TYPE_PIPE: return FileType::kPipe;
    default: return FileType::kDisk;
  }
}

bool Win32Platform::Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) {
  DWORD n = 0;
  BOOL ok = ReadFile(AsHandle(handle), buffer, size, &n, nullptr);
  *count = n;
  return ok ? true : FailBool();
}

bool Win32Platform::Write(Handle handle, const char* data, std::uint32_t size,
                          std::uint32_t* count) {
  DWORD n = 0;
  BOOL ok = WriteFile(AsHandle(handle), data, size, &n, nullptr);
  *count = n;
  return ok ? true : FailBool();
}

bool Win32Platform::Close(Handle handle) {
  return CloseHandle(AsHandle(handle)) ? true : FailBool();
}

bool Win32Platform::DirExists(const std::string& name) {
  if (HasNul(name)) return false;
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows has no FIFO in its file system: a name is a file, a directory or nothing, or a
// device by its name alone, which is not asked further: an open or a status of COM1 may wait.
FileKind Win32Platform::GetFileKind(const std::string& name) {
  if (HasNul(name)) return FileKind::kNone;
  if (IsDeviceName(name, rules_)) return FileKind::kOther;
  DWORD attributes = GetFileAttributesA(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kNone;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
}

bool Win32Platform::MkDir(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
  return CreateDirectoryA(name.c_str(), nullptr) ? true : FailBool();
}

// A file that another process holds open is never replaced, not even one opened to share its
// deletion (a page the server is sending): MoveFileEx fails with Access denied (under Wine
// also with a sharing violation). Such a file may still be renamed, so it is moved aside, the
// new one renamed into its place and the old one deleted, which the system completes once its
// last handle closes. A second rename that fails moves the old file back: the name never stays
// without a file. Runs that rename their own files into one place at once refuse each other so
// too, for a moment: the last one's file stays. A file that refuses the replace for itself
// (read-only, a folder) stays as it is.
bool Win32Platform::Rename(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return Fail(kInvalidName) != kInvalidHandle;
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD refused = GetLastError();
  const DWORD attributes = GetFileAttributesA(to.c_str());
  const bool held = (refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION) &&
                    attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
  std::string aside;
  if (!held || !MoveAside(to, &aside)) return Fail(refused) != kInvalidHandle;
  if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    // The old file goes back, unless another took the name meanwhile (a run renaming its own
    // file into place), which leaves the old one nothing to keep. A third run may have moved
    // that one aside in turn, for a moment: asked again, a bounded number of times.
    for (int tries = 0; tries < 100; ++tries) {
      if (MoveFileExA(aside.c_str(), to.c_str(), 0)) break;
      if (GetFileAttributesA(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DeleteAside(aside);
        break;
      }
      Sleep(0);
    }
    return Fail(error) != kInvalidHandle;
  }
  DeleteAside(aside);
  return true;
}

// The file aside goes; its delete completes once its last reader closes. A delete refused for
// a moment (another run's look at the file) is tried again, a bounded number of times; one
// refused even so stays under its name aside, which a site's next build removes as a leftover
// of a stopped one.
void Win32Platform::DeleteAside(const std::string& aside) {
  for (int tries = 0; tries < 50 && !DeleteFileA(aside.c_str()); ++tries) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return;
    Sleep(1);
  }
}

// The name aside is one of this process's own in the file's folder, ".zoknit-PID-N.tmp": a dot
// file, which nothing publishes, of the form a site's build takes for a leftover. One taken
// gives the next.
bool Win32Platform::MoveAside(const std::string& name, std::string* aside) {
  static std::atomic<std::uint32_t> next{0};
  // The folder as the system reads the name: "/" separates too, a DBCS trail byte never.
  std::size_t folder_end = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(c) && i + 1 < name.size()) {
      ++i;
    } else if (c == '\\' || c == '/' || c == ':') {
      folder_end = i + 1;
    }
  }
  const std::string prefix =
      name.substr(0, folder_end) + ".zoknit-" + std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    *aside = prefix + std::to_string(next++) + ".tmp";
    if (MoveFileExA(name.c_str(), aside->c_str(), 0)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool Win32Platform::RemoveFile(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
  return DeleteFileA(name.c_str()) ? true : FailBool();
}

bool Win32Platform::RemoveFolder(const std::string& name) {
  if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
  return RemoveDirectoryA(name.c_str()) ? true : FailBool();
}

bool Win32Platform::ChangeDirectory(const std::string& folder) {
  if (HasNul(folder)) return Fail(kInvalidName) != kInvalidHandle;
  return SetCurrentDirectoryA(folder.c_str()) ? true : FailBool();
}

// A byte-range lock on the file's first byte: the system drops it with the handle or the
// process, and others may still open and read the file.
Handle Win32Platform::LockFile(const std::string& name, bool wait) {
  if (HasNul(name)) return Fail(kInvalidName);
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  OVERLAPPED at = {};
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(h, flags, 0, 1, 0, &at)) {
    DWORD error = GetLastError();
    CloseHandle(h);
    return Fail(error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING
                    ? DWORD{kSharingViolation} : error);
  }
  return FromHandle(h);
}

bool Win32Platform::SameFile(const std::string& a, const std::string& b) {
  if (HasNul(a) || HasNul(b)) return false;
  return SameFileById(a, b, SystemFileIdCalls());
}

bool Win32Platform::NameIdentity(const std::string& name, FileIdentity* id) {
  if (HasNul(name) || IsDeviceName(name, rules_)) return false;
  IdentityHandle h(name);
  return h.valid() && IdentityById(h.get(), SystemFileIdCalls(), id);
}

bool Win32Platform::HandleIdentity(Handle handle, FileIdentity* id) {
  return IdentityById(AsHandle(handle), SystemFileIdCalls(), id);
}

// Links on Windows are reparse points that the system follows itself; none is read here.
bool Win32Platform::LinkTarget(const std::string&, std::string*) { return false; }

bool Win32Platform::IsDescriptorLink(const std::string&) { return false; }

Handle Win32Platform::OpenDescriptorFile(const std::string& name) { return OpenWrite(name); }

// The name the system opens for `name`, against the name made whole: they differ where a
// link, a junction or a host's link lies on the way (in letter case or an 8.3 name too,
// which names the same file). "\\?\" and "\\?\UNC\" are taken off as the ANSI calls
// read names without them.
bool Win32Platform::FinalName(const std::string& name, std::string* file) {
  if (HasNul(name) || IsDeviceName(name, rules_)) return false;
  IdentityHandle h(name);
  if (!h.valid()) return false;
  constexpr DWORD kRoom = 1024;
  char final_name[kRoom];
  DWORD n = GetFinalPathNameByHandleA(h.get(), final_name, sizeof final_name,
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  char whole[kRoom];
  DWORD m = GetFullPathNameA(name.c_str(), sizeof whole, whole, nullptr);
  if (n == 0 || n >= sizeof final_name || m == 0 || m >= sizeof whole) return false;
  std::string reached(final_name, n);
  DropLongPrefix(&reached);
  if (EqualsIgnoringAsciiCase(reached, std::string_view(whole, m))) return false;
  *file = std::move(reached);
  return true;
}

// A symbolic link or a junction is told by its reparse tag, and what it leads to is asked by
// an open that follows it; other reparse points (placeholders of cloud files, deduplicated
// files) are the files or folders their attributes say.
bool Win32Platform::ListFolder(const std::string& name, std::vector<FolderEntry>* entries) {
  entries->clear();
  if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
  std::string folder = name;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' &&
      folder.back() != ':') {
    folder += '\\';
  }
  std::wstring wide_pattern;
  if (!WideName(folder + "*", &wide_pattern)) return FailBool();
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(wide_pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return FailBool();
  try {
    do {
      if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) {
        continue;
      }
      FolderEntry entry;
      NarrowName(data.cFileName, &entry.name);
      const DWORD attributes = data.dwFileAttributes;
      entry.is_link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                       data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
      if (entry.is_link) {
        entry.kind = KindReached(folder + entry.name);
      } else {
        entry.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
                                                                  : FileKind::kFile;
      }
      entries->push_back(std::move(entry));
    } while (FindNextFileW(h, &data));
    const DWORD error = GetLastError();
    ::FindClose(h);
    if (error != ERROR_NO_MORE_FILES) return Fail(error) != kInvalidHandle;
  } catch (...) {
    ::FindClose(h);  // out of memory
    throw;
  }
  return true;
}

// The final path of the file opened, links followed (see FinalPath). Where the system lacks
// the call, the full path name, which resolves "." and ".." but no link.
bool Win32Platform::RealPath(const std::string& name, std::string* path) {
  if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
  if (IsDeviceName(name, rules_)) return Fail(ERROR_FILE_NOT_FOUND) != kInvalidHandle;
  IdentityHandle h(name);
  if (!h.valid()) return FailBool();
  if (FinalPathCall() == nullptr) {
    DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
    if (size == 0) return FailBool();
    std::string full(size, '\0');
    DWORD n = GetFullPathNameA(name.c_str(), size, full.data(), nullptr);
    if (n == 0 || n >= size) return FailBool();
    full.resize(n);
    *path = std::move(full);
    return true;
  }
  return FinalPath(h.get(), path);
}

// The search runs on the wide calls, so that each name found is converted here, without the
// best fit that the ANSI calls apply ("pāge.htm" handed back as "page.htm", another file).
Handle Win32Platform::FindFirst(const std::string& pattern, std::string* name) {
  if (HasNul(pattern)) return Fail(kInvalidName);
  std::wstring wide_pattern;
  if (!WideName(pattern, &wide_pattern)) return Fail();
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(wide_pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return Fail();
  try {
    NarrowName(data.cFileName, name);
  } catch (...) {
    ::FindClose(h);  // out of memory: the caller never sees the search
    throw;
  }
  return FromHandle(h);
}

bool Win32Platform::FindNext(Handle search, std::string* name) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(AsHandle(search), &data)) return FailBool();
  NarrowName(data.cFileName, name);
  return true;
}

void Win32Platform::FindClose(Handle search) { ::FindClose(AsHandle(search)); }

std::size_t Win32Platform::SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) {
  char text[kMessageBuffer];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                           code, 0, text, kMessageBuffer, nullptr);
  if (n == 0 || n >= kMessageBuffer || n >= capacity) return 0;
  std::memcpy(buffer, text, n);
  return n;
}

bool Win32Platform::NamesEqual(std::string_view a, std::string_view b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                        static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The locale's sort key ignoring case: names that CompareStringA finds equal have equal keys.
std::optional<std::string> Win32Platform::NameKey(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const DWORD flags = LCMAP_SORTKEY | NORM_IGNORECASE;
  int size = LCMapStringA(LOCALE_USER_DEFAULT, flags, name.data(),
                          static_cast<int>(name.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::string key(static_cast<std::size_t>(size), '\0');
  if (LCMapStringA(LOCALE_USER_DEFAULT, flags, name.data(), static_cast<int>(name.size()),
                   &key[0], size) <= 0) {
    return std::nullopt;
  }
  return key;
}

bool Win32Platform::NameToUtf8(std::string_view name, std::string* text) {
  return Recode(name, CP_ACP, CP_UTF8, text);
}

bool Win32Platform::NameFromUtf8(std::string_view text, std::string* name) {
  return Recode(text, CP_UTF8, CP_ACP, name);
}

bool Win32Platform::RegularFileSize(Handle handle, std::uint64_t* size) {
  if (::GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return false;
  LARGE_INTEGER bytes;
  if (!GetFileSizeEx(AsHandle(handle), &bytes) || bytes.QuadPart < 0) return false;
  *size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

// The change time and the size from the file's basic and standard information; where the
// system has no GetFileInformationByHandleEx (before Vista) the change time stays 0. A device
// is no file to open: its kind alone.
bool Win32Platform::StampOf(const std::string& name, FileStamp* stamp) {
  *stamp = FileStamp();
  if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
  if (IsDeviceName(name, rules_)) {
    stamp->kind = FileKind::kOther;
    return true;
  }
  IdentityHandle h(name);
  if (!h.valid()) return FailBool();
  const FileIdCalls& calls = SystemFileIdCalls();
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  bool folder = false;
  if (calls.by_handle_ex != nullptr &&
      calls.by_handle_ex(h.get(), FileBasicInfo, &basic, sizeof basic) &&
      calls.by_handle_ex(h.get(), FileStandardInfo, &standard, sizeof standard)) {
    folder = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stamp->size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    stamp->mtime_ns = UnixNanoseconds(basic.LastWriteTime.QuadPart);
    stamp->ctime_ns = UnixNanoseconds(basic.ChangeTime.QuadPart);
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (!calls.by_handle(h.get(), &info)) return FailBool();
    folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    stamp->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp->mtime_ns = UnixNanoseconds(
        static_cast<LONGLONG>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                              info.ftLastWriteTime.dwLowDateTime));
  }
  stamp->kind = folder ? FileKind::kDirectory : FileKind::kFile;
  if (folder) stamp->size = 0;
  if (!IdentityById(h.get(), calls, &stamp->id)) stamp->id = FileIdentity();
  return true;
}

// A folder at a time, from its listing with file ids (GetFileInformationByHandleEx's folder
// classes): no open of each file. The ids are StampOf's: the 128-bit ones with FileIdInfo's
// volume serial where the folder's file system has them, else the 64-bit ones with the
// volume's 32-bit serial. A reparse point (a link) is stamped by StampOf, which follows it;
// so is every entry where the system has no such listing. The system updates a listing's
// entry of a file still open for writing only when it is closed.
bool Win32Platform::StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) {
  entries->clear();
  if (HasNul(folder)) return Fail(kInvalidName) != kInvalidHandle;
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') {
    prefix += '\\';
  }
  const FileIdCalls& calls = SystemFileIdCalls();
  bool listed = false;
  if (calls.by_handle_ex != nullptr) {
    HANDLE h = CreateFileA(folder.c_str(), FILE_LIST_DIRECTORY,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailBool();
    FILE_ID_INFO folder_id;
    BY_HANDLE_FILE_INFORMATION info;
    const bool wide = WideId(h, calls, &folder_id);
    if (wide) {
      listed = ReadListing<FILE_ID_EXTD_DIR_INFO>(h, FileIdExtdDirectoryInfo,
                                                  folder_id.VolumeSerialNumber, prefix, entries);
    }
    // The 64-bit listing gives StampOf's ids too where the wide volume serial is the 32-bit
    // one (Wine): an id of 64 bits then reads the same both ways.
    if (!listed && calls.by_handle(h, &info) &&
        (!wide || folder_id.VolumeSerialNumber == info.dwVolumeSerialNumber)) {
      entries->clear();
      listed = ReadListing<FILE_ID_BOTH_DIR_INFO>(h, FileIdBothDirectoryInfo,
                                                  info.dwVolumeSerialNumber, prefix, entries);
    }
    CloseHandle(h);
  }
  if (listed) return true;
  std::vector<FolderEntry> names;
  if (!ListFolder(folder, &names)) return false;
  entries->clear();
  for (const FolderEntry& entry : names) {
    NamedStamp& named = entries->emplace_back();
    named.name = entry.name;
    StampOf(prefix + entry.name, &named.stamp);
  }
  return true;
}

bool Win32Platform::HandlePath(Handle handle, std::string* path) {
  return FinalPath(AsHandle(handle), path);
}

// Shared for writing and deleting too, so that a build may rename a new page over the one
// being sent. Folders open with backup semantics, to learn their real path.
Handle Win32Platform::OpenShared(const std::string& name, SharedFile* file) {
  *file = SharedFile{};
  if (HasNul(name) || IsDeviceName(name, rules_)) return kInvalidHandle;
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    CloseHandle(h);
    return kInvalidHandle;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  file->kind = folder                                  ? FileKind::kDirectory
               : ::GetFileType(h) == FILE_TYPE_DISK ? FileKind::kFile
                                                      : FileKind::kOther;
  file->size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // FILETIME counts 100 ns from 1601.
  const std::int64_t ticks = static_cast<std::int64_t>(
      (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  file->modified_ns = (ticks - 116444736000000000LL) * 100;
  std::string real(MAX_PATH, '\0');
  DWORD n = GetFinalPathNameByHandleA(h, &real[0], static_cast<DWORD>(real.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= real.size()) {
    real.assign(n + 1, '\0');
    n = GetFinalPathNameByHandleA(h, &real[0], static_cast<DWORD>(real.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (n > 0 && n < real.size()) {
    real.resize(n);
    DropLongPrefix(&real);
    file->real_path = std::move(real);
  }
  if (file->kind != FileKind::kFile) {
    CloseHandle(h);
    return kInvalidHandle;
  }
  return FromHandle(h);
}

// The offset goes with each read, so that no position is shared; the end is no failure.
bool Win32Platform::ReadShared(Handle handle, std::uint64_t offset, char* buffer,
                               std::uint32_t size, std::uint32_t* count) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  BOOL ok = ReadFile(AsHandle(handle), buffer, size, &n, &at);
  if (!ok && GetLastError() == ERROR_HANDLE_EOF) ok = TRUE;
  *count = ok ? n : 0;
  return ok != 0;
}

void Win32Platform::CloseShared(Handle handle) { CloseHandle(AsHandle(handle)); }

// What a link leads to, by an open that follows it: kNone when it leads nowhere.
FileKind Win32Platform::KindReached(const std::string& name) {
  IdentityHandle h(name);
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) return FileKind::kNone;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
                                                                 : FileKind::kFile;
}

Handle Win32Platform::Fail(DWORD code) {
  last_error_ = code;
  return kInvalidHandle;
}

Handle Win32Platform::Fail() { return Fail(GetLastError()); }

bool Win32Platform::FailBool() {
  Fail();
  return false;
}

// FILETIME counts 100 ns from 1601; a stamp counts nanoseconds from 1970.
std::int64_t Win32Platform::UnixNanoseconds(LONGLONG filetime) {
  constexpr LONGLONG kFrom1601To1970 = 116444736000000000LL;
  return static_cast<std::int64_t>(filetime - kFrom1601To1970) * 100;
}

// The entries of an open folder's listing of class `kind`, whose records are `Info`; false
// when the system or the file system has no such listing.
template <typename Info>
bool Win32Platform::ReadListing(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, std::uint64_t volume,
                                const std::string& prefix, std::vector<NamedStamp>* entries) {
  constexpr std::size_t kListingBytes = 64 * 1024;
  std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[kListingBytes / 8]);  // aligned
  std::wstring wide;
  for (;;) {
    if (!SystemFileIdCalls().by_handle_ex(h, kind, buffer.get(), kListingBytes)) {
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    const char* at = reinterpret_cast<const char*>(buffer.get());
    for (;;) {
      const Info& entry = *reinterpret_cast<const Info*>(at);
      wide.assign(entry.FileName, entry.FileNameLength / sizeof(WCHAR));
      if (wide != L"." && wide != L"..") {
        NamedStamp& named = entries->emplace_back();
        NarrowName(wide.c_str(), &named.name);
        if ((entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          StampOf(prefix + named.name, &named.stamp);
        } else {
          const bool folder = (entry.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
          named.stamp.kind = folder ? FileKind::kDirectory : FileKind::kFile;
          named.stamp.size = folder ? 0 : static_cast<std::uint64_t>(entry.EndOfFile.QuadPart);
          named.stamp.mtime_ns = UnixNanoseconds(entry.LastWriteTime.QuadPart);
          named.stamp.ctime_ns = UnixNanoseconds(entry.ChangeTime.QuadPart);
          named.stamp.id = ListedId(volume, entry.FileId);
        }
      }
      if (entry.NextEntryOffset == 0) break;
      at += entry.NextEntryOffset;
    }
  }
}

FileIdentity Win32Platform::ListedId(std::uint64_t volume, const FILE_ID_128& id) {
  std::uint64_t parts[2];
  static_assert(sizeof parts == sizeof id, "the identifier is 128 bits");
  std::memcpy(parts, &id, sizeof parts);
  return FileIdentity{volume, parts[1], parts[0]};
}

FileIdentity Win32Platform::ListedId(std::uint64_t volume, const LARGE_INTEGER& index) {
  return FileIdentity{volume, 0, static_cast<std::uint64_t>(index.QuadPart)};
}

// GetFinalPathNameByHandleW, looked up, as the program still starts before Vista; null there.
Win32Platform::FinalPathName Win32Platform::FinalPathCall() {
  static const auto call = reinterpret_cast<FinalPathName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW")));
  return call;
}

// The path of an open file as the system resolves it, links and mounts followed, in its DOS
// form and the code page's bytes: "\\?\C:\x" => "C:\x", "\\?\UNC\host\share" =>
// "\\host\share".
bool Win32Platform::FinalPath(HANDLE h, std::string* path) {
  const FinalPathName call = FinalPathCall();
  if (call == nullptr) return Fail(ERROR_CALL_NOT_IMPLEMENTED) != kInvalidHandle;
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = call(h, wide.data(), static_cast<DWORD>(wide.size()), 0);
    if (n == 0) return FailBool();
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    wide.resize(n);  // the size needed, with the NUL
  }
  if (wide.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    wide.replace(0, 8, L"\\\\");
  } else if (wide.compare(0, 4, L"\\\\?\\") == 0) {
    wide.erase(0, 4);
  }
  NarrowName(wide.c_str(), path);
  return true;
}

const FileIdCalls& SystemFileIdCalls() {
  // Looked up, not linked: the program still starts where kernel32 lacks the call.
  static const FileIdCalls calls = {
      reinterpret_cast<decltype(FileIdCalls::by_handle_ex)>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx"))),
      GetFileInformationByHandle,
  };
  return calls;
}

bool IdentityById(HANDLE h, const FileIdCalls& calls, FileIdentity* id) {
  FILE_ID_INFO wide;
  if (WideId(h, calls, &wide)) {
    std::uint64_t parts[2];
    static_assert(sizeof parts == sizeof wide.FileId, "the identifier is 128 bits");
    std::memcpy(parts, &wide.FileId, sizeof parts);
    *id = FileIdentity{wide.VolumeSerialNumber, parts[1], parts[0]};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!calls.by_handle(h, &info)) return false;
  *id = FileIdentity{info.dwVolumeSerialNumber, 0,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  return true;
}

bool SameFileById(const std::string& a, const std::string& b, const FileIdCalls& calls) {
  IdentityHandle ha(a);
  if (!ha.valid()) return false;
  IdentityHandle hb(b);
  if (!hb.valid()) return false;
  FILE_ID_INFO wa, wb;
  if (WideId(ha.get(), calls, &wa) && WideId(hb.get(), calls, &wb)) {
    return wa.VolumeSerialNumber == wb.VolumeSerialNumber &&
           std::memcmp(&wa.FileId, &wb.FileId, sizeof wa.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION ia, ib;
  return calls.by_handle(ha.get(), &ia) && calls.by_handle(hb.get(), &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

Platform& NativePlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace zoknit
