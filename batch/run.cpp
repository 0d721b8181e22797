// The run: a walker thread hands out maps in input order, workers rate them
// through the C interface, and this thread writes each map's records when
// every earlier map's are out. A worker may take a map only while it lies
// within a fixed window after the next one to write, so the records held
// back for ordering, like the queue of paths, never exceed the window
// however large the collection is.
#include "batch/run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "batch/db.h"
#include "batch/inputs.h"
#include "batch/record.h"

namespace quorl {
namespace batch {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto progress_period = std::chrono::milliseconds(100);
// Records are gathered up to this size before they go out in one write.
constexpr size_t write_batch_bytes = 64 * 1024;
// Past this much text held back for ordering (strain timelines of many
// plays make large records), only the next map to write may be started.
constexpr size_t max_held_bytes = 16 * 1024 * 1024;

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) {
  interrupted = 1;
}

int default_jobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

struct slot {
  bool ready = false;
  bool failed = false;
  std::string text;
};

struct queued_item {
  unsigned long long index;
  work_item item;
};

struct shared_state {
  explicit shared_state(size_t window_size)
      : window(window_size), ring(window_size) {}

  const size_t window;
  std::mutex m;
  std::condition_variable work_cv;   // workers: an item, or the end
  std::condition_variable space_cv;  // the walker: room in the queue
  std::condition_variable done_cv;   // the writer: the next record
  std::deque<queued_item> queue;
  std::vector<slot> ring;
  unsigned long long produced = 0;  // items handed out so far
  unsigned long long written = 0;   // the next item to write
  size_t held_bytes = 0;            // text in the ready slots
  bool walk_done = false;
  bool stop = false;
};

void walk_thread(const batch_options& o, shared_state* s) {
  walk_inputs(o, [s](work_item&& item) {
    std::unique_lock<std::mutex> lock(s->m);
    s->space_cv.wait(lock,
                     [s] { return s->stop || s->queue.size() < s->window; });
    if (s->stop) return false;
    s->queue.push_back({s->produced++, std::move(item)});
    s->work_cv.notify_one();
    return true;
  });
  std::lock_guard<std::mutex> lock(s->m);
  s->walk_done = true;
  s->work_cv.notify_all();
  s->done_cv.notify_all();
}

void worker_thread(const batch_options& o, shared_state* s) {
  std::unique_lock<std::mutex> lock(s->m);
  for (;;) {
    s->work_cv.wait(lock, [s] {
      if (s->stop || (s->walk_done && s->queue.empty())) return true;
      if (s->queue.empty()) return false;
      const unsigned long long next = s->queue.front().index;
      return next < s->written + s->window &&
             (s->held_bytes < max_held_bytes || next == s->written);
    });
    if (s->stop || s->queue.empty()) return;
    queued_item q = std::move(s->queue.front());
    s->queue.pop_front();
    s->space_cv.notify_one();
    lock.unlock();

    std::string text;
    bool rated = rate_item(o, q.item, &text);

    lock.lock();
    slot& out = s->ring[q.index % s->window];
    s->held_bytes += text.size();
    out.text = std::move(text);
    out.failed = !rated;
    out.ready = true;
    if (q.index == s->written) s->done_cv.notify_one();
  }
}

enum class write_result { ok, closed, failed, db_failed };

// Writes all of `data`, going on after signals, so that a record is never
// cut by one.
write_result write_all(const std::string& data, int* error) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return errno == EPIPE ? write_result::closed : write_result::failed;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return write_result::ok;
}

void format_duration(char* buf, size_t size, double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(buf, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, size, "%ld:%02ld", s / 60, s % 60);
  }
}

// The one progress line on a terminal, redrawn in place.
void draw_progress(unsigned long long done, long long total, double seconds) {
  const double rate = seconds > 0 ? done / seconds : 0.0;
  char line[160];
  int n;
  if (total >= 0) {
    char left[32] = "?";
    if (rate > 0) {
      format_duration(left, sizeof left,
                      (static_cast<double>(total) - done) / rate);
    }
    n = std::snprintf(line, sizeof line,
                      "\r%llu/%lld maps  %.1f maps/s  %s left\x1b[K", done,
                      total, rate, left);
  } else {
    n = std::snprintf(line, sizeof line, "\r%llu maps  %.1f maps/s\x1b[K", done,
                      rate);
  }
  if (n > 0) {
    ssize_t ignored = write(STDERR_FILENO, line,
                            std::min(static_cast<size_t>(n), sizeof line - 1));
    (void)ignored;
  }
}

void clear_progress() {
  ssize_t ignored = write(STDERR_FILENO, "\r\x1b[K", 4);
  (void)ignored;
}

}  // namespace

