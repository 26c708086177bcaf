#include "site/page_run.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "batch.h"
#include "cmdline.h"
#include "errors.h"
#include "expand.h"
#include "failure_code.h"
#include "host_rules.h"
#include "main.h"
#include "platform/forwarding_platform.h"
#include "report.h"
#include "settings.h"
#include "textio.h"

namespace zoknit {

namespace {

constexpr std::string_view kBesidePrefix = ".zoknit-";
constexpr std::string_view kBesideSuffix = ".tmp";

// Stands for standard output inside a page's run: no host gives out this handle.
constexpr Handle kConsole = -77;

// True when `path` is `folder` or lies inside it; both whole and normal, the folder ending in
// its separator. Windows compares without regard to the case of a-z.
bool Inside(const std::string& path, const std::string& folder, const HostRules& rules) {
  std::string_view base(folder);
  if (!base.empty() && base.back() == rules.separator) base.remove_suffix(1);
  if (path.size() < base.size()) return false;
  std::string_view head(path.data(), base.size());
  bool same = rules.windows ? EqualsIgnoringAsciiCase(head, base) : head == base;
  return same && (path.size() == base.size() || path[base.size()] == rules.separator);
}

// The platform of one page's run: standard output is captured, and each open for reading is
// held against the site's boundary and recorded with its stamp, or as a name not found.
class PagePlatform : public ForwardingPlatform {
 public:
  PagePlatform(Platform& target, const ResolvedBoundary& folders, PageOutcome* outcome)
      : ForwardingPlatform(target), folders_(folders), outcome_(*outcome) {}

  const std::string& Console() const { return console_; }

  Handle StdHandle(StdStream which) override {
    own_code_ = 0;
    return which == StdStream::kOutput ? kConsole : target_.StdHandle(which);
  }
  FileType GetFileType(Handle handle) override {
    own_code_ = 0;
    return handle == kConsole ? FileType::kPipe : target_.GetFileType(handle);
  }
  bool Read(Handle handle, char* buffer, std::uint32_t size, std::uint32_t* count) override {
    own_code_ = 0;
    return target_.Read(handle, buffer, size, count);
  }
  bool Write(Handle handle, const char* data, std::uint32_t size, std::uint32_t* count) override {
    own_code_ = 0;
    if (handle != kConsole) return target_.Write(handle, data, size, count);
    console_.append(data, size);
    *count = size;
    return true;
  }
  bool Close(Handle handle) override {
    own_code_ = 0;
    return handle == kConsole || target_.Close(handle);
  }
  bool RegularFileSize(Handle handle, std::uint64_t* size) override {
    return handle != kConsole && target_.RegularFileSize(handle, size);
  }
  std::uint32_t LastError() override { return own_code_ != 0 ? own_code_ : target_.LastError(); }

  // A name that leaves the allowed folders is refused before anything of it is asked, so a
  // page learns nothing of the machine; a name inside them is opened, and then the file
  // opened is held against them too (a link that leads out). A FIFO would hold the run until
  // some program writes to it, and a device is no file of a site: both are refused as well.
  // The stamp is taken before the open, so a change while the file is read shows next time.
  Handle OpenRead(const std::string& name) override {
    own_code_ = 0;
    if (!IsNamedInside(name)) return Refuse(name, /*outside=*/true);
    FileStamp stamp;
    target_.StampOf(name, &stamp);
    if (stamp.kind == FileKind::kFifo || stamp.kind == FileKind::kOther) {
      return Refuse(name, /*outside=*/false);
    }
    Handle handle = target_.OpenRead(name);
    if (handle == kInvalidHandle) {
      std::uint32_t code = target_.LastError();
      if (code == kFileNotFound || code == kPathNotFound) Note(&outcome_.missing, name);
      return handle;
    }
    // Most includes are opened by page after page: the same file as last time is inside still.
    FileIdentity id;
    const bool identified = target_.HandleIdentity(handle, &id) && !(id == FileIdentity());
    auto found = folders_.inside.find(name);
    if (!identified || found == folders_.inside.end() || !(found->second == id)) {
      if (!OpenedInside(target_, name, handle, folders_)) {
        target_.Close(handle);
        return Refuse(name, /*outside=*/true);
      }
      if (identified) folders_.inside[name] = id;
    }
    if (recorded_.insert(name).second) outcome_.opened.push_back(OpenedFile{name, stamp});
    return handle;
  }

 private:
  // NamedInside, kept for the names of includes; a page's own name, asked first and once, is
  // not kept.
  bool IsNamedInside(const std::string& name) {
    if (outcome_.opened.empty()) return NamedInside(name, folders_, target_.Rules());
    auto found = folders_.named_inside.find(name);
    if (found == folders_.named_inside.end()) {
      found =
          folders_.named_inside.emplace(name, NamedInside(name, folders_, target_.Rules())).first;
    }
    return found->second;
  }

