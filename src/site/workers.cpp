#include "site/workers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "failure_code.h"
#include "host_rules.h"
#include "platform/platform.h"

namespace zoknit {

namespace {

// A worker's start (a process, its pipes, the program's own start) costs about what this many
// pages do: fewer pages a worker run in this process.
constexpr std::size_t kPagesPerStart = 32;
// Jobs go to a worker in batches, so the pipes' round trips cost little per page; a batch is
// small enough that the last ones share out evenly.
constexpr std::size_t kMostPerBatch = 64;

constexpr std::uint32_t kLargestFrame = 1u << 30;
constexpr char kBoundaryFrame = 'B';
constexpr char kJobsFrame = 'J';
constexpr char kOutcomesFrame = 'O';

constexpr std::string_view kWorkerDied =
    "zoknit-site: the worker process running this page ended before it was done";
constexpr std::string_view kNoWorkerLeft =
    "zoknit-site: no worker process was left to run this page";

// The frames' fields, little-endian whatever the host: a frame is its kind, its payload's
// length (u32) and the payload. A string is its length (u32) and its bytes; a list its count.
class Encoder {
 public:
  void U8(std::uint8_t value) { bytes_ += static_cast<char>(value); }
  void U32(std::uint32_t value) { Le(value, 4); }
  void U64(std::uint64_t value) { Le(value, 8); }
  void Str(std::string_view text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes_.append(text.data(), text.size());
  }
  void Strs(const std::vector<std::string>& texts) {
    U32(static_cast<std::uint32_t>(texts.size()));
    for (const std::string& text : texts) Str(text);
  }
  void Stamp(const FileStamp& stamp) {
    U8(static_cast<std::uint8_t>(stamp.kind));
    U64(stamp.size);
    U64(static_cast<std::uint64_t>(stamp.mtime_ns));
    U64(static_cast<std::uint64_t>(stamp.ctime_ns));
    U64(stamp.id.volume);
    U64(stamp.id.high);
    U64(stamp.id.low);
  }
  std::string Frame(char kind) const {
    Encoder head;
    head.U8(static_cast<std::uint8_t>(kind));
    head.U32(static_cast<std::uint32_t>(bytes_.size()));
    return head.bytes_ + bytes_;
  }

