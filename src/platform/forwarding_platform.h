// A platform that hands every call to another one, its probes' too. A stand-in derives from it
// and overrides only what it changes; a method added to the seam is forwarded without a word.
#ifndef ZOKNIT_PLATFORM_FORWARDING_PLATFORM_H_
#define ZOKNIT_PLATFORM_FORWARDING_PLATFORM_H_

#include "platform/platform.h"
#include "platform/probes.h"

namespace zoknit {

// Stands between a caller and the platform behind target_, passing arguments, results and handles
// through unchanged and keeping no state but that reference. Calls made on this object reach a
// derived class's overrides first, but calls the target makes on itself don't come back here. So
// related methods must be overridden together: one that fails by itself, for example, needs a
// LastError that reports its code. The probe calls take a second route, through the target's own
// Probes(). An override that keeps state must also bear the seam's threading, where the stamp
// calls, OpenRead, Read and LastError may run on many threads at once.
class ForwardingPlatform : public Platform, public HostProbes {
 public:
  // The reference is bound once, here. Passing Sys() before this object is installed with
  // SetPlatform wraps the platform current until then; passing it afterwards would make the object
  // its own target, and each forwarded call would recurse without end.
  explicit ForwardingPlatform(Platform& target) : target_(target) {}

  Handle OpenRead(const std::string& name) override { return target_.OpenRead(name); }
  Handle OpenWrite(const std::string& name) override { return target_.OpenWrite(name); }
  Handle CreateNew(const std::string& name) override { return target_.CreateNew(name); }
  Handle StdHandle(StdStream which) override { return target_.StdHandle(which); }
  FileType GetFileType(Handle handle) override { return target_.GetFileType(handle); }
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override {
    return target_.Read(handle, buffer, size, count);
  }
  bool Write(Handle handle, const char* data, std::uint32_t size, std::uint32_t* count) override {
    return target_.Write(handle, data, size, count);
  }
  // An override still has to pass the handle on: on POSIX this releases the descriptor, and with
  // it the lock that OpenRead or OpenWrite took on the file.
  bool Close(Handle handle) override { return target_.Close(handle); }
  std::uint32_t LastError() override { return target_.LastError(); }
  bool DirExists(const std::string& name) override { return target_.DirExists(name); }
  FileKind GetFileKind(const std::string& name) override { return target_.GetFileKind(name); }
  bool MkDir(const std::string& name) override { return target_.MkDir(name); }
  bool Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  bool RemoveFile(const std::string& name) override { return target_.RemoveFile(name); }
  bool RemoveFolder(const std::string& name) override { return target_.RemoveFolder(name); }
  bool ChangeDirectory(const std::string& folder) override {
    return target_.ChangeDirectory(folder);
  }
  Handle LockFile(const std::string& name, bool wait) override {
    return target_.LockFile(name, wait);
  }
  bool SameFile(const std::string& a, const std::string& b) override {
    return target_.SameFile(a, b);
  }
  bool NameIdentity(const std::string& name, FileIdentity* id) override {
    return target_.NameIdentity(name, id);
  }
  bool HandleIdentity(Handle handle, FileIdentity* id) override {
    return target_.HandleIdentity(handle, id);
  }
  bool LinkTarget(const std::string& name, std::string* target) override {
    return target_.LinkTarget(name, target);
  }
  bool IsDescriptorLink(const std::string& name) override {
    return target_.IsDescriptorLink(name);
  }
  Handle OpenDescriptorFile(const std::string& name) override {
    return target_.OpenDescriptorFile(name);
  }
  bool FinalName(const std::string& name, std::string* file) override {
    return target_.FinalName(name, file);
  }
  bool ListFolder(const std::string& name, std::vector<FolderEntry>* entries) override {
    return target_.ListFolder(name, entries);
  }
  // The handle has a meaning only to the target's search methods. On POSIX it is an index into a
  // table of searches, so the first search gets 0, the same number as standard input's descriptor;
  // it must end with FindClose, not Close.
  Handle FindFirst(const std::string& pattern, std::string* name) override {
    return target_.FindFirst(pattern, name);
  }
  // The first name has already come from FindFirst, so an override that filters or renames entries
  // must treat both methods alike.
  bool FindNext(Handle search, std::string* name) override {
    return target_.FindNext(search, name);
  }
  void FindClose(Handle search) override { target_.FindClose(search); }
  // On POSIX the text depends on the calling thread's last failure: kPathNotFound from an ENOTDIR
  // gives the text of ENOTDIR while that is the last failure, and the text of ENOENT once another
  // code has replaced it.
  std::size_t SystemErrorText(std::uint32_t code, char* buffer, std::size_t capacity) override {
    return target_.SystemErrorText(code, buffer, capacity);
  }
  bool NamesEqual(std::string_view a, std::string_view b) override {
    return target_.NamesEqual(a, b);
  }
  std::optional<std::string> NameKey(std::string_view name) override {
    return target_.NameKey(name);
  }
  // Forwarding this bypasses the base class's default, which would hash this object's own NameKey.
  // A derived class that changes NameKey must therefore change NameHash too, and NamesEqual with
  // them, or equal names may get different hashes.
  bool NameHash(std::string_view name, std::uint64_t* hash) override {
    return target_.NameHash(name, hash);
  }
  std::size_t ProgramPath(char* buffer, std::size_t capacity) override {
    return target_.ProgramPath(buffer, capacity);
  }
  std::size_t ProgramFileName(char* buffer, std::size_t capacity) override {
    return target_.ProgramFileName(buffer, capacity);
  }
  CommandLine ReadCommandLine() override { return target_.ReadCommandLine(); }
  std::uint32_t CodeOffset(const void* address) override { return target_.CodeOffset(address); }
  const HostRules& Rules() override { return target_.Rules(); }
  std::uint32_t ProcessId() override { return target_.ProcessId(); }
  bool CurrentDirectory(std::string* folder) override { return target_.CurrentDirectory(folder); }
  bool GetEnvironment(const char* name, std::string* value) override {
    return target_.GetEnvironment(name, value);
  }
  bool NameToUtf8(std::string_view name, std::string* text) override {
    return target_.NameToUtf8(name, text);
  }
  bool NameFromUtf8(std::string_view text, std::string* name) override {
    return target_.NameFromUtf8(text, name);
  }
  // On POSIX the size of the thread's last opened file comes from the status taken at its open, so
  // bytes written since don't show in it.
  bool RegularFileSize(Handle handle, std::uint64_t* size) override {
    return target_.RegularFileSize(handle, size);
  }
  void ForgetStandardOutput() override { target_.ForgetStandardOutput(); }
  void ReturnFreeMemory() override { target_.ReturnFreeMemory(); }
  // Returns this object, not the target's probes; otherwise a derived class's overrides of the
  // four probe methods at the end would be skipped.
  HostProbes& Probes() override { return *this; }
  bool StampOf(const std::string& name, FileStamp* stamp) override {
    return target_.StampOf(name, stamp);
  }
  bool StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) override {
    return target_.StampFolder(folder, entries);
  }
  bool HandlePath(Handle handle, std::string* path) override {
    return target_.HandlePath(handle, path);
  }
  bool StartProcess(const std::string& program, const std::vector<std::string>& args,
                    ChildProcess* child) override {
    return target_.StartProcess(program, args, child);
  }
  bool WaitProcess(const ChildProcess& child, int* status) override {
    return target_.WaitProcess(child, status);
  }
  void KillProcess(const ChildProcess& child) override { target_.KillProcess(child); }
  void EndWithParent() override { target_.EndWithParent(); }
  bool RealPath(const std::string& name, std::string* path) override {
    return target_.RealPath(name, path);
  }
  Handle StartWatch(const WatchFolders& folders) override { return target_.StartWatch(folders); }
  bool ChangeWatch(Handle watch, const WatchFolders& folders) override {
    return target_.ChangeWatch(watch, folders);
  }
  WatchResult ReadWatch(Handle watch, std::vector<std::string>* changed, int timeout_ms) override {
    return target_.ReadWatch(watch, changed, timeout_ms);
  }
  void WakeWatch(Handle watch) override { target_.WakeWatch(watch); }
  bool WakeWatchOnInterrupt(Handle watch) override { return target_.WakeWatchOnInterrupt(watch); }
  void StopWatch(Handle watch) override { target_.StopWatch(watch); }
  Handle OpenShared(const std::string& name, SharedFile* file) override {
    return target_.OpenShared(name, file);
  }
  bool ReadShared(Handle handle, std::uint64_t offset, char* buffer, std::uint32_t size,
                  std::uint32_t* count) override {
    return target_.ReadShared(handle, offset, buffer, size, count);
  }
  void CloseShared(Handle handle) override { target_.CloseShared(handle); }

  // The target is known only as a Platform, so its probes are reached through Probes(). When the
  // target is itself a forwarder, that call returns the forwarder, and its overrides take part as
  // well.
  std::uint32_t WriteRefusal(const std::string& name) override {
    return target_.Probes().WriteRefusal(name);
  }
  // On POSIX 0 stands for no limit, not for a limit of no files; MemoryLimit uses 0 in the same
  // way.
  std::uint64_t OpenFileLimit() override { return target_.Probes().OpenFileLimit(); }
  std::uint64_t OpenFiles() override { return target_.Probes().OpenFiles(); }
  std::uint64_t MemoryLimit() override { return target_.Probes().MemoryLimit(); }

 protected:
  // Not owned: the target must outlive this object. Derived classes use it to reach the real
  // service from within an override.
  Platform& target_;
};

}  // namespace zoknit

#endif  // ZOKNIT_PLATFORM_FORWARDING_PLATFORM_H_