int run_batch(const batch_options& o) {
  // A closed reader shows up as EPIPE on the write, and Ctrl-C as a flag
  // that the writer reads between records.
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);

  if (!o.db_path.empty() && !db_start(o)) return 1;
  const int jobs = o.jobs > 0 ? o.jobs : default_jobs();
  const bool progress = !o.quiet && isatty(STDERR_FILENO);
  const auto start = clock_type::now();

  shared_state s(4 * static_cast<size_t>(jobs) + 16);
  std::atomic<long long> total{-1};
  std::atomic<bool> counting_stop{false};
  std::thread counter;
  if (progress) {
    counter = std::thread([&] { total = count_inputs(o, &counting_stop); });
  }
  std::thread walker(walk_thread, std::cref(o), &s);
  std::vector<std::thread> workers;
  for (int i = 0; i < jobs; ++i) {
    workers.emplace_back(worker_thread, std::cref(o), &s);
  }

  // Records count once written: a run cut short by a closed output is
  // judged by what it delivered.
  unsigned long long rated = 0, failed = 0;
  unsigned long long batch_rated = 0, batch_failed = 0;
  write_result outcome = write_result::ok;
  int write_error = 0;
  std::string batch;
  if (o.format == output_format::csv) batch = csv_header();
  auto last_draw = clock_type::now();
  bool finished = false;
  bool next_ready = false;
  long long walked = -1;  // the count of maps, once the walk is over

  while (!finished && outcome == write_result::ok && !interrupted) {
    {
      std::unique_lock<std::mutex> lock(s.m);
      s.done_cv.wait_for(lock, progress_period, [&] {
        return s.ring[s.written % s.window].ready ||
               (s.walk_done && s.queue.empty() && s.written == s.produced);
      });
      // Take every record that is next in order, up to a batch.
      bool took = false;
      while (batch.size() < write_batch_bytes) {
        slot& next = s.ring[s.written % s.window];
        if (!next.ready) break;
        batch.append(next.text);
        s.held_bytes -= next.text.size();
        next.text = std::string();
        next.ready = false;
        (next.failed ? batch_failed : batch_rated) += 1;
        ++s.written;
        took = true;
      }
      if (took) s.work_cv.notify_all();
      finished = s.walk_done && s.queue.empty() && s.written == s.produced;
      next_ready = s.ring[s.written % s.window].ready;
      if (s.walk_done) walked = static_cast<long long>(s.produced);
    }
    // Write when there is a full batch, or nothing more to add right now.
    if (!batch.empty() &&
        (finished || batch.size() >= write_batch_bytes || !next_ready)) {
      if (o.db_path.empty()) {
        outcome = write_all(batch, &write_error);
      } else if (!db_write(batch)) {
        outcome = write_result::db_failed;
      }
      batch.clear();
      if (outcome == write_result::ok) {
        rated += batch_rated;
        failed += batch_failed;
      }
      batch_rated = batch_failed = 0;
    }
    if (progress && clock_type::now() - last_draw >= progress_period) {
      long long t = total.load();
      if (t < 0) t = walked;
      draw_progress(
          rated + failed, t,
          std::chrono::duration<double>(clock_type::now() - start).count());
      last_draw = clock_type::now();
    }
  }

  const double seconds =
      std::chrono::duration<double>(clock_type::now() - start).count();
  if (progress) clear_progress();
  if (!o.db_path.empty() && outcome != write_result::db_failed &&
      !db_finish(finished && !interrupted, o.quiet, seconds)) {
    outcome = write_result::db_failed;
  }
  int status = failed > 0 || outcome == write_result::db_failed ? 1 : 0;
  if (outcome == write_result::failed) {
    std::fprintf(stderr, "quorl-batch: stdout: %s\n",
                 std::strerror(write_error));
    status = 1;
  }
  if (!o.quiet && (o.db_path.empty() || interrupted)) {
    const char* ending = interrupted                       ? ", interrupted"
                         : outcome == write_result::closed ? ", output closed"
                         : outcome == write_result::failed ? ", output failed"
                         : outcome == write_result::db_failed
                             ? ", database failed"
                             : "";
    std::fprintf(stderr, "quorl-batch: %llu rated, %llu failed, %.2f s%s\n",
                 rated, failed, seconds, ending);
  }

  if (!finished || interrupted) {
    // The threads may be in the middle of a long map: nothing more of
    // theirs will be written, so the process ends without waiting.
    if (interrupted) {
      std::signal(SIGINT, SIG_DFL);
      std::raise(SIGINT);
    }
    std::fflush(stderr);
    std::_Exit(status);
  }
  counting_stop = true;
  if (counter.joinable()) counter.join();
  walker.join();
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.stop = true;
    s.work_cv.notify_all();
  }
  for (std::thread& t : workers) t.join();
  return status;
}

}  // namespace batch
}  // namespace quorl