 private:
  void Le(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  std::string bytes_;
};

// Reads what Encoder wrote; a payload too short for what is asked leaves ok() false and
// gives zeros and empty strings from then on.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : rest_(bytes) {}
  bool ok() const { return ok_; }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  std::uint64_t U64() { return Le(8); }
  std::string Str() {
    std::uint32_t size = U32();
    if (!ok_ || size > rest_.size()) return Broken(), std::string();
    std::string text(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return text;
  }
  std::vector<std::string> Strs() {
    std::uint32_t count = U32();
    std::vector<std::string> texts;
    // Each string takes at least its length's 4 bytes: a count beyond that is no list.
    if (count > rest_.size() / 4) return Broken(), texts;
    for (std::uint32_t i = 0; i < count && ok_; ++i) texts.push_back(Str());
    return texts;
  }
  FileStamp Stamp() {
    FileStamp stamp;
    std::uint8_t kind = U8();
    stamp.kind = kind <= static_cast<std::uint8_t>(FileKind::kOther) ? static_cast<FileKind>(kind)
                                                                     : FileKind::kNone;
    stamp.size = U64();
    stamp.mtime_ns = static_cast<std::int64_t>(U64());
    stamp.ctime_ns = static_cast<std::int64_t>(U64());
    stamp.id.volume = U64();
    stamp.id.high = U64();
    stamp.id.low = U64();
    return stamp;
  }

 private:
  void Broken() {
    ok_ = false;
    rest_ = std::string_view();
  }
  std::uint64_t Le(int size) {
    if (!ok_ || rest_.size() < static_cast<std::size_t>(size)) return Broken(), 0;
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      value |= std::uint64_t{static_cast<unsigned char>(rest_[i])} << (8 * i);
    }
    rest_.remove_prefix(static_cast<std::size_t>(size));
    return value;
  }
  std::string_view rest_;
  bool ok_ = true;
};

void EncodeJob(Encoder& out, const PageJob& job) {
  out.Str(job.page);
  out.Str(job.out_file);
  out.U8(job.line_ends == LineEnds::kCrlf ? 1 : 0);
  out.U8(job.verbose ? 1 : 0);
}

PageJob DecodeJob(Decoder& in) {
  PageJob job;
  job.page = in.Str();
  job.out_file = in.Str();
  job.line_ends = in.U8() == 1 ? LineEnds::kCrlf : LineEnds::kAny;
  job.verbose = in.U8() == 1;
  return job;
}

void EncodeOutcome(Encoder& out, const PageOutcome& outcome) {
  out.U8(static_cast<std::uint8_t>((outcome.failed ? 1 : 0) | (outcome.error_line ? 2 : 0) |
                                   (outcome.directive_left ? 4 : 0) | (outcome.written ? 8 : 0)));
  out.U32(static_cast<std::uint32_t>(outcome.code));
  out.Strs(outcome.console);
  out.U32(static_cast<std::uint32_t>(outcome.opened.size()));
  for (const OpenedFile& file : outcome.opened) {
    out.Str(file.name);
    out.Stamp(file.stamp);
  }
  out.Strs(outcome.missing);
  out.Strs(outcome.outside);
  out.Stamp(outcome.output);
}

PageOutcome DecodeOutcome(Decoder& in) {
  PageOutcome outcome;
  std::uint8_t flags = in.U8();
  outcome.failed = (flags & 1) != 0;
  outcome.error_line = (flags & 2) != 0;
  outcome.directive_left = (flags & 4) != 0;
  outcome.written = (flags & 8) != 0;
  outcome.code = static_cast<std::int32_t>(in.U32());
  outcome.console = in.Strs();
  std::uint32_t opened = in.U32();
  for (std::uint32_t i = 0; i < opened && in.ok(); ++i) {
    OpenedFile& file = outcome.opened.emplace_back();
    file.name = in.Str();
    file.stamp = in.Stamp();
  }
  outcome.missing = in.Strs();
  outcome.outside = in.Strs();
  outcome.output = in.Stamp();
  return outcome;
}

// Exactly `size` bytes; false at the end of the data (a writer that has gone) or a failure.
bool ReadExact(Platform& sys, Handle handle, char* data, std::size_t size) {
  while (size > 0) {
    std::uint32_t count = 0;
    auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(size, 1u << 20));
    if (!sys.Read(handle, data, ask, &count) || count == 0) return false;
    data += count;
    size -= count;
  }
  return true;
}

bool WriteAll(Platform& sys, Handle handle, std::string_view bytes) {
  while (!bytes.empty()) {
    std::uint32_t count = 0;
    auto size = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!sys.Write(handle, bytes.data(), size, &count)) return false;
    // Windows counts a write to a pipe whole when it succeeds.
    if (count == 0 || sys.Rules().write_done_on_success) count = size;
    bytes.remove_prefix(std::min<std::size_t>(count, bytes.size()));
  }
  return true;
}

bool ReadFrame(Platform& sys, Handle handle, char* kind, std::string* payload) {
  char head[5];
  if (!ReadExact(sys, handle, head, sizeof head)) return false;
  Decoder decoder(std::string_view(head + 1, 4));
  *kind = head[0];
  std::uint32_t size = decoder.U32();
  if (size > kLargestFrame) return false;  // no frame of ours: the other side is broken
  payload->resize(size);
  return ReadExact(sys, handle, payload->data(), payload->size());
}

PageOutcome Unfinished(std::string_view why) {
  PageOutcome outcome;
  outcome.failed = true;
  outcome.console.emplace_back(why);
  return outcome;
}

// The jobs shared out among the workers' threads, a batch at a time.
class Share {
 public:
  Share(const std::vector<PageJob>& jobs, std::size_t workers, const OutcomeTaker& take)
      : jobs_(jobs), workers_(workers), take_(take), have_(jobs.size()) {}

  // The next batch [*first, *first + *count); false when none is left. A batch keeps to the
  // output folder of its first job, so that the workers write into different folders at once
  // (a folder takes its new entries one at a time); near the end batches grow smaller, so
  // that the last ones share out evenly.
  bool Take(std::size_t* first, std::size_t* count) {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t left = jobs_.size() - next_;
    if (left == 0) return false;
    *first = next_;
    const std::size_t most = std::clamp<std::size_t>(left / workers_, 1, kMostPerBatch);
    const HostRules& rules = Sys().Rules();
    const std::string folder = DirectoryPart(jobs_[next_].out_file, rules);
    *count = 1;
    while (*count < most && DirectoryPart(jobs_[next_ + *count].out_file, rules) == folder) {
      ++*count;
    }
    next_ += *count;
    return true;
  }

