/*
 * Plays a host to the code under test out of maps, sets and queues that the test fills. A call
 * that has an Op passes through Injected, which counts it and may fail it, and then makes its own
 * checks, whose refusals leave their code in last_error_. File contents are keyed by name, and an
 * open handle holds a name and a position rather than bytes, so a write through one handle shows
 * at once in reads through another. Calls that share work use uncounted helpers such as
 * IdentityOf, KindOf and RealPathOf, which keeps the fault counts to the calls a test can see.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "failure_code.h"
#include "host_rules.h"
#include "site/stamp.h"

namespace zoknit {

namespace {
// Both numbers lie below 100, where next_handle_ starts, so they can't meet a handle given out
// later. Neither is ever in handles_, which is why the calls that accept them test for them apart
// from the map lookup.
constexpr Handle kStdIn = 10;
constexpr Handle kStdOut = 11;
}  // namespace

// The current directory is a name only: nothing is put in dirs_ for it. Under POSIX rules,
// OpenWrite("/site/a.htm") fails with kPathNotFound until the test calls AddDir("/site"), while
// OpenWrite("a.htm") works at once, its parent being the empty name that HasDir accepts.
FakePlatform::FakePlatform(const HostRules& rules)
    : current_directory(rules.windows ? "C:\\site" : "/site"), rules_(rules) {}

// The name becomes the key exactly as spelled, and neither the folder above it is made nor its
// absence noticed. Adding a name again replaces its bytes and moves its times on.
void FakePlatform::AddFile(const std::string& name, const std::string& bytes) {
  files_[name] = bytes;
  Touch(name);
}

// The clock steps before it is read, so two changes never share a time: from 1000, the first
// change gets 1001 in both fields. With `content` false only the change time moves.
void FakePlatform::Touch(const std::string& name, bool content) {
  Times& times = times_[name];
  ++clock_;
  if (content) times.mtime = clock_;
  times.ctime = clock_;
}

void FakePlatform::SetTimes(const std::string& name, std::int64_t mtime_ns,
                            std::int64_t ctime_ns) {
  times_[name] = Times{mtime_ns, ctime_ns};
}

// The stamp is reset before the fault check, so a failed call leaves a default stamp and not one
// from an earlier file.
bool FakePlatform::StampOf(const std::string& name, FileStamp* stamp) {
  *stamp = FileStamp();
  if (Injected(kStampOf, name)) return false;
  return StampOfEntry(name, stamp);
}

// Folders are tried before files, and a name made by Link takes its size, times and identity from
// the target. The stamp is filled only once the entry is found, so a caller that needs a clean one
// on failure must reset it first.
bool FakePlatform::StampOfEntry(const std::string& name, FileStamp* stamp) {
  std::string stripped = Strip(name);
  if (HasDir(stripped)) {
    stamp->kind = FileKind::kDirectory;
    // The middle number is 1 for a folder and 0 for a file in IdentityOf, so the two differ even
    // if their names hash alike.
    stamp->id = FileIdentity{1, 1, std::hash<std::string>{}(stripped)};
    return true;
  }
  auto link = links_.find(stripped);
  const std::string& target = link != links_.end() ? link->second : stripped;
  auto file = files_.find(target);
  if (file == files_.end()) {
    // The code tells which part is missing: kFileNotFound when the folder above exists,
    // kPathNotFound when that is missing too.
    return Fail(HasDir(Parent(name)) ? kFileNotFound : kPathNotFound) != kInvalidHandle;
  }
  auto kind = kinds.find(target);
  stamp->kind = kind != kinds.end() ? kind->second : FileKind::kFile;
  stamp->size = file->second.size();
  // A file that LockFile made has no entry here yet; the lookup then adds one with both times 0.
  const Times& times = times_[target];
  stamp->mtime_ns = times.mtime;
  stamp->ctime_ns = times.ctime;
  IdentityOf(target, &stamp->id);
  return true;
}

// It lists through the public ListFolder, so one call also counts as a kListFolder call, writes
// its log line, and fails if a fault is set on that Op. The stamps come from StampOfEntry and
// don't count as kStampOf.
bool FakePlatform::StampFolder(const std::string& folder, std::vector<NamedStamp>* entries) {
  entries->clear();
  if (Injected(kStampFolder, folder)) return false;
  std::vector<FolderEntry> listed;
  if (!ListFolder(folder, &listed)) return false;
  std::string prefix = Strip(folder);
  if (!prefix.empty()) prefix += rules_.separator;
  for (const FolderEntry& entry : listed) {
    NamedStamp& named = entries->emplace_back();
    named.name = entry.name;
    // The result is dropped on purpose of the list: an entry that can't be stamped keeps its place
    // with the stamp it was made with.
    StampOfEntry(prefix + entry.name, &named.stamp);
  }
  return true;
}

// The path comes from the name the handle was opened under, by the same rules as RealPath.
// Standard handles have no entry in handles_ and so fail with kBadHandle.
bool FakePlatform::HandlePath(Handle handle, std::string* path) {
  if (Injected(kHandlePath, HandleName(handle))) return false;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return Fail(kBadHandle) != kInvalidHandle;
  return RealPathOf(open->second.name, path);
}

// Folders above it are not made: after AddDir("/site/out") alone, HasDir("/site") is still false.
void FakePlatform::AddDir(const std::string& name) { dirs_.insert(Strip(name)); }

// The empty name counts as a folder that is there. It is what Strip leaves of "/" and what Parent
// gives for a bare "a.htm", so neither the root nor the folder of relative names has to be added.
bool FakePlatform::HasDir(const std::string& name) const {
  std::string stripped = Strip(name);
  return stripped.empty() || dirs_.count(stripped) != 0;
}

// One fault is kept per Op, and a second call replaces the first. `nth` counts from the
// construction of the fake, not from here: if two reads have already happened, a plain fault with
// nth 2 never fires, while a persistent one fails the next read.
void FakePlatform::FailOn(Op op, int nth, std::uint32_t code, bool persistent) {
  faults_[op] = Fault{nth, code, persistent};
}

std::vector<std::string> FakePlatform::FileNames() const {
  std::vector<std::string> names;
  for (const auto& file : files_) names.push_back(file.first);
  return names;
}

// The call is counted before the fault is looked up, so the first call is number 1. With nth 3, a
// plain fault fails call 3 alone and a persistent one calls 3, 4, 5 and on. Calls that log
// themselves do so before coming here, which puts "fault" right after the line of the call it hit.
bool FakePlatform::Injected(Op op, const std::string& target) {
  int call = ++calls_[op];
  auto fault = faults_.find(op);
  if (fault == faults_.end()) return false;
  const Fault& f = fault->second;
  if (call == f.nth || (f.persistent && call > f.nth)) {
    last_error_ = f.code;
    log_.push_back("fault");
    hits_.push_back(Hit{op, target});
    return true;
  }
  return false;
}

std::string FakePlatform::HandleName(Handle handle) const {
  if (handle == kStdOut) return kStdoutName;
  if (handle == kStdIn) return "<stdin>";
  auto open = handles_.find(handle);
  return open == handles_.end() ? std::string() : open->second.name;
}

// Returns kInvalidHandle so that a call giving a handle can return it directly. In calls that
// return bool, `Fail(code) != kInvalidHandle` is therefore false each time: a short way to set the
// code and report failure in one statement.
Handle FakePlatform::Fail(std::uint32_t code) {
  last_error_ = code;
  return kInvalidHandle;
}

// A name without its trailing separators: "out/" => "out".
std::string FakePlatform::Strip(const std::string& name) const {
  // Under Windows rules a '/' at the end goes as well as a '\'. A name made of separators alone
  // ends up empty, which HasDir takes for a folder.
  std::string stripped = name;
  while (!stripped.empty() &&
         (stripped.back() == rules_.separator || (rules_.windows && stripped.back() == '/'))) {
    stripped.pop_back();
  }
  return stripped;
}

// Cuts at the last separator after trailing ones are gone, so "out/a.htm" and "out/a.htm/" both
// give "out". Without a separator the result is empty, as it is for "/a.htm", whose only one
// stands at position 0.
std::string FakePlatform::Parent(const std::string& name) const {
  std::string stripped = Strip(name);
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    char c = stripped[i];
    if (c == rules_.separator || (rules_.windows && (c == '/' || c == ':'))) cut = i;
  }
  return cut == std::string::npos ? std::string() : stripped.substr(0, cut);
}

// The order of the checks decides the code when several apply: a folder is kAccessDenied even at
// the open file limit, and a missing file is reported as missing before the limit is looked at.
Handle FakePlatform::OpenRead(const std::string& name) {
  log_.push_back("OpenRead " + name);
  if (Injected(kOpenRead, name)) return kInvalidHandle;
  if (name.find('\0') != std::string::npos) return Fail(kInvalidName);
  if (HasDir(name)) return Fail(kAccessDenied);
  if (files_.count(name) == 0) return Fail(HasDir(Parent(name)) ? kFileNotFound : kPathNotFound);
  // The three standard handles are part of OpenFiles. With a limit of 4 and no handed descriptors,
  // the first open sees 3 and passes; a second one, with the first still open, sees 4 and fails.
  if (open_file_limit != 0 && OpenFiles() >= open_file_limit) {
    return Fail(kTooManyOpenFiles);
  }
  Handle handle = next_handle_++;
  handles_[handle] = OpenFile{name, false, 0, false};
  return handle;
}

// A file that exists is emptied and one that doesn't is made, in both cases only after the checks,
// so a refused open leaves the old bytes alone. Read-only applies to the file itself or to the
// folder directly above it.
Handle FakePlatform::OpenWrite(const std::string& name) {
  log_.push_back("OpenWrite " + name);
  if (Injected(kOpenWrite, name)) return kInvalidHandle;
  if (name.find('\0') != std::string::npos) return Fail(kInvalidName);
  if (HasDir(name) || read_only_.count(name) != 0 || read_only_.count(Parent(name)) != 0) {
    return Fail(kAccessDenied);
  }
  if (!HasDir(Parent(name))) return Fail(kPathNotFound);
  files_[name].clear();
  Touch(name);
  Handle handle = next_handle_++;
  handles_[handle] = OpenFile{name, true, 0, false};
  return handle;
}

// An existing name is refused before permissions are considered, so it gives kAlreadyExists even
// in a read-only folder.
Handle FakePlatform::CreateNew(const std::string& name) {
  log_.push_back("CreateNew " + name);
  if (Injected(kCreateNew, name)) return kInvalidHandle;
  if (name.find('\0') != std::string::npos) return Fail(kInvalidName);
  if (HasDir(name) || files_.count(name) != 0) return Fail(kAlreadyExists);
  if (read_only_.count(Parent(name)) != 0) return Fail(kAccessDenied);
  if (!HasDir(Parent(name))) return Fail(kPathNotFound);
  files_[name].clear();
  Touch(name);
  Handle handle = next_handle_++;
  handles_[handle] = OpenFile{name, true, 0, false};
  return handle;
}

// Nothing is opened here: the same fixed number comes back each time, and OpenHandles doesn't
// rise.
Handle FakePlatform::StdHandle(StdStream which) {
  if (Injected(kStdHandle, which == StdStream::kInput ? "<stdin>" : kStdoutName)) {
    return kInvalidHandle;
  }
  if (which == StdStream::kInput) return kStdIn;
  return stdout_valid ? kStdOut : Fail(kBadHandle);
}

FileType FakePlatform::GetFileType(Handle handle) {
  if (Injected(kGetFileType, HandleName(handle))) return FileType::kUnknown;
  if (handle == kStdOut) return stdout_type;
  if (handle == kStdIn) return FileType::kChar;
  if (handles_.count(handle) != 0) return FileType::kDisk;
  last_error_ = kBadHandle;
  return FileType::kUnknown;
}

bool FakePlatform::Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) {
  *count = 0;
  if (Injected(kRead, HandleName(handle))) return false;
  const std::uint32_t asked = size;
  // calls_[kRead] already includes this call, so read_size sees 1 on the first read. The minimum
  // of 1 matters because a successful read of 0 bytes means the end of the file: a random size of
  // 0 would cut the input short.
  std::uint32_t limit = read_size ? std::max<std::uint32_t>(1, read_size(calls_[kRead])) : size;
  size = std::min(size, limit);
  const std::string* bytes = nullptr;
  std::size_t* position = nullptr;
  if (handle == kStdIn) {
    bytes = &stdin_bytes;
    position = &stdin_position_;
  } else {
    auto open = handles_.find(handle);
    if (open == handles_.end() || open->second.writing) {
      last_error_ = kBadHandle;
      return false;
    }
    bytes = &files_[open->second.name];
    position = &open->second.position;
    // Records the size asked for, before read_size cut it, and only for named files; reads of
    // standard input leave no trace here.
    file_reads_.push_back(asked);
  }
  // The position is capped at the length because a file can shrink under an open reader, through
  // OpenWrite for instance. At position 10 in a file now empty this gives 0 - 0 = 0 bytes, where
  // the plain unsigned difference would wrap to a huge count.
  std::size_t n = std::min<std::size_t>(size, bytes->size() - std::min(*position, bytes->size()));
  std::memcpy(buffer, bytes->data() + *position, n);
  *position += n;
  *count = static_cast<std::uint32_t>(n);
  return true;
}

// Bytes go to the end of the file's contents; the handle's position plays no part. Standard output
// counts under an Op of its own, so a fault on kWrite leaves it alone.
bool FakePlatform::Write(Handle handle, const char* data, std::uint32_t size,
                         std::uint32_t* count) {
  *count = 0;
  if (Injected(handle == kStdOut ? kStdoutWrite : kWrite, HandleName(handle))) return false;
  const std::uint32_t asked = size;
  // A short write is still a success: with write_limit 4, a write of 10 bytes stores 4, returns
  // true and reports 4 unless write_count says otherwise. The caller has to send the rest.
  size = std::min(size, write_limit);
  if (handle == kStdOut) {
    stdout_.append(data, size);
    // The size after the cut is kept here, whereas file_writes_ below gets the size asked for.
    stdout_writes_.push_back(size);
  } else {
    auto open = handles_.find(handle);
    if (open == handles_.end() || !open->second.writing) {
      last_error_ = kBadHandle;
      return false;
    }
    files_[open->second.name].append(data, size);
    Touch(open->second.name);
    file_writes_.push_back(asked);
  }
  *count = write_count ? write_count(size) : size;
  return true;
}

// The log line is built while the entry still exists, since the name is lost with it. A handle
// without an entry is logged by number, so closing standard output gives "Close 11".
bool FakePlatform::Close(Handle handle) {
  auto open = handles_.find(handle);
  log_.push_back("Close " + (open == handles_.end() ? std::to_string(handle) : open->second.name));
  if (Injected(kClose, HandleName(handle))) {
    // The handle is gone all the same, as with a real close that reports a failure.
    if (open != handles_.end()) handles_.erase(open);
    return false;
  }
  if (handle == kStdIn || handle == kStdOut) return true;
  // Handle numbers are not reused, so closing a file twice ends here with kBadHandle and can't hit
  // a file opened in between.
  if (open == handles_.end()) {
    last_error_ = kBadHandle;
    return false;
  }
  handles_.erase(open);
  locks_.erase(handle);
  return true;
}

// With a limit of 10 and descriptors 5 and 12 handed down, only 5 counts, giving 3 + 1 plus the
// open files. Searches and watches are not included, though OpenHandles counts them.
std::uint64_t FakePlatform::OpenFiles() {
  std::uint64_t handed = 0;
  for (std::uint64_t number : handed_descriptors) {
    handed += open_file_limit == 0 || number < open_file_limit ? 1 : 0;
  }
  return 3 + handed + handles_.size();
}

bool FakePlatform::CurrentDirectory(std::string* folder) {
  if (Injected(kCurrentDirectory)) return false;
  if (current_directory.empty()) {
    last_error_ = kFileNotFound;
    return false;
  }
  *folder = current_directory;
  return true;
}

// An unset variable returns false and leaves last_error_ as it was; only an injected fault sets a
// code.
bool FakePlatform::GetEnvironment(const char* name, std::string* value) {
  if (Injected(kGetEnvironment, name)) return false;
  auto entry = environment.find(name);
  if (entry == environment.end()) return false;
  *value = entry->second;
  return true;
}

bool FakePlatform::NameToUtf8(std::string_view name, std::string* text) {
  if (Injected(kNameToUtf8, std::string(name))) return false;
  if (!ansi_names) {
    text->assign(name);
    return true;
  }
  text->clear();
  // Bytes from 0x80 up become two. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8
  // form of U+00E9.
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      *text += c;
    } else {
      *text += static_cast<char>(0xC0 | (u >> 6));
      *text += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return true;
}

// The reverse of NameToUtf8. On failure under ansi_names, `name` is left with the characters
// converted up to that point, so it must not be used.
bool FakePlatform::NameFromUtf8(std::string_view text, std::string* name) {
  if (Injected(kNameFromUtf8, std::string(text))) return false;
  if (!ansi_names) {
    name->assign(text);
    return true;
  }
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x80) {
      *name += static_cast<char>(u);
    } else if ((u == 0xC2 || u == 0xC3) && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      *name += static_cast<char>(((u & 0x1F) << 6) | (text[++i] & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

// A standard handle gets no size either, as it isn't in handles_.
bool FakePlatform::RegularFileSize(Handle handle, std::uint64_t* size) {
  if (Injected(kRegularFileSize, HandleName(handle))) return false;
  auto open = handles_.find(handle);
  if (open == handles_.end() || not_regular.count(open->second.name) != 0) return false;
  std::uint64_t bytes = files_[open->second.name].size();
  *size = reported_size ? reported_size(open->second.name, bytes) : bytes;
  return true;
}

// The result is itself the error code, 0 meaning no refusal. A name that doesn't exist gives 0
// even when it was set read-only.
std::uint32_t FakePlatform::WriteRefusal(const std::string& name) {
  log_.push_back("WriteRefusal " + name);
  if (Injected(kWriteRefusal, name)) return last_error_;
  std::string stripped = Strip(name);
  bool exists = HasDir(stripped) || files_.count(stripped) != 0;
  return exists && read_only_.count(stripped) != 0 ? std::uint32_t{kAccessDenied} : 0;
}

bool FakePlatform::DirExists(const std::string& name) {
  return !Injected(kDirExists, name) && HasDir(name);
}

FileKind FakePlatform::GetFileKind(const std::string& name) {
  if (Injected(kGetFileKind, name)) return FileKind::kNone;
  return KindOf(name);
}

// Works uncounted, for GetFileKind and for ListFolder's links. A link that leads nowhere gives
// kNone.
FileKind FakePlatform::KindOf(const std::string& name) const {
  if (!symlinks_.empty()) {
    std::string real = Resolve(name);
    if (real.empty()) return FileKind::kNone;
    // Resolve returns the plain whole path when it met no link. The lookups below then use the
    // name as given, because the maps may hold it in relative form; only a name that a link did
    // change is looked up again under its real path.
    if (real != WholePath(name, current_directory, rules_)) return KindOf(real);
  }
  if (HasDir(name)) return FileKind::kDirectory;
  auto kind = kinds.find(Strip(name));
  if (kind != kinds.end()) return kind->second;
  return files_.count(Strip(name)) != 0 ? FileKind::kFile : FileKind::kNone;
}

// Makes one level only: the parent must exist already. Since the name is stripped first, "out/"
// and "out" are the same folder, and a file of that name blocks it too.
bool FakePlatform::MkDir(const std::string& name) {
  log_.push_back("MkDir " + name);
  if (Injected(kMkDir, name)) return false;
  if (name.find('\0') != std::string::npos) return Fail(kInvalidName) != kInvalidHandle;
  std::string stripped = Strip(name);
  if (HasDir(stripped) || files_.count(stripped) != 0) {
    return Fail(kAlreadyExists) != kInvalidHandle;
  }
  if (!HasDir(Parent(stripped))) return Fail(kPathNotFound) != kInvalidHandle;
  if (read_only_.count(Parent(stripped)) != 0) return Fail(kAccessDenied) != kInvalidHandle;
  dirs_.insert(stripped);
  return true;
}

bool FakePlatform::Rename(const std::string& from, const std::string& to) {
  log_.push_back("Rename " + from + " " + to);
  // The fault is recorded against the new name, so Hits shows `to` and not `from`.
  if (Injected(kRename, to)) return false;
  auto file = files_.find(from);
  if (file == files_.end()) return Fail(kFileNotFound) != kInvalidHandle;
  if (HasDir(to) || read_only_.count(to) != 0) return Fail(kAccessDenied) != kInvalidHandle;
  if (!HasDir(Parent(to))) return Fail(kPathNotFound) != kInvalidHandle;
  // The bytes are moved out before the erase, which destroys the entry that holds them. An
  // existing file at `to` is replaced.
  std::string bytes = std::move(file->second);
  files_.erase(file);
  files_[to] = std::move(bytes);
  times_[to] = times_[from];
  times_.erase(from);
  // The modification time has come along from the old name. A file written at tick 1001 and
  // renamed at 1002 ends with 1001 as modification time and 1002 as change time.
  Touch(to, /*content=*/false);
  return true;
}

