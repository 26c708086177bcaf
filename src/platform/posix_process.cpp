// The POSIX platform's process: its own program, arguments, folder and environment, and the
// programs it starts (posix_spawn, waitpid).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "failure_code.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

extern "C" char** environ;
#if !defined(__APPLE__)
extern "C" char __executable_start;  // the image's load address, set by the linker
#endif

namespace zoknit {

namespace {

int argc_saved = 0;
char** argv_saved = nullptr;

}  // namespace

void SetProcessArguments(int argc, char** argv) {
  argc_saved = argc;
  argv_saved = argv;
}

std::size_t PosixPlatform::ProgramPath(char* buffer, std::size_t capacity) {
  if (capacity == 0) return 0;
#if defined(__APPLE__)
  uint32_t size = static_cast<uint32_t>(capacity);
  if (_NSGetExecutablePath(buffer, &size) != 0) return std::max<std::size_t>(size, capacity);
  return std::strlen(buffer);
#else
  // readlink cuts the path at `capacity` bytes without a word: a full buffer did not fit.
  // A path the kernel can't give (over 4096 bytes: ENAMETOOLONG) fails the call.
  ssize_t n = readlink("/proc/self/exe", buffer, capacity);
  if (n < 0) {
    FailBool(errno);
    return 0;
  }
  return static_cast<std::size_t>(n);
#endif
}

// /proc/self/maps names the file of every mapping whatever its path's length, where
// /proc/self/exe fails past 4096 bytes: the name part of the line whose range holds the
// program's image, read in blocks into the stack.
std::size_t PosixPlatform::ProgramFileName(char* buffer, std::size_t capacity) {
#if defined(__APPLE__)
  (void)buffer;
  (void)capacity;
  return 0;
#else
  int fd = RetryOnInterrupt([] { return open("/proc/self/maps", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return 0;
  const auto image = reinterpret_cast<std::uintptr_t>(&__executable_start);
  char block[4096];
  char head[64];  // the line's "start-end" and a little more
  std::size_t head_length = 0;
  std::size_t length = 0;  // of the name after the line's last "/"
  bool named = false;      // a "/" was seen on this line
  std::size_t found = 0;
  for (;;) {
    ssize_t n = RetryOnInterrupt([&] { return read(fd, block, sizeof block); });
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = block[i];
      if (c != '\n') {
        if (head_length < sizeof head - 1) head[head_length++] = c;
        if (c == '/') {
          named = true;
          length = 0;
        } else if (named && length < capacity) {
          buffer[length++] = c;
        }
        continue;
      }
      head[head_length] = '\0';
      char* dash = nullptr;
      std::uintptr_t start = std::strtoull(head, &dash, 16);
      std::uintptr_t end = *dash == '-' ? std::strtoull(dash + 1, nullptr, 16) : 0;
      if (named && start <= image && image < end) {
        found = length;
        break;
      }
      head_length = 0;
      length = 0;
      named = false;
    }
    if (found != 0) break;
  }
  close(fd);
  return found;
#endif
}

CommandLine PosixPlatform::ReadCommandLine() {
  CommandLine line;
  for (int i = 0; i < argc_saved; ++i) line.args.emplace_back(argv_saved[i]);
  return line;
}

std::uint32_t PosixPlatform::CodeOffset(const void* address) {
#if defined(__APPLE__)
  auto base = reinterpret_cast<std::uintptr_t>(_dyld_get_image_header(0));
#else
  auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
#endif
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - base);
}

std::uint32_t PosixPlatform::ProcessId() { return static_cast<std::uint32_t>(getpid()); }

void PosixPlatform::ReturnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed memory below the heap's top and in its arenas until asked.
  malloc_trim(0);
#endif
}

bool PosixPlatform::CurrentDirectory(std::string* folder) {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return FailBool(errno);
    buffer.resize(buffer.size() * 2);  // the path is longer than the buffer
  }
  buffer.resize(std::strlen(buffer.c_str()));
  *folder = std::move(buffer);
  return true;
}

bool PosixPlatform::GetEnvironment(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  return true;
}

// posix_spawn, not fork: the caller may have threads. Every pipe end is closed on exec, so
// no other child holds a pipe open and each sees its end of the data; the child's own two
// are set as its standard handles, which keeps them open.
bool PosixPlatform::StartProcess(const std::string& program, const std::vector<std::string>& args,
                                 ChildProcess* child) {
  if (HasNul(program)) return FailBool(EINVAL);
  int to_child[2], from_child[2];
  if (!Pipe(to_child)) return FailBool(errno);
  if (!Pipe(from_child)) {
    int error = errno;
    close(to_child[0]);
    close(to_child[1]);
    return FailBool(error);
  }
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  pid_t pid = 0;
  if (error == 0) {
    error = posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    if (error == 0) error = posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    if (error == 0) error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  close(to_child[0]);
  close(from_child[1]);
  if (error != 0) {
    close(to_child[1]);
    close(from_child[0]);
    return FailBool(error);
  }
  child->id = pid;
  child->input = to_child[1];
  child->output = from_child[0];
  return true;
}

bool PosixPlatform::WaitProcess(const ChildProcess& child, int* status) {
  int result = 0;
  if (RetryOnInterrupt([&] { return waitpid(static_cast<pid_t>(child.id), &result, 0); }) < 0) {
    return FailBool(errno);
  }
  *status = WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result);
  return true;
}

void PosixPlatform::KillProcess(const ChildProcess& child) {
  kill(static_cast<pid_t>(child.id), SIGKILL);
}

// The signal comes when the thread that started this process ends: the program starts its
// workers from its main thread, which lives as long as it does. A parent that ended before
// the call leaves this process to the end of its input.
void PosixPlatform::EndWithParent() {
#if defined(__linux__)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

bool PosixPlatform::Pipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) fcntl(ends[i], F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace zoknit