  void Put(std::size_t index, PageOutcome outcome) {
    std::lock_guard<std::mutex> hold(lock_);
    have_[index] = true;
    take_(index, std::move(outcome));
  }

  const PageJob& Job(std::size_t index) const { return jobs_[index]; }

  // A job that no worker ran fails.
  void Finish() {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
      if (!have_[i]) Put(i, Unfinished(kNoWorkerLeft));
    }
  }

 private:
  const std::vector<PageJob>& jobs_;
  const std::size_t workers_;
  const OutcomeTaker& take_;
  std::mutex lock_;
  std::size_t next_ = 0;
  std::vector<bool> have_;
};

// One worker's thread: batches to it and their outcomes back until no job is left or the
// worker has gone; then its input is closed, which ends it, and it is waited for.
void Drive(Platform& sys, const ChildProcess& child, const std::string& boundary_frame,
           Share& share) {
  bool alive = WriteAll(sys, child.input, boundary_frame);
  std::size_t first = 0, count = 0;
  std::string payload;
  while (alive && share.Take(&first, &count)) {
    Encoder jobs;
    jobs.U32(static_cast<std::uint32_t>(count));
    for (std::size_t i = first; i < first + count; ++i) EncodeJob(jobs, share.Job(i));
    char kind = 0;
    alive = WriteAll(sys, child.input, jobs.Frame(kJobsFrame)) &&
            ReadFrame(sys, child.output, &kind, &payload) && kind == kOutcomesFrame;
    Decoder outcomes(payload);
    std::size_t got = alive ? outcomes.U32() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      PageOutcome outcome;
      if (alive && i < got) outcome = DecodeOutcome(outcomes);
      if (!alive || i >= got || !outcomes.ok()) {
        alive = false;
        outcome = Unfinished(kWorkerDied);
      }
      share.Put(first + i, std::move(outcome));
    }
  }
  if (!alive) sys.KillProcess(child);
  sys.Close(child.input);
  sys.Close(child.output);
  int status = 0;
  sys.WaitProcess(child, &status);
}

void InThisProcess(const std::vector<PageJob>& jobs, const SiteBoundary& boundary,
                   const OutcomeTaker& take) {
  const ResolvedBoundary folders = ResolveBoundary(boundary);
  for (std::size_t i = 0; i < jobs.size(); ++i) take(i, RunPage(jobs[i], folders));
}

// Collects the outcomes in the jobs' order, telling `done` of each.
OutcomeTaker Collector(std::vector<PageOutcome>* outcomes,
                       const std::function<void(std::size_t)>& done) {
  return [outcomes, &done](std::size_t index, PageOutcome&& outcome) {
    (*outcomes)[index] = std::move(outcome);
    if (done) done(index);
  };
}

}  // namespace

WorkerCommand OwnWorkerCommand() {
  Platform& sys = Sys();
  WorkerCommand command;
  std::string path(260, '\0');
  for (;;) {
    std::size_t length = sys.ProgramPath(&path[0], path.size());
    if (length == 0) return command;  // no path: the pages run in this process
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  command.program = path;
  command.args = {path, std::string(kWorkerArgument)};
  return command;
}

std::vector<PageOutcome> RunPages(const std::vector<PageJob>& jobs, const SiteBoundary& boundary,
                                  unsigned workers, const std::function<void(std::size_t)>& done) {
  std::vector<PageOutcome> outcomes(jobs.size());
  RunPagesTo(jobs, boundary, workers, Collector(&outcomes, done));
  return outcomes;
}

std::vector<PageOutcome> RunPages(const std::vector<PageJob>& jobs, const SiteBoundary& boundary,
                                  unsigned workers, const std::function<void(std::size_t)>& done,
                                  const WorkerCommand& command) {
  std::vector<PageOutcome> outcomes(jobs.size());
  RunPagesTo(jobs, boundary, workers, Collector(&outcomes, done), command);
  return outcomes;
}

WorkerPool::~WorkerPool() {
  if (!starter_.joinable()) return;
  Take(0);
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  starter_.join();
}

void WorkerPool::Start(std::size_t count, const WorkerCommand& command) {
  if (starter_.joinable() || count == 0 || command.program.empty()) return;
  try {
    starter_ = std::thread([this, count, command] {
      Platform& sys = Sys();
      std::vector<ChildProcess> children;
      for (std::size_t i = 0; i < count; ++i) {
        ChildProcess child;
        if (!sys.StartProcess(command.program, command.args, &child)) break;
        children.push_back(child);
      }
      std::unique_lock<std::mutex> hold(lock_);
      children_ = std::move(children);
      started_ = true;
      changed_.notify_all();
      changed_.wait(hold, [this] { return ending_; });
    });
  } catch (const std::system_error&) {
    // No thread to start them on: RunPagesTo starts its workers itself.
  }
}

std::vector<ChildProcess> WorkerPool::Take(std::size_t most) {
  std::vector<ChildProcess> taken;
  if (!starter_.joinable()) return taken;
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return started_; });
  while (!children_.empty() && taken.size() < most) {
    taken.push_back(children_.back());
    children_.pop_back();
  }
  hold.unlock();
  EndUntaken();
  return taken;
}