bool FakePlatform::RemoveFile(const std::string& name) {
  log_.push_back("RemoveFile " + name);
  if (Injected(kRemoveFile, name)) return false;
  if (files_.erase(name) == 0) return Fail(kFileNotFound) != kInvalidHandle;
  times_.erase(name);
  return true;
}

bool FakePlatform::RemoveFolder(const std::string& name) {
  log_.push_back("RemoveFolder " + name);
  if (Injected(kRemoveFolder, name)) return false;
  std::string stripped = Strip(name);
  if (!HasDir(stripped)) return Fail(kPathNotFound) != kInvalidHandle;
  std::string prefix = stripped + "/";
  auto under = [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; };
  for (const auto& file : files_) {
    if (under(file.first)) return Fail(kAccessDenied) != kInvalidHandle;
  }
  for (const std::string& dir : dirs_) {
    if (under(dir)) return Fail(kAccessDenied) != kInvalidHandle;
  }
  dirs_.erase(stripped);
  return true;
}

// The folder is taken without a check that it exists. From here on relative names are made whole
// from it, while the keys in the maps stay as they were.
bool FakePlatform::ChangeDirectory(const std::string& folder) {
  log_.push_back("ChangeDirectory " + folder);
  if (Injected(kChangeDirectory, folder)) return false;
  current_directory = folder;
  return true;
}

