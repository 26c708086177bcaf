// The platform on Win32 calls: kernel32 files, search, messages, the locale's comparison and
// the folder watch (ReadDirectoryChangesW).
#include <windows.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/probes.h"
#include "platform/win32_file_id.h"
#include "site/stamp.h"

namespace zoknit {

namespace {

constexpr DWORD kMessageBuffer = 256;
// Room for an environment value at first; a longer one gets the room it needs.
constexpr DWORD kEnvironmentBuffer = 64;

bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

HANDLE AsHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle FromHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

// A file or directory opened only to ask for its identity; closed when it goes.
class IdentityHandle {
 public:
  explicit IdentityHandle(const std::string& name)
      : handle_(CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~IdentityHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  IdentityHandle(const IdentityHandle&) = delete;
  IdentityHandle& operator=(const IdentityHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

bool WideId(HANDLE h, const FileIdCalls& calls, FILE_ID_INFO* info) {
  return calls.by_handle_ex != nullptr && calls.by_handle_ex(h, FileIdInfo, info, sizeof *info);
}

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

// One folder watched by ReadDirectoryChangesW, with its read always outstanding: the system
// keeps what changes between two reads in its own buffer for the handle.
struct WatchedFolder {
  std::string name;                   // what the names it reports begin with
  std::wstring path;                  // the folder's whole path
  std::vector<std::wstring> guarded;  // a parent's watch: the names whose removal is a loss
  bool tree = false;                  // a tree's root, watched whole; else a parent, for its guards
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer;  // DWORD-aligned, as the call asks
};

struct Watch {
  HANDLE wake = nullptr;  // manual reset: once set, every wait sees it
  WatchFolders folders;
  std::vector<std::unique_ptr<WatchedFolder>> watched;
  bool takes_interrupts = false;
};

// The bytes of changes a folder's watch holds between two reads; more are dropped and
// reported as an overflow. 64 KiB is the most a watch over the network may take.
constexpr DWORD kWatchBuffer = 64 * 1024;
constexpr DWORD kTreeChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                               FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                               FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                               FILE_NOTIFY_CHANGE_SECURITY;

// The wake event of the watch that Ctrl-C wakes; nullptr when none.
std::atomic<HANDLE> interrupt_event{nullptr};

BOOL WINAPI WakeOnInterrupt(DWORD kind) {
  HANDLE wake = interrupt_event.load();
  if (wake == nullptr) return FALSE;
  if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT) return FALSE;
  SetEvent(wake);
  return TRUE;
}

bool Issue(WatchedFolder* watched) {
  ResetEvent(watched->done);
  watched->overlapped = OVERLAPPED{};
  watched->overlapped.hEvent = watched->done;
  return ReadDirectoryChangesW(watched->folder, watched->buffer.data(),
                               static_cast<DWORD>(watched->buffer.size() * sizeof(DWORD)),
                               watched->tree ? TRUE : FALSE,
                               watched->tree ? kTreeChanges : FILE_NOTIFY_CHANGE_DIR_NAME, nullptr,
                               &watched->overlapped, nullptr) != 0;
}

// Cancels the outstanding read and waits for it to end before the buffer goes.
void CloseWatched(WatchedFolder* watched) {
  if (watched->folder != INVALID_HANDLE_VALUE) {
    CancelIo(watched->folder);
    DWORD bytes;
    GetOverlappedResult(watched->folder, &watched->overlapped, &bytes, TRUE);
    CloseHandle(watched->folder);
    watched->folder = INVALID_HANDLE_VALUE;
  }
  if (watched->done != nullptr) CloseHandle(watched->done);
  watched->done = nullptr;
}

// The whole wide path of a name, without a separator at its end (but a drive's root's).
bool FullWidePath(const std::string& name, std::wstring* path) {
  std::wstring wide;
  if (!WideName(name, &wide)) return false;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  path->assign(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, &(*path)[0], nullptr);
  if (size == 0) return false;
  path->resize(size);
  while (path->size() > 3 && (path->back() == L'\\' || path->back() == L'/')) path->pop_back();
  return true;
}

// A final path as the ANSI calls take it: "\\?\" and "\\?\UNC\" taken off.
void DropLongPrefix(std::string* path) {
  if (path->compare(0, 8, "\\\\?\\UNC\\") == 0) {
    *path = "\\\\" + path->substr(8);
  } else if (path->compare(0, 4, "\\\\?\\") == 0) {
    path->erase(0, 4);
  }
}

class Win32Platform : public Platform, public HostProbes {
 public:
  Win32Platform() : rules_(kWindowsRules) {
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

  Handle OpenRead(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? Fail() : FromHandle(h);
  }

  Handle OpenWrite(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? Fail() : FromHandle(h);
  }

  // CREATE_NEW opens no name that exists, a link neither.
  Handle CreateNew(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return FromHandle(h);
    DWORD error = GetLastError();
    return Fail(error == ERROR_FILE_EXISTS ? DWORD{kAlreadyExists} : error);
  }

  Handle StdHandle(StdStream which) override {
    HANDLE h = GetStdHandle(which == StdStream::kInput ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? Fail() : FromHandle(h);
  }

  FileType GetFileType(Handle handle) override {
    switch (::GetFileType(AsHandle(handle))) {
      case FILE_TYPE_UNKNOWN: Fail(); return FileType::kUnknown;
      case FILE_TYPE_CHAR: return FileType::kChar;
      case FILE_TYPE_PIPE: return FileType::kPipe;
      default: return FileType::kDisk;
    }
  }

  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override {
    DWORD n = 0;
    BOOL ok = ReadFile(AsHandle(handle), buffer, size, &n, nullptr);
    *count = n;
    return ok ? true : FailBool();
  }

  bool Write(Handle handle, const char* data, std::uint32_t size, std::uint32_t* count) override {
    DWORD n = 0;
    BOOL ok = WriteFile(AsHandle(handle), data, size, &n, nullptr);
    *count = n;
    return ok ? true : FailBool();
  }

  bool Close(Handle handle) override { return CloseHandle(AsHandle(handle)) ? true : FailBool(); }

  std::uint32_t LastError() override { return last_error_; }

  bool DirExists(const std::string& name) override {
    if (HasNul(name)) return false;
    DWORD attributes = GetFileAttributesA(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  // Windows has no FIFO in its file system: a name is a file, a directory or nothing, or a
  // device by its name alone, which is not asked further: an open or a status of COM1 may wait.
  FileKind GetFileKind(const std::string& name) override {
    if (HasNul(name)) return FileKind::kNone;
    if (IsDeviceName(name, rules_)) return FileKind::kOther;
    DWORD attributes = GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kNone;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
  }

  bool MkDir(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
    return CreateDirectoryA(name.c_str(), nullptr) ? true : FailBool();
  }

  bool Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return Fail(kInvalidName) != kInvalidHandle;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? true : FailBool();
  }

  bool RemoveFile(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
    return DeleteFileA(name.c_str()) ? true : FailBool();
  }

  bool RemoveFolder(const std::string& name) override {
    if (HasNul(name)) return Fail(kInvalidName) != kInvalidHandle;
    return RemoveDirectoryA(name.c_str()) ? true : FailBool();
  }

  bool ChangeDirectory(const std::string& folder) override {
    if (HasNul(folder)) return Fail(kInvalidName) != kInvalidHandle;
    return SetCurrentDirectoryA(folder.c_str()) ? true : FailBool();
  }

  // A byte-range lock on the file's first byte: the system drops it with the handle or the
  // process, and others may still open and read the file.
  Handle LockFile(const std::string& name, bool wait) override {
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

  bool SameFile(const std::string& a, const std::string& b) override {
    if (HasNul(a) || HasNul(b)) return false;
    return SameFileById(a, b, SystemFileIdCalls());
  }

  bool NameIdentity(const std::string& name, FileIdentity* id) override {
    if (HasNul(name) || IsDeviceName(name, rules_)) return false;
    IdentityHandle h(name);
    return h.valid() && IdentityById(h.get(), SystemFileIdCalls(), id);
  }
  bool HandleIdentity(Handle handle, FileIdentity* id) override {
    return IdentityById(AsHandle(handle), SystemFileIdCalls(), id);
  }
  // Links on Windows are reparse points that the system follows itself; none is read here.
  bool LinkTarget(const std::string&, std::string*) override { return false; }
  bool IsDescriptorLink(const std::string&) override { return false; }
  Handle OpenDescriptorFile(const std::string& name) override { return OpenWrite(name); }

  // The name the system opens for `name`, against the name made whole: they differ where a
  // link, a junction or a host's link lies on the way (in letter case or an 8.3 name too,
  // which names the same file). "\\?\" and "\\?\UNC\" are taken off as the ANSI calls
  // read names without them.
  bool FinalName(const std::string& name, std::string* file) override {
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
  bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) override {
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
  bool RealPath(const std::string& name, std::string* path) override {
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
  Handle FindFirst(const std::string& pattern, std::string* name) override {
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

  bool FindNext(Handle search, std::string* name) override {
    WIN32_FIND_DATAW data;
    if (!FindNextFileW(AsHandle(search), &data)) return FailBool();
    NarrowName(data.cFileName, name);
    return true;
  }

  void FindClose(Handle search) override { ::FindClose(AsHandle(search)); }

  std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) override {
    char text[kMessageBuffer];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                             code, 0, text, kMessageBuffer, nullptr);
    if (n == 0 || n >= kMessageBuffer || n >= capacity) return 0;
    std::memcpy(buffer, text, n);
    return n;
  }

  bool NamesEqual(std::string_view a, std::string_view b) override {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                          static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
  }

  // The locale's sort key ignoring case: names that CompareStringA finds equal have equal keys.
  std::optional<std::string> NameKey(std::string_view name) override {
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

  std::size_t ProgramPath(char* buffer, std::size_t capacity) override {
    // A path that does not fit is cut and reported with the whole capacity as its length.
    DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
    if (length == 0) Fail();
    return length;
  }

  // GetModuleFileNameA gives a path of any length the system runs a program from.
  std::size_t ProgramFileName(char*, std::size_t) override { return 0; }

  CommandLine ReadCommandLine() override {
    CommandLine line;
    line.whole = true;
    line.line = GetCommandLineA();
    return line;
  }

  std::uint32_t CodeOffset(const void* address) override {
    auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base);
  }

  const HostRules& Rules() override { return rules_; }

  std::uint32_t ProcessId() override { return GetCurrentProcessId(); }

  bool CurrentDirectory(std::string* folder) override {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
      // The size needed, with the NUL, when the buffer is too small; else the length.
      DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
      if (n == 0) return FailBool();
      if (n < buffer.size()) {
        buffer.resize(n);
        *folder = std::move(buffer);
        return true;
      }
      buffer.resize(n);
    }
  }

  // The whole value, whatever its length (a folder's name can be long).
  bool GetEnvironment(const char* name, std::string* value) override {
    std::string text(kEnvironmentBuffer, '\0');
    for (;;) {
      SetLastError(ERROR_SUCCESS);
      DWORD n = GetEnvironmentVariableA(name, text.data(), static_cast<DWORD>(text.size()));
      if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      if (n < text.size()) {
        value->assign(text.data(), n);
        return true;
      }
      text.resize(n);  // the size the value needs, its final NUL counted
    }
  }

  bool NameToUtf8(std::string_view name, std::string* text) override {
    return Recode(name, CP_ACP, CP_UTF8, text);
  }

  bool NameFromUtf8(std::string_view text, std::string* name) override {
    return Recode(text, CP_UTF8, CP_ACP, name);
  }

  bool RegularFileSize(Handle handle, std::uint64_t* size) override {
    if (::GetFileType(AsHandle(handle)) != FILE_TYPE_DISK) return false;
    LARGE_INTEGER bytes;
    if (!GetFileSizeEx(AsHandle(handle), &bytes) || bytes.QuadPart < 0) return false;
    *size = static_cast<std::uint64_t>(bytes.QuadPart);
    return true;
  }

  // By the attributes only: OpenWrite's CREATE_ALWAYS refuses a file that is read-only,
  // hidden or system. The access lists (ACLs) are not read, so a file or folder that they
  // forbid this user passes; the read-only attribute of a folder forbids no new entry.
  std::uint32_t WriteRefusal(const std::string& name) override {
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
  std::uint64_t OpenFileLimit() override { return 0; }
  std::uint64_t OpenFiles() override { return 3; }
  // A job object's memory limit is not asked: none is known.
  std::uint64_t MemoryLimit() override { return 0; }
  // Windows enforces the share modes of the redirection's own handle; only WriteRefusal leaves
  // it out.
  void ForgetStandardOutput() override { forget_stdout_ = true; }
  HostProbes& Probes() override { return *this; }

  // The change time and the size from the file's basic and standard information; where the
  // system has no GetFileInformationByHandleEx (before Vista) the change time stays 0. A device
  // is no file to open: its kind alone.
  bool StampOf(const std::string& name, FileStamp* stamp) override {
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
  bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) override {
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

  bool HandlePath(Handle handle, std::string* path) override {
    return FinalPath(AsHandle(handle), path);
  }

  // The child's two pipe ends are the only handles it inherits that this process made for it:
  // the ends kept here are not inheritable, and the child's are closed here once it runs.
  // The command line is written for the program's own splitter: each argument in double
  // quotes, which it takes whole; an argument holding a double quote can't be written so.
  bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                    ChildProcess* child) override {
    std::string line;
    for (const std::string& arg : args) {
      if (arg.empty() || arg.find_first_of(std::string("\"\0", 2)) != std::string::npos) {
        return Fail(ERROR_INVALID_PARAMETER) != kInvalidHandle;
      }
      if (!line.empty()) line += ' ';
      line += '"' + arg + '"';
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return FailBool();
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
      DWORD error = GetLastError();
      CloseHandle(in_read);
      CloseHandle(in_write);
      return Fail(error) != kInvalidHandle;
    }
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &process);
    DWORD error = started ? 0 : GetLastError();
    CloseHandle(in_read);
    CloseHandle(out_write);
    if (!started) {
      CloseHandle(in_write);
      CloseHandle(out_read);
      return Fail(error) != kInvalidHandle;
    }
    CloseHandle(process.hThread);
    if (HANDLE job = ChildrenJob()) AssignProcessToJobObject(job, process.hProcess);
    child->id = reinterpret_cast<std::intptr_t>(process.hProcess);
    child->input = FromHandle(in_write);
    child->output = FromHandle(out_read);
    return true;
  }

  bool WaitProcess(const ChildProcess& child, int* status) override {
    HANDLE process = reinterpret_cast<HANDLE>(child.id);
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
      return FailBool();
    }
    CloseHandle(process);
    *status = static_cast<int>(code);
    return true;
  }

  void KillProcess(const ChildProcess& child) override {
    TerminateProcess(reinterpret_cast<HANDLE>(child.id), 1);
  }

  // The job of ChildrenJob does it from the parent's side.
  void EndWithParent() override {}

  Handle StartWatch(const WatchFolders& folders) override {
    auto watch = std::make_unique<Watch>();
    watch->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watch->wake == nullptr) return Fail();
    if (!Cover(watch.get(), folders)) {
      const DWORD code = last_error_;
      Release(watch.get());
      return Fail(code);
    }
    std::lock_guard<std::mutex> lock(watches_mutex_);
    const Handle handle = next_watch_++;
    watches_[handle] = std::move(watch);
    return handle;
  }

  bool ChangeWatch(Handle handle, const WatchFolders& folders) override {
    Watch* watch = FindWatch(handle);
    if (watch == nullptr) return Fail(ERROR_INVALID_HANDLE), false;
    return Cover(watch, folders);
  }

  WatchResult ReadWatch(Handle handle, std::vector<std::string>* changed, int timeout_ms) override {
    Watch* watch = FindWatch(handle);
    if (watch == nullptr) {
      Fail(ERROR_INVALID_HANDLE);
      return WatchResult::kFailed;
    }
    const ULONGLONG start = GetTickCount64();
    const std::size_t known = changed->size();
    for (;;) {
      // The wake comes first, so that a stop is seen before changes that wait with it.
      std::vector<HANDLE> events = {watch->wake};
      std::vector<WatchedFolder*> by_event = {nullptr};
      for (auto& watched : watch->watched) {
        if (watched->folder == INVALID_HANDLE_VALUE) continue;
        events.push_back(watched->done);
        by_event.push_back(watched.get());
      }
      if (events.size() > MAXIMUM_WAIT_OBJECTS) {
        Fail(ERROR_TOO_MANY_OPEN_FILES);
        return WatchResult::kFailed;
      }
      DWORD left = INFINITE;
      if (timeout_ms >= 0) {
        const ULONGLONG spent = GetTickCount64() - start;
        left = spent >= static_cast<ULONGLONG>(timeout_ms) ? 0
                                                           : static_cast<DWORD>(timeout_ms - spent);
      }
      const DWORD woke =
          WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, left);
      if (woke == WAIT_TIMEOUT) return WatchResult::kTimeout;
      if (woke == WAIT_OBJECT_0) return WatchResult::kStopped;
      if (woke >= WAIT_OBJECT_0 + events.size()) {
        Fail();
        return WatchResult::kFailed;
      }
      bool overflow = false;
      bool lost = false;
      // Every folder whose read is done now is taken, not only the first one.
      for (std::size_t i = 1; i < events.size(); ++i) {
        // A folder let go by an earlier one of these (a tree whose root went) is passed over.
        if (by_event[i]->folder == INVALID_HANDLE_VALUE) continue;
        if (WaitForSingleObject(events[i], 0) != WAIT_OBJECT_0) continue;
        Take(watch, by_event[i], changed, &overflow, &lost);
      }
      if (overflow) return WatchResult::kOverflow;
      if (lost) return WatchResult::kLost;
      if (changed->size() > known) return WatchResult::kChanged;
    }
  }

  void WakeWatch(Handle handle) override {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    auto found = watches_.find(handle);
    if (found != watches_.end()) SetEvent(found->second->wake);
  }

  bool WakeWatchOnInterrupt(Handle handle) override {
    Watch* watch = FindWatch(handle);
    if (watch == nullptr) return Fail(ERROR_INVALID_HANDLE), false;
    if (watch->takes_interrupts) return true;
    interrupt_event.store(watch->wake);
    if (!SetConsoleCtrlHandler(WakeOnInterrupt, TRUE)) {
      interrupt_event.store(nullptr);
      return FailBool();
    }
    watch->takes_interrupts = true;
    return true;
  }

  void StopWatch(Handle handle) override {
    std::unique_ptr<Watch> watch;
    {
      std::lock_guard<std::mutex> lock(watches_mutex_);
      auto found = watches_.find(handle);
      if (found == watches_.end()) return;
      watch = std::move(found->second);
      watches_.erase(found);
    }
    Release(watch.get());
  }

  // Shared for writing and deleting too, so that a build may rename a new page over the one
  // being sent. Folders open with backup semantics, to learn their real path.
  Handle OpenShared(const std::string& name, SharedFile* file) override {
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
  bool ReadShared(Handle handle, std::uint64_t offset, char* buffer, std::uint32_t size,
                  std::uint32_t* count) override {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    BOOL ok = ReadFile(AsHandle(handle), buffer, size, &n, &at);
    if (!ok && GetLastError() == ERROR_HANDLE_EOF) ok = TRUE;
    *count = ok ? n : 0;
    return ok != 0;
  }

  void CloseShared(Handle handle) override { CloseHandle(AsHandle(handle)); }

 private:
  // What a link leads to, by an open that follows it: kNone when it leads nowhere.
  static FileKind KindReached(const std::string& name) {
    IdentityHandle h(name);
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) return FileKind::kNone;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory
                                                                   : FileKind::kFile;
  }

  Watch* FindWatch(Handle handle) {
    std::lock_guard<std::mutex> lock(watches_mutex_);
    auto found = watches_.find(handle);
    return found == watches_.end() ? nullptr : found->second.get();
  }

  // The console's handler goes before the event it sets.
  static void Release(Watch* watch) {
    if (watch->takes_interrupts) {
      SetConsoleCtrlHandler(WakeOnInterrupt, FALSE);
      interrupt_event.store(nullptr);
    }
    for (auto& watched : watch->watched) CloseWatched(watched.get());
    watch->watched.clear();
    if (watch->wake != nullptr) CloseHandle(watch->wake);
    watch->wake = nullptr;
  }

  // Each tree is watched whole, by one recursive read; each tree's root and each guard also by
  // a read of its parent's names, as a folder's own removal ends no read on it that tells so
  // (the folder stays until its last handle goes). Folders kept are left as they are; a missing
  // one is tried again next time.
  bool Cover(Watch* watch, const WatchFolders& folders) {
    struct Wanted {
      std::wstring path;
      std::string name;
      std::vector<std::wstring> guarded;
    };
    std::vector<Wanted> trees;
    std::vector<Wanted> parents;
    auto add_guard = [&](const std::wstring& path) {
      const std::size_t cut = path.find_last_of(L"\\/");
      if (cut == std::wstring::npos || path.size() <= 3) return;  // a drive's root has no parent
      std::wstring parent = path.substr(0, cut == 2 ? 3 : cut);
      std::wstring child = path.substr(cut + 1);
      for (Wanted& wanted : parents) {
        if (CompareStringOrdinal(wanted.path.c_str(), -1, parent.c_str(), -1, TRUE) == CSTR_EQUAL) {
          wanted.guarded.push_back(child);
          return;
        }
      }
      parents.push_back(Wanted{parent, std::string(), {child}});
    };
    for (const std::string& tree : folders.trees) {
      std::wstring path;
      if (HasNul(tree) || !FullWidePath(tree, &path)) continue;
      trees.push_back(Wanted{path, tree, {}});
      add_guard(path);
    }
    for (const std::string& guard : folders.guards) {
      std::wstring path;
      if (HasNul(guard) || !FullWidePath(guard, &path)) continue;
      add_guard(path);
    }
    std::vector<std::unique_ptr<WatchedFolder>> kept;
    auto keep = [&](const Wanted& wanted, bool tree) -> bool {
      for (auto& old : watch->watched) {
        if (old == nullptr || old->folder == INVALID_HANDLE_VALUE || old->tree != tree ||
            old->path != wanted.path || old->name != wanted.name ||
            old->guarded != wanted.guarded) {
          continue;
        }
        kept.push_back(std::move(old));
        return true;
      }
      auto watched = std::make_unique<WatchedFolder>();
      watched->name = wanted.name;
      watched->path = wanted.path;
      watched->guarded = wanted.guarded;
      watched->tree = tree;
      watched->buffer.resize(kWatchBuffer / sizeof(DWORD));
      watched->folder =
          CreateFileW(wanted.path.c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
      if (watched->folder == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder that is not there (yet) is no failure: it is tried again next time.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_DIRECTORY || error == ERROR_ACCESS_DENIED) {
          return true;
        }
        Fail(error);
        return false;
      }
      watched->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (watched->done == nullptr || !Issue(watched.get())) {
        Fail();
        CloseWatched(watched.get());
        return false;
      }
      kept.push_back(std::move(watched));
      return true;
    };
    bool ok = true;
    for (const Wanted& wanted : trees) ok = ok && keep(wanted, true);
    for (const Wanted& wanted : parents) ok = ok && keep(wanted, false);
    for (auto& old : watch->watched) {
      if (old != nullptr) CloseWatched(old.get());
    }
    watch->watched = std::move(kept);
    watch->folders = folders;
    return ok;
  }

  // Takes one folder's finished read and starts the next. A read that fails, the folder gone
  // under it, is a loss; the folder is tried again by the next ChangeWatch.
  static void Take(Watch* watch, WatchedFolder* watched, std::vector<std::string>* changed,
                   bool* overflow, bool* lost) {
    DWORD bytes = 0;
    if (!GetOverlappedResult(watched->folder, &watched->overlapped, &bytes, FALSE)) {
      if (GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
        *overflow = true;
      } else {
        *lost = true;
        CloseWatched(watched);
        return;
      }
    } else if (bytes == 0) {
      *overflow = true;  // the system's buffer ran over and was dropped
    } else {
      const char* at = reinterpret_cast<const char*>(watched->buffer.data());
      for (;;) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(at);
        const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (watched->tree) {
          std::string narrow;
          NarrowName(name.c_str(), &narrow);
          const char last = watched->name.empty() ? '\\' : watched->name.back();
          changed->push_back(watched->name + (last == '\\' || last == '/' ? "" : "\\") + narrow);
        } else if (info->Action == FILE_ACTION_REMOVED ||
                   info->Action == FILE_ACTION_RENAMED_OLD_NAME) {
          for (const std::wstring& guarded : watched->guarded) {
            if (CompareStringOrdinal(guarded.c_str(), -1, name.c_str(), -1, TRUE) != CSTR_EQUAL) {
              continue;
            }
            *lost = true;
            // A tree's root gone: its handle reads a folder that is no more, so it is let go
            // and one made again under the name is watched by the next ChangeWatch.
            const std::wstring root =
                watched->path + (watched->path.back() == L'\\' ? L"" : L"\\") + name;
            for (auto& tree : watch->watched) {
              if (tree->tree && tree->folder != INVALID_HANDLE_VALUE &&
                  CompareStringOrdinal(tree->path.c_str(), -1, root.c_str(), -1, TRUE) ==
                      CSTR_EQUAL) {
                CloseWatched(tree.get());
              }
            }
          }
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    if (!Issue(watched)) {
      *lost = true;
      CloseWatched(watched);
    }
  }

  Handle Fail(DWORD code) {
    last_error_ = code;
    return kInvalidHandle;
  }
  Handle Fail() { return Fail(GetLastError()); }
  bool FailBool() {
    Fail();
    return false;
  }

  // True when an open of the existing file for writing is refused by the share modes of a
  // handle already open on it (a redirection of this process's standard input or standard
  // error, another program). Asked by an open that shares everything and changes nothing; a
  // device is never opened.
  bool HeldOpen(const std::string& name) {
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
  static bool IsStandardOutput(const std::string& name) {
    BY_HANDLE_FILE_INFORMATION out, file;
    if (!GetFileInformationByHandle(GetStdHandle(STD_OUTPUT_HANDLE), &out)) return false;
    IdentityHandle h(name);
    return h.valid() && GetFileInformationByHandle(h.get(), &file) &&
           out.dwVolumeSerialNumber == file.dwVolumeSerialNumber &&
           out.nFileIndexHigh == file.nFileIndexHigh && out.nFileIndexLow == file.nFileIndexLow;
  }

  // FILETIME counts 100 ns from 1601; a stamp counts nanoseconds from 1970.
  static std::int64_t UnixNanoseconds(LONGLONG filetime) {
    constexpr LONGLONG kFrom1601To1970 = 116444736000000000LL;
    return static_cast<std::int64_t>(filetime - kFrom1601To1970) * 100;
  }

  // The entries of an open folder's listing of class `kind`, whose records are `Info`; false
  // when the system or the file system has no such listing.
  template <typename Info>
  bool ReadListing(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, std::uint64_t volume,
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

  static FileIdentity ListedId(std::uint64_t volume, const FILE_ID_128& id) {
    std::uint64_t parts[2];
    static_assert(sizeof parts == sizeof id, "the identifier is 128 bits");
    std::memcpy(parts, &id, sizeof parts);
    return FileIdentity{volume, parts[1], parts[0]};
  }
  static FileIdentity ListedId(std::uint64_t volume, const LARGE_INTEGER& index) {
    return FileIdentity{volume, 0, static_cast<std::uint64_t>(index.QuadPart)};
  }

  // A job that ends every process in it when its last handle closes: this process holds the
  // only one, so its children end with it, however it ends. Null where none can be made (the
  // children then end with their input).
  static HANDLE ChildrenJob() {
    static const HANDLE job = [] {
      HANDLE made = CreateJobObjectA(nullptr, nullptr);
      if (made == nullptr) return made;
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        CloseHandle(made);
        return HANDLE{nullptr};
      }
      return made;
    }();
    return job;
  }

  using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
  // GetFinalPathNameByHandleW, looked up, as the program still starts before Vista; null there.
  static FinalPathName FinalPathCall() {
    static const auto call = reinterpret_cast<FinalPathName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW")));
    return call;
  }

  // The path of an open file as the system resolves it, links and mounts followed, in its DOS
  // form and the code page's bytes: "\\?\C:\x" => "C:\x", "\\?\UNC\host\share" =>
  // "\\host\share".
  bool FinalPath(HANDLE h, std::string* path) {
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

  HostRules rules_;
  bool forget_stdout_ = false;
  std::string superscripts_[3];  // what rules_.superscripts show
  // A thread's own: the stamp calls run on many threads at once.
  static inline thread_local std::uint32_t last_error_ = 0;
  std::mutex watches_mutex_;
  std::map<Handle, std::unique_ptr<Watch>> watches_;
  Handle next_watch_ = 1;
};

}  // namespace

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

void SetProcessArguments(int, char**) {}

Platform& NativePlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace zoknit