  Handle Refuse(const std::string& name, bool outside) {
    if (outside) Note(&outcome_.outside, name);
    own_code_ = kAccessDenied;
    return kInvalidHandle;
  }

  static void Note(std::vector<std::string>* names, const std::string& name) {
    if (std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
  }

  const ResolvedBoundary& folders_;
  PageOutcome& outcome_;
  std::unordered_set<std::string> recorded_;
  std::string console_;
  std::uint32_t own_code_ = 0;  // the failure of a refused open, until the next call
};

bool IsSeparator(char c, const HostRules& rules) {
  return c == rules.separator || (rules.windows && c == '/');
}

// The folder part of an output's name, up to its last separator: the system's own rule for
// a name it is handed, so Windows takes "/" as well as its backslash (and a drive's ":").
std::string FolderOf(const std::string& name, const HostRules& rules) {
  std::size_t end = name.size();
  while (end > 0 && !IsSeparator(name[end - 1], rules) &&
         !(rules.windows && name[end - 1] == ':')) {
    --end;
  }
  return name.substr(0, end);
}

// Makes the folder and the folders above it that are missing.
void MakeFolders(const std::string& folder) {
  Platform& sys = Sys();
  if (folder.empty() || sys.DirExists(folder)) return;
  const HostRules& rules = sys.Rules();
  std::string parent = folder;
  while (!parent.empty() && IsSeparator(parent.back(), rules)) parent.pop_back();
  parent = FolderOf(parent, rules);
  if (!parent.empty() && parent != folder) MakeFolders(parent);
  if (!sys.MkDir(folder) && !sys.DirExists(folder)) {
    RaiseInOutError(static_cast<std::int32_t>(sys.LastError()));
  }
}

// Writes the page's lines to a new file of a short name of its own beside the output, then
// renames it into place: a reader sees the old page or the new one, and a link where the
// output goes is replaced, never written through. The output's folders are made when the
// file beside can't be made for want of them: most pages go to a folder that exists.
void WriteBeside(const std::string& out_file, std::string_view text) {
  Platform& sys = Sys();
  const std::string folder = FolderOf(out_file, sys.Rules());
  std::string temp;
  Handle handle = kInvalidHandle;
  static std::uint32_t serial = 0;
  bool folders_made = false;
  for (int attempt = 0; attempt < 100 && handle == kInvalidHandle; ++attempt) {
    temp = folder + std::string(kBesidePrefix) + std::to_string(sys.ProcessId()) + "-" +
           std::to_string(++serial) + std::string(kBesideSuffix);
    handle = sys.CreateNew(temp);
    if (handle != kInvalidHandle) break;
    const std::uint32_t code = sys.LastError();
    if ((code == kPathNotFound || code == kFileNotFound) && !folders_made) {
      MakeFolders(folder);
      folders_made = true;
    } else if (code != kAlreadyExists) {
      break;
    }
  }
  if (handle == kInvalidHandle) RaiseInOutError(static_cast<std::int32_t>(sys.LastError()));
  std::int32_t code = 0;
  bool written = true;
  while (written && !text.empty()) {
    auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 1u << 30));
    written = WriteWhole(handle, text.data(), size, &code);
    text.remove_prefix(size);
  }
  if (!sys.Close(handle) && written) {
    written = false;
    code = static_cast<std::int32_t>(sys.LastError());
  }
  if (written && !sys.Rename(temp, out_file)) {
    written = false;
    code = static_cast<std::int32_t>(sys.LastError());
  }
  if (!written) {
    sys.RemoveFile(temp);
    RaiseInOutError(code);
  }
}

// The page's run as RunBatch runs one match, for the page by its name.
void RunOne(const PageJob& job, PageOutcome* outcome) {
  Platform& sys = Sys();
  Switches switches;
  // zoknit looks for a bare name in its own folder; a site's page is in the current one.
  switches.root = job.page;
  if (DirectoryPart(job.page, sys.Rules()).empty()) {
    switches.root = std::string(".") + sys.Rules().separator + job.page;
  }
  switches.verbose = job.verbose;
  switches.out_path = FolderOf(job.out_file, sys.Rules());
  SetSwitches(switches);
  // The page's files are read in blocks of their size, zoknit's fast mode, which reads the same
  // lines: the output goes from memory in one write, so the mode's one difference, what a
  // failed write leaves in an output, never arises.
  FastIo = true;
  SettleInPath();
  if (HostRewrite(NamePart(RootHtmlFile, sys.Rules()), sys.Rules()) != NameRewrite::kNone) {
    RaiseInOutError(kInvalidName);
  }
  ProcessFile(RootHtmlFile, Lines);
  // The same-file guard: the output is the page, or a file the page includes. The output's
  // identity is asked once, against those the run took of its files (the page's first).
  std::string_view input;
  FileStamp out;
  if (EqualsIgnoringAsciiCase(job.out_file, RootHtmlFile)) {
    input = RootHtmlFile;
  } else if (sys.StampOf(job.out_file, &out) && out.kind == FileKind::kFile &&
             !(out.id == FileIdentity())) {
    auto same = [&](const OpenedFile& file) {
      return file.stamp.kind == FileKind::kFile && file.stamp.id == out.id;
    };
    if (!outcome->opened.empty() && same(outcome->opened.front())) {
      input = RootHtmlFile;
    } else {
      for (const OpenedFile& file : outcome->opened) {
        if (same(file)) input = file.name;
      }
    }
  }
  if (!input.empty()) {
    ConsoleOut.WriteLine({"*** ERROR ***: Output file same as input file: ", input});
    ConsoleOut.WriteLine("");
    return;
  }
  outcome->directive_left = Lines.Text().find(kDirectiveOpening) != std::string_view::npos;
  WriteBeside(job.out_file, Lines.Text());
  outcome->written = true;
}

std::vector<std::string> ConsoleLines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find("\r\n");
    lines.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 2);
  }
  return lines;
}

}  // namespace