// No other process shares the fake: a lock already held fails, whether or not it would wait.
Handle FakePlatform::LockFile(const std::string& name, bool) {
  log_.push_back("LockFile " + name);
  if (Injected(kLockFile, name)) return kInvalidHandle;
  for (const auto& lock : locks_) {
    if (lock.second == name) return Fail(kSharingViolation);
  }
  if (!HasDir(Parent(name))) return Fail(kPathNotFound);
  // emplace leaves the bytes of a file that is already there, so taking a lock never empties it.
  // Neither case moves the file's times.
  files_.emplace(name, std::string());
  Handle handle = next_handle_++;
  handles_[handle] = OpenFile{name, true, 0, false};
  locks_[handle] = name;
  return handle;
}

// If `a` is a file, `b` must be one with the same identity, so two names joined by Link are the
// same. Otherwise both are compared as folders: "out/" and "out" match, and "." equals the empty
// name.
bool FakePlatform::SameFile(const std::string& a, const std::string& b) {
  if (Injected(kSameFile, a)) return false;
  FileIdentity ia, ib;
  if (IdentityOf(a, &ia)) return IdentityOf(b, &ib) && ia == ib;
  // A folder is one under its name with or without separators after it; "." is the current one.
  auto folder = [&](const std::string& name) {
    std::string stripped = Strip(name);
    return stripped == "." ? std::string() : stripped;
  };
  return HasDir(folder(a)) && folder(a) == folder(b);
}