// A worker whose input closes ends before its first batch.
void WorkerPool::EndUntaken() {
  Platform& sys = Sys();
  std::vector<ChildProcess> untaken;
  {
    std::lock_guard<std::mutex> hold(lock_);
    untaken.swap(children_);
  }
  for (const ChildProcess& child : untaken) {
    sys.Close(child.input);
    sys.Close(child.output);
    int status = 0;
    sys.WaitProcess(child, &status);
  }
}

std::size_t WorkersFor(std::size_t jobs, unsigned workers) {
  if (workers <= 1 || jobs < 2 * kPagesPerStart) return 0;
  return std::min<std::size_t>(workers, jobs / kPagesPerStart);
}

void RunPagesTo(const std::vector<PageJob>& jobs, const SiteBoundary& boundary, unsigned workers,
                const OutcomeTaker& take, WorkerPool* pool) {
  if (WorkersFor(jobs.size(), workers) == 0) {
    if (pool != nullptr) pool->Take(0);
    return InThisProcess(jobs, boundary, take);
  }
  RunPagesTo(jobs, boundary, workers, take, OwnWorkerCommand(), pool);
}

void RunPagesTo(const std::vector<PageJob>& jobs, const SiteBoundary& boundary, unsigned workers,
                const OutcomeTaker& take, const WorkerCommand& command, WorkerPool* pool) {
  std::size_t wanted = std::min<std::size_t>(workers, jobs.size() / kPagesPerStart);
  Platform& sys = Sys();
  // Every worker is started from this thread before any of the threads runs, but those that
  // a pool started ahead.
  std::vector<ChildProcess> children;
  if (pool != nullptr) children = pool->Take(wanted);
  for (std::size_t i = children.size(); i < wanted && !command.program.empty(); ++i) {
    ChildProcess child;
    if (!sys.StartProcess(command.program, command.args, &child)) break;
    children.push_back(child);
  }
  if (children.empty()) return InThisProcess(jobs, boundary, take);
  Encoder allowed;
  allowed.Strs(boundary.allowed);
  const std::string boundary_frame = allowed.Frame(kBoundaryFrame);
  Share share(jobs, children.size(), take);
  std::vector<std::thread> threads;
  for (const ChildProcess& child : children) {
    threads.emplace_back(
        [&sys, child, &boundary_frame, &share] { Drive(sys, child, boundary_frame, share); });
  }
  for (std::thread& thread : threads) thread.join();
  share.Finish();
}

int RunWorker() {
  Platform& sys = Sys();
  sys.EndWithParent();
  const Handle in = sys.StdHandle(StdStream::kInput);
  const Handle out = sys.StdHandle(StdStream::kOutput);
  ResolvedBoundary boundary = ResolveBoundary(SiteBoundary());
  char kind = 0;
  std::string payload;
  // The end of the input is the end of the jobs; a frame it does not know ends it too.
  while (ReadFrame(sys, in, &kind, &payload)) {
    Decoder frame(payload);
    if (kind == kBoundaryFrame) {
      boundary = ResolveBoundary(SiteBoundary{frame.Strs()});
      continue;
    }
    if (kind != kJobsFrame) return 2;
    std::uint32_t count = frame.U32();
    std::vector<PageJob> jobs;
    for (std::uint32_t i = 0; i < count && frame.ok(); ++i) jobs.push_back(DecodeJob(frame));
    if (!frame.ok()) return 2;
    Encoder outcomes;
    outcomes.U32(count);
    for (const PageJob& job : jobs) EncodeOutcome(outcomes, RunPage(job, boundary));
    if (!WriteAll(sys, out, outcomes.Frame(kOutcomesFrame))) return 1;
  }
  return 0;
}

}  // namespace zoknit
