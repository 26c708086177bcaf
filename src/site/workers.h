// Pages run in parallel: zoknit's core keeps its run in global state, so each share of the
// pages runs in a worker process, this program started again as its own worker. Jobs and
// outcomes go over the workers' standard input and output in a small binary format.
#ifndef ZOKNIT_SITE_WORKERS_H_
#define ZOKNIT_SITE_WORKERS_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "site/page_run.h"

namespace zoknit {

/// The hidden first argument that starts the program as a worker.
constexpr std::string_view kWorkerArgument = "--worker";

/// The program a worker runs: a whole name and its arguments (args[0] its own name).
struct WorkerCommand {
  std::string program;
  std::vector<std::string> args;
};

/// This program started as a worker: its own path and kWorkerArgument.
WorkerCommand OwnWorkerCommand();

/// Runs the jobs: in this process when `workers` is 1 or too few jobs wait, else in worker
/// processes; `done` is told the job's index after each outcome, one call at a time (from the
/// workers' threads). Outcomes in the order of the jobs. Call it from one thread at a time.
std::vector<PageOutcome> RunPages(const std::vector<PageJob>& jobs, const SiteBoundary& boundary,
                                  unsigned workers, const std::function<void(std::size_t)>& done);
/// As RunPages, the workers started as `command`.
std::vector<PageOutcome> RunPages(const std::vector<PageJob>& jobs, const SiteBoundary& boundary,
                                  unsigned workers, const std::function<void(std::size_t)>& done,
                                  const WorkerCommand& command);
/// What RunPagesTo hands each outcome to: the job's index and its outcome, to keep or drop.
using OutcomeTaker = std::function<void(std::size_t index, PageOutcome&& outcome)>;

/// Workers started on a thread of the pool's ahead of their jobs, so that their start
/// overlaps a build's other work; RunPagesTo takes them. The thread lasts as long as the pool,
/// which must outlast the workers taken: Linux ends a worker when the thread that started it
/// ends. Those not taken end with the pool.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  /// Starts `count` workers as `command` (fewer where the system starts no more); the only
  /// thread that starts processes until Take.
  void Start(std::size_t count, const WorkerCommand& command);
  /// Up to `most` of the workers started, once they are; the others are ended.
  std::vector<ChildProcess> Take(std::size_t most);

 private:
  void EndUntaken();
  std::thread starter_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool started_ = false;
  bool ending_ = false;
  std::vector<ChildProcess> children_;
};

/// As RunPages, each outcome handed to `take` as it comes instead of kept (one call at a time,
/// in no order, from the workers' threads): for a build that keeps only what it records. The
/// workers come from `pool` first when one is given.
void RunPagesTo(const std::vector<PageJob>& jobs, const SiteBoundary& boundary, unsigned workers,
                const OutcomeTaker& take, WorkerPool* pool = nullptr);
/// As RunPagesTo, the workers started as `command`.
void RunPagesTo(const std::vector<PageJob>& jobs, const SiteBoundary& boundary, unsigned workers,
                const OutcomeTaker& take, const WorkerCommand& command, WorkerPool* pool = nullptr);
/// The workers that RunPagesTo starts for `jobs` pages at most, `workers` asked for: none for
/// too few to repay a start.
std::size_t WorkersFor(std::size_t jobs, unsigned workers);

/// A worker's main: jobs from standard input, outcomes to standard output; its exit status.
int RunWorker();

}  // namespace zoknit

#endif  // ZOKNIT_SITE_WORKERS_H_