// A file's identity is its name's hash, through a link its target's.
bool FakePlatform::HandleIdentity(Handle handle, FileIdentity* id) {
  if (Injected(kHandleIdentity, HandleName(handle))) return false;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return Fail(kBadHandle) != kInvalidHandle;
  return IdentityOf(open->second.name, id);
}

bool FakePlatform::NameIdentity(const std::string& name, FileIdentity* id) {
  return !Injected(kNameIdentity, name) && IdentityOf(name, id);
}

// One Link is followed, not a chain, and the target must be a file that exists. `id` is left
// untouched when the answer is false.
bool FakePlatform::IdentityOf(const std::string& name, FileIdentity* id) const {
  std::string stripped = Strip(name);
  auto link = links_.find(stripped);
  if (link != links_.end()) stripped = link->second;
  if (files_.count(stripped) == 0) return false;
  *id = FileIdentity{1, 0, std::hash<std::string>{}(stripped)};
  return true;
}

bool FakePlatform::LinkTarget(const std::string& name, std::string* target) {
  if (Injected(kLinkTarget, name)) return false;
  // Gives the target as it was set, relative or whole; Resolve is what follows it.
  auto link = symlinks_.find(Strip(name));
  if (link == symlinks_.end()) return false;
  *target = link->second;
  return true;
}