namespace {

bool RealInside(const std::string& path, const ResolvedBoundary& boundary,
                const HostRules& rules) {
  for (const std::string& folder : boundary.real) {
    if (Inside(path, folder, rules)) return true;
  }
  return false;
}

}  // namespace

bool NamedInside(const std::string& name, const ResolvedBoundary& boundary,
                 const HostRules& rules) {
  if (IsDeviceName(name, rules)) return false;
  std::string whole = WholePath(name, boundary.current, rules);
  for (const std::string& folder : boundary.named) {
    if (Inside(whole, folder, rules)) return true;
  }
  return RealInside(whole, boundary, rules);  // an allowed folder named through a link
}

bool OpenedInside(Platform& sys, const std::string& name, Handle handle,
                  const ResolvedBoundary& boundary) {
  std::string real;
  bool known = sys.HandlePath(handle, &real) || sys.RealPath(name, &real);
  return known && RealInside(NormalPath(real, sys.Rules()), boundary, sys.Rules());
}

bool IsBesideName(std::string_view name) {
  if (name.size() <= kBesidePrefix.size() + kBesideSuffix.size() ||
      name.substr(0, kBesidePrefix.size()) != kBesidePrefix ||
      name.substr(name.size() - kBesideSuffix.size()) != kBesideSuffix) {
    return false;
  }
  std::string_view middle =
      name.substr(kBesidePrefix.size(), name.size() - kBesidePrefix.size() - kBesideSuffix.size());
  std::size_t dash = middle.find('-');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(middle.substr(0, dash)) &&
         digits(middle.substr(dash + 1));
}

ResolvedBoundary ResolveBoundary(const SiteBoundary& boundary) {
  Platform& sys = Sys();
  const HostRules& rules = sys.Rules();
  ResolvedBoundary folders;
  sys.CurrentDirectory(&folders.current);
  for (const std::string& folder : boundary.allowed) {
    std::string whole = WholePath(folder, folders.current, rules);
    folders.named.push_back(whole);
    std::string real;
    if (sys.RealPath(whole, &real)) folders.real.push_back(NormalPath(real, rules));
  }
  return folders;
}

PageOutcome RunPage(const PageJob& job, const SiteBoundary& boundary) {
  return RunPage(job, ResolveBoundary(boundary));
}

PageOutcome RunPage(const PageJob& job, const ResolvedBoundary& boundary) {
  PageOutcome outcome;
  Platform& host = Sys();
  LineEndsPlatform copies(host);
  Platform& reads = job.line_ends == LineEnds::kAny ? static_cast<Platform&>(copies) : host;
  PagePlatform page(reads, boundary, &outcome);
  {
    ScopedPlatform guard(&page);
    ResetRun();
    int status = 0;
    try {
      RunOne(job, &outcome);
      status = NormalEnd();
    } catch (const EInOutError& error) {
      outcome.code = error.Code();
      status = FailureEnd(error);
    } catch (const EWin32Error& error) {
      outcome.code = static_cast<std::int32_t>(error.Code());
      status = FailureEnd(error);
    } catch (const Exception& error) {
      status = FailureEnd(error);
    } catch (const std::bad_alloc&) {
      status = FailureEnd(OutOfMemory());
    } catch (const std::length_error&) {
      status = FailureEnd(OutOfMemory());
    }
    outcome.failed = status != 0;
    ResetRun();
  }
  outcome.console = ConsoleLines(page.Console());
  if (!outcome.failed) {
    for (const std::string& line : outcome.console) {
      if (line.compare(0, 13, "*** ERROR ***") == 0) outcome.error_line = true;
    }
  }
  if (outcome.written) host.StampOf(job.out_file, &outcome.output);
  return outcome;
}

}  // namespace zoknit
