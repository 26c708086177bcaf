// The platform on Win32 calls: kernel32 files, search, messages and the locale's comparison.
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/win32_file_id.h"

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

// A final path as the ANSI calls take it: "\\?\" and "\\?\UNC\" taken off.
void DropLongPrefix(std::string* path) {
  if (path->compare(0, 8, "\\\\?\\UNC\\") == 0) {
    *path = "\\\\" + path->substr(8);
  } else if (path->compare(0, 4, "\\\\?\\") == 0) {
    path->erase(0, 4);
  }
}

class Win32Platform : public Platform {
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

  bool SameFile(const std::string& a, const std::string& b) override {
    if (HasNul(a) || HasNul(b)) return false;
    return SameFileById(a, b, SystemFileIdCalls());
  }

  bool NameIdentity(const std::string& name, FileIdentity* id) override {
    if (HasNul(name) || IsDeviceName(name, rules_)) return false;
    IdentityHandle h(name);
    return h.valid() && IdentityById(h.get(), SystemFileIdCalls(), id);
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
    text->clear();
    if (name.empty()) return true;
    if (name.size() > static_cast<std::size_t>(INT_MAX)) return false;
    int size = static_cast<int>(name.size());
    int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring utf16(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), size, utf16.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    text->resize(static_cast<std::size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), wide, text->data(), bytes, nullptr, nullptr);
    return true;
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

  HostRules rules_;
  bool forget_stdout_ = false;
  std::string superscripts_[3];  // what rules_.superscripts show
  std::uint32_t last_error_ = 0;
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