// Links are looked up by whole names, since the path is made whole first. A path that needs 40
// replacements still resolves: passes 0 to 39 each replace one link and pass 40 finds none.
std::string FakePlatform::Resolve(const std::string& name) const {
  std::string path = WholePath(name, current_directory, rules_);
  const char separator = rules_.separator;
  // Each pass replaces the first link on the way by its target; a chain of 40 is a loop.
  for (int hops = 0; hops <= 40; ++hops) {
    std::string stripped = Strip(path);
    bool replaced = false;
    // Tries each leading part from the shortest, as a link higher up changes where the rest leads.
    // With "/site/cur" linked to "v2", "/site/cur/a.htm" finds nothing at "/site", matches at
    // length 9, and becomes "/site/v2/a.htm".
    for (std::size_t end = 1; end <= stripped.size() && !replaced; ++end) {
      if (end != stripped.size() && stripped[end] != separator) continue;
      auto link = symlinks_.find(stripped.substr(0, end));
      if (link == symlinks_.end()) continue;
      std::string base = Parent(link->first);
      // An empty base means the link stands directly in the root, so a relative target starts from
      // the separator.
      std::string target = WholePath(link->second, base.empty() ? std::string(1, separator) : base,
                                     rules_);
      path = NormalPath(target + stripped.substr(end), rules_);
      replaced = true;
    }
    if (!replaced) return path;
  }
  return std::string();
}

