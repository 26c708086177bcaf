// The Win32 platform's process: its own program, command line, folder and environment, and
// the programs it starts, in a job that ends with this process.
#include <windows.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/win32_platform.h"

namespace zoknit {

namespace {

// Room for an environment value at first; a longer one gets the room it needs.
constexpr DWORD kEnvironmentBuffer = 64;

}  // namespace

void SetProcessArguments(int, char**) {}

std::size_t Win32Platform::ProgramPath(char* buffer, std::size_t capacity) {
  // A path that does not fit is cut and reported with the whole capacity as its length.
  DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(capacity));
  if (length == 0) Fail();
  return length;
}

// GetModuleFileNameA gives a path of any length the system runs a program from.
std::size_t Win32Platform::ProgramFileName(char*, std::size_t) { return 0; }

CommandLine Win32Platform::ReadCommandLine() {
  CommandLine line;
  line.whole = true;
  line.line = GetCommandLineA();
  return line;
}

std::uint32_t Win32Platform::CodeOffset(const void* address) {
  auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base);
}

std::uint32_t Win32Platform::ProcessId() { return GetCurrentProcessId(); }

void Win32Platform::ReturnFreeMemory() { _heapmin(); }

bool Win32Platform::CurrentDirectory(std::string* folder) {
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
bool Win32Platform::GetEnvironment(const char* name, std::string* value) {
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

// The child's two pipe ends are the only handles it inherits that this process made for it:
// the ends kept here are not inheritable, and the child's are closed here once it runs.
// The command line is written for the program's own splitter: each argument in double
// quotes, which it takes whole; an argument holding a double quote can't be written so.
bool Win32Platform::StartProcess(const std::string& program, const std::vector<std::string>& args,
                                 ChildProcess* child) {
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

bool Win32Platform::WaitProcess(const ChildProcess& child, int* status) {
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

void Win32Platform::KillProcess(const ChildProcess& child) {
  TerminateProcess(reinterpret_cast<HANDLE>(child.id), 1);
}

// The job of ChildrenJob does it from the parent's side.
void Win32Platform::EndWithParent() {}

// A job that ends every process in it when its last handle closes: this process holds the
// only one, so its children end with it, however it ends. Null where none can be made (the
// children then end with their input).
HANDLE Win32Platform::ChildrenJob() {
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

}  // namespace zoknit