bool FakePlatform::IsDescriptorLink(const std::string& name) {
  // Called for its side effects: the call is counted, and a fault still shows in the log and in
  // Hits.
  Injected(kIsDescriptorLink, name);
  return false;  // the fake has no file of a descriptor: a failure says no as well
}

Handle FakePlatform::OpenDescriptorFile(const std::string& name) {
  if (Injected(kOpenDescriptorFile, name)) return kInvalidHandle;
  // Goes through the public OpenWrite, so it also counts and logs as one, and a fault on
  // kOpenWrite fails it too.
  return OpenWrite(name);
}

// The fake's links are all symbolic ones that LinkTarget tells.
bool FakePlatform::FinalName(const std::string& name, std::string*) {
  Injected(kFinalName, name);
  return false;
}

// Entries come as files, then folders, then links, each group in name order. The folder is
// resolved to a whole name first, so children must be stored under whole names to be found.
bool FakePlatform::ListFolder(const std::string& name, std::vector<FolderEntry>* entries) {
  log_.push_back("ListFolder " + name);
  entries->clear();
  if (Injected(kListFolder, name)) return false;
  std::string folder = Strip(Resolve(name));
  if (!HasDir(folder)) return Fail(kPathNotFound) != kInvalidHandle;
  auto add = [&](const std::string& child, FileKind kind, bool is_link) {
    // An empty child comes from AddDir("/"). When the root is listed its parent equals the folder,
    // and substr(1) of an empty string would throw.
    if (child.empty() || Parent(child) != folder) return;
    // Steps over the folder and the separator: for "/site", 6 characters, which leaves "a.htm" of
    // "/site/a.htm".
    std::size_t skip = folder.size() + 1;
    entries->push_back(FolderEntry{child.substr(skip), kind, is_link});
  };
  for (const auto& file : files_) {
    // A name that is both a file and a symbolic link is listed once, by the loop over the links.
    if (symlinks_.count(file.first) != 0) continue;
    auto kind = kinds.find(file.first);
    add(file.first, kind != kinds.end() ? kind->second : FileKind::kFile, false);
  }
  for (const std::string& dir : dirs_) add(dir, FileKind::kDirectory, false);
  for (const auto& link : symlinks_) add(link.first, KindOf(link.first), true);
  return true;
}

// A name in `resolved` leads where it says; every other one as the symbolic links lead it.
bool FakePlatform::RealPath(const std::string& name, std::string* path) {
  if (Injected(kRealPath, name)) return false;
  return RealPathOf(name, path);
}

// An entry in `resolved` wins without a check that its target exists. Any other name must lead to
// a file or folder of the fake, or the call fails with kFileNotFound.
bool FakePlatform::RealPathOf(const std::string& name, std::string* path) {
  auto link = resolved.find(Strip(name));
  if (link != resolved.end()) {
    *path = link->second;
    return true;
  }
  std::string real = Resolve(name);
  // The fake keeps names whole or from the current folder: either may hold the entry.
  bool relative_entry = real == WholePath(name, current_directory, rules_) &&
                        (files_.count(Strip(name)) != 0 || HasDir(name));
  if (real.empty() || (files_.count(Strip(real)) == 0 && !HasDir(real) && !relative_entry)) {
    return Fail(kFileNotFound) != kInvalidHandle;
  }
  *path = Strip(real).empty() ? std::string(1, rules_.separator) : Strip(real);
  return true;
}

Handle FakePlatform::FindFirst(const std::string& pattern, std::string* name) {
  log_.push_back("FindFirst " + pattern);
  if (Injected(kFindFirst, pattern)) return kInvalidHandle;
  PatternParts parts = SplitPattern(pattern, rules_);
  std::string directory = Strip(std::string(parts.directory));
  std::string wanted(parts.name);
  if (!HasDir(directory)) return Fail(kPathNotFound);
  Search search;
  std::string prefix = directory.empty() ? std::string() : directory + rules_.separator;
  // Keeps direct children only: for the folder "out", "out/sub/x.htm" leaves "sub/x.htm", whose
  // separator rules it out. Files and folders both go through this test.
  auto consider = [&](const std::string& full) {
    if (full.compare(0, prefix.size(), prefix) != 0) return;
    std::string rest = full.substr(prefix.size());
    if (rest.empty() || rest.find(rules_.separator) != std::string::npos) return;
    if (MatchesPattern(wanted, rest)) search.names.push_back(rest);
  };
  for (const auto& file : files_) consider(file.first);
  for (const auto& dir : dirs_) consider(dir);
  if (search.names.empty()) return Fail(kFileNotFound);
  std::sort(search.names.begin(), search.names.end(),
            [](const std::string& x, const std::string& y) { return SearchOrderLess(x, y); });
  *name = search.names[0];
  // Name 0 has just been given to the caller, so FindNext goes on from 1. The list is fixed at
  // this point; files made later don't join the search.
  search.next = 1;
  // Nothing is registered unless the whole call succeeds, as with a real search that runs
  // out of memory.
  Handle handle = next_handle_;
  searches_.emplace(handle, std::move(search));
  ++next_handle_;
  return handle;
}

bool FakePlatform::FindNext(Handle handle, std::string* name) {
  if (Injected(kFindNext)) return false;
  auto search = searches_.find(handle);
  // An unknown or closed search looks the same as a finished one: kNoMoreFiles.
  if (search == searches_.end() || search->second.next >= search->second.names.size()) {
    last_error_ = kNoMoreFiles;
    return false;
  }
  *name = search->second.names[search->second.next++];
  return true;
}

void FakePlatform::FindClose(Handle handle) {
  log_.push_back("FindClose");
  searches_.erase(handle);
}

std::size_t FakePlatform::SystemErrorText(std::uint32_t code, char* buffer,
                                          std::size_t capacity) {
  if (Injected(kSystemErrorText)) return 0;
  auto text = system_texts.find(code);
  if (text != system_texts.end()) {
    // The text must be shorter than the buffer, not just fit: 10 characters need a capacity of 11.
    // No terminator is copied, so the caller has to go by the returned length.
    if (text->second.size() >= capacity) return 0;
    text->second.copy(buffer, text->second.size());
    return text->second.size();
  }
  int n = std::snprintf(buffer, capacity, "Fake system text %u.\r\n", code);
  // snprintf returns the length the whole text needs, so a value at or above the capacity means
  // the text was cut, and 0 is reported instead.
  return n < 0 || static_cast<std::size_t>(n) >= capacity ? 0 : static_cast<std::size_t>(n);
}

bool FakePlatform::NamesEqual(std::string_view a, std::string_view b) {
  return EqualsIgnoringAsciiCase(a, b);
}

// Case is folded under POSIX rules too, as in NamesEqual, although the fake's own maps keep
// "A.htm" and "a.htm" apart.
std::optional<std::string> FakePlatform::NameKey(std::string_view name) {
  if (Injected(kNameKey, std::string(name))) return std::nullopt;
  return UpperAscii(name);
}

std::size_t FakePlatform::ProgramPath(char* buffer, std::size_t capacity) {
  if (Injected(kProgramPath)) return 0;
  if (program_path_error != 0) {
    Fail(program_path_error);
    return 0;
  }
  std::size_t n = std::min(program_path.size(), capacity);
  std::memcpy(buffer, program_path.data(), n);
  // Returns the whole length even when less was copied: the default path of 18 characters in a
  // buffer of 8 copies 8 and returns 18, which tells the caller to retry with more room.
  // ProgramFileName returns only what it copied.
  return program_path.size();
}

std::size_t FakePlatform::ProgramFileName(char* buffer, std::size_t capacity) {
  if (Injected(kProgramFileName)) return 0;
  std::string_view name = NamePartView(program_path, rules_);
  std::size_t n = std::min(name.size(), capacity);
  std::memcpy(buffer, name.data(), n);
  return n;
}

// Fills one form only: the unsplit line under Windows rules, the argument list otherwise.
CommandLine FakePlatform::ReadCommandLine() {
  CommandLine line;
  if (rules_.windows) {
    line.whole = true;
    line.line = command_line;
  } else {
    line.args = args;
  }
  return line;
}

Handle FakePlatform::StartWatch(const WatchFolders& folders) {
  log_.push_back("StartWatch");
  if (Injected(kStartWatch)) return kInvalidHandle;
  const Handle watch = next_handle_++;
  // False means not woken yet. The entry stays until StopWatch, so a watch left open shows in
  // OpenHandles.
  watches_[watch] = false;
  watch_covers_.push_back(folders);
  return watch;
}

bool FakePlatform::ChangeWatch(Handle watch, const WatchFolders& folders) {
  log_.push_back("ChangeWatch");
  if (Injected(kChangeWatch)) return false;
  if (watches_.count(watch) == 0) return Fail(kBadHandle), false;
  // Added to the history and not put in place of the earlier folders, so a test can compare each
  // step. The watch's woken state doesn't change.
  watch_covers_.push_back(folders);
  return true;
}

WatchResult FakePlatform::ReadWatch(Handle watch, std::vector<std::string>* changed,
                                    int timeout_ms) {
  log_.push_back(timeout_ms < 0 ? "ReadWatch" : "ReadWatch " + std::to_string(timeout_ms));
  if (Injected(kReadWatch)) return WatchResult::kFailed;
  auto found = watches_.find(watch);
  if (found == watches_.end()) {
    Fail(kBadHandle);
    return WatchResult::kFailed;
  }
  // Checked before the queue: a woken watch stops even with events waiting, and as the flag is
  // never cleared, later reads of it stop as well.
  if (found->second) return WatchResult::kStopped;
  if (watch_events.empty()) return timeout_ms < 0 ? WatchResult::kStopped : WatchResult::kTimeout;
  WatchEvent event = std::move(watch_events.front());
  watch_events.pop_front();
  // Names are added after those already in `changed`; a caller that wants only the new ones must
  // clear it first.
  changed->insert(changed->end(), event.names.begin(), event.names.end());
  return event.result;
}

void FakePlatform::WakeWatch(Handle watch) {
  auto found = watches_.find(watch);
  if (found != watches_.end()) found->second = true;
}

bool FakePlatform::WakeWatchOnInterrupt(Handle watch) {
  if (Injected(kWakeWatchOnInterrupt)) return false;
  if (watches_.count(watch) == 0) return Fail(kBadHandle), false;
  // Only one watch is remembered, a later call taking over from an earlier one. No signal handler
  // is set up.
  interrupt_watch_ = watch;
  return true;
}

void FakePlatform::StopWatch(Handle watch) {
  log_.push_back("StopWatch");
  // Without this, WatchTakesInterrupts would go on saying true for a watch that is gone.
  if (interrupt_watch_ == watch) interrupt_watch_ = kInvalidHandle;
  watches_.erase(watch);
}

}  // namespace zoknit
