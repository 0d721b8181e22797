// The run: a walker thread puts the maps in input order into a ring of
// slots, workers take them in small chunks through one atomic index and
// rate them through the C interface, and this thread writes each map's
// records when every earlier map's are out. The ring is the in-order
// window: the walker fills a slot only once the map that held it before
// has been written, so the paths and the records held back for ordering
// never exceed the window however large the collection is.
//
// Nothing passes through a lock on the way: a thread sleeps only when what
// it needs is not there yet (the next map to write, the next map of its
// chunk, room in the window), and whoever makes that happen wakes that one
// thread. A map with many records (long lists, strain timelines) does not
// wait whole: once its records pass a size, its worker waits until it is
// the next to write and writes them itself, so memory stays bounded by the
// thread count and not by the lengths of the lists.
#include "batch/run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "batch/db.h"
#include "batch/inputs.h"
#include "batch/library.h"
#include "batch/portable.h"
#include "batch/record.h"

namespace quorl {
namespace batch {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto progress_period = std::chrono::milliseconds(100);
// The time-left estimate is the rate of the maps written in this last
// stretch of time.
constexpr auto estimate_span = std::chrono::seconds(5);
// Records are gathered up to this size before they go out in one write.
constexpr size_t write_batch_bytes = 64 * 1024;
// Past this much text held back for ordering, workers start no new maps
// until the writer has caught up.
constexpr int64_t max_held_bytes = 16 * 1024 * 1024;
// A map's records past this size are written by its worker as soon as the
// map is the next to write, instead of being held.
constexpr size_t stream_bytes = 1024 * 1024;
// Maps a worker takes at once, at most: fewer while few are waiting, so
// that a handful of long maps still spreads over the threads.
constexpr uint64_t max_chunk = 4;

volatile std::sig_atomic_t interrupted = 0;

void on_signal(int signal) {
  interrupted = signal;
}

int default_jobs() {
#ifdef _WIN32
  return portable_jobs();
#else
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
#endif
}

// One thread's place to sleep. The sleeper sets `waiting` and checks its
// condition under the mutex; a waker first makes the condition true, then
// takes the mutex only when `waiting` is set (both sequentially
// consistent, so one of the two always sees the other).
struct parker {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> waiting{false};

  template <class Ready>
  void park(Ready ready) {
    std::unique_lock<std::mutex> lock(m);
    waiting.store(true);
    cv.wait(lock, ready);
    waiting.store(false);
  }
  template <class Ready>
  void park_for(Ready ready, clock_type::duration timeout) {
    std::unique_lock<std::mutex> lock(m);
    waiting.store(true);
    cv.wait_for(lock, timeout, ready);
    waiting.store(false);
  }
  void wake() {
    if (!waiting.load()) return;
    std::lock_guard<std::mutex> lock(m);
    cv.notify_one();
  }
};

// Wakes the parker registered in `where`, if any.
void wake_registered(std::atomic<parker*>* where) {
  if (parker* p = where->exchange(nullptr)) p->wake();
}

// Takes back a registration that no one woke: only if it is still this
// parker's, since a slow sleeper may find the slot already holding the
// registration of the thread that waits for the slot's next map.
void unregister(std::atomic<parker*>* where, parker* self) {
  where->compare_exchange_strong(self, nullptr);
}

struct slot {
  std::atomic<uint64_t> item_seq{0};          // i + 1 once map i is in place
  std::atomic<uint64_t> done_seq{0};          // i + 1 once map i's records are
  std::atomic<parker*> item_waiter{nullptr};  // the worker of map i
  std::atomic<parker*> head_waiter{nullptr};  // its worker, to stream
  work_item item;
  std::string text;  // records of map i not yet written
  // Records of map i that went to a temporary file before `text` (see
  // worker_sink), or null.
  std::FILE* spill = nullptr;
  bool failed = false;
};

enum class write_result { ok, closed, failed, db_failed };

// Writes all of `data`, going on after signals, so that a record is never
// cut by one.
write_result write_all(const char* p, size_t left, int* error) {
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

struct shared_state {
  shared_state(const batch_options& o, size_t window_size, int jobs)
      : options(o), window(window_size), ring(window_size), workers(jobs) {}

  const batch_options& options;
  const uint64_t window;
  std::vector<slot> ring;
  std::vector<parker> workers;
  parker main;
  parker walker;

  std::atomic<uint64_t> next_claim{0};
  std::atomic<uint64_t> produced{0};      // maps put in the ring so far
  std::atomic<uint64_t> written{0};       // maps whose records are all out
  std::atomic<uint64_t> walker_needs{0};  // the walker waits for `written`
  std::atomic<bool> walk_done{false};
  std::atomic<uint64_t> total{UINT64_MAX};  // produced, once walk_done
  std::atomic<int64_t> held_bytes{0};
  std::atomic<int> held_waiters{0};
  std::mutex held_m;
  std::condition_variable held_cv;

  // The records go out through whichever thread finds the next map to
  // write ready: `pending` counts the requests, and the thread that raises
  // it from 0 writes until no request is left (only one writes at a time).
  std::atomic<uint64_t> pending{0};
  std::string batch;  // the writing thread's
  // Maps written, as the summary counts them.
  std::atomic<unsigned long long> rated{0}, failed{0};
  // A write in progress, and the end of writing: once `stop` is seen, no
  // thread starts a write.
  std::atomic<int> writing{0};
  std::atomic<bool> stop{false};
  std::atomic<int> outcome{static_cast<int>(write_result::ok)};
  std::atomic<int> write_error{0};

  slot& at(uint64_t i) { return ring[i % window]; }
  bool finished() { return walk_done.load() && written.load() == total.load(); }
};

// One write, as the end of the run sees it: `writing` counts it while it
// lasts, and it starts only while writing goes on; a failure ends writing
// for every thread.
class write_turn {
 public:
  explicit write_turn(shared_state* s) : s_(s) {
    s_->writing.fetch_add(1);
    ok_ = !s_->stop.load() &&
          s_->outcome.load() == static_cast<int>(write_result::ok);
  }
  ~write_turn() {
    s_->writing.fetch_sub(1);
    if (!ok_) s_->main.wake();
  }
  bool ok() const { return ok_; }
  void result(write_result r, int error) {
    if (r == write_result::ok) return;
    s_->write_error.store(error);
    s_->outcome.store(static_cast<int>(r));
    ok_ = false;
  }

 private:
  shared_state* s_;
  bool ok_;
};

// Puts out `text` unless writing has ended; false when it has, or when
// this write failed (the outcome then says how).
bool put_out(shared_state* s, const std::string& text) {
  write_turn turn(s);
  if (!turn.ok()) return false;
  int error = 0;
  if (s->options.db_path.empty()) {
    const write_result r = write_all(text.data(), text.size(), &error);
    turn.result(r, error);
  } else if (!db_write(text)) {
    turn.result(write_result::db_failed, 0);
  }
  return turn.ok();
}

// Puts out what a temporary file holds, from its start, as one write: its
// chunks do not end where records do, so an interruption waits for the
// whole. False when writing has ended or failed.
bool put_out_file(shared_state* s, std::FILE* f) {
  write_turn turn(s);
  std::rewind(f);
  std::string chunk(write_batch_bytes, '\0');
  while (turn.ok()) {
    const size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
    if (n == 0) break;
    int error = 0;
    const write_result r = write_all(chunk.data(), n, &error);
    turn.result(r, error);
  }
  return turn.ok() && !std::ferror(f);
}

// Writes the maps that are ready from the next one to write on, in
// batches, until the next one is not ready.
void write_ready(shared_state* s) {
  uint64_t head = s->written.load();
  for (;;) {
    uint64_t took = 0;
    int64_t took_bytes = 0;
    unsigned long long rated = 0, failed = 0;
    while (s->batch.size() < write_batch_bytes) {
      slot& next = s->at(head + took);
      if (next.done_seq.load() != head + took + 1) break;
      if (next.spill) {
        // What went to the file comes first, after the maps before it.
        bool ok = s->batch.empty() || put_out(s, s->batch);
        s->batch.clear();
        ok = ok && put_out_file(s, next.spill);
        std::fclose(next.spill);
        next.spill = nullptr;
        if (!ok) return;
      }
      s->batch.append(next.text);
      took_bytes += static_cast<int64_t>(next.text.size());
      // No capacity kept in the window (assigning an empty string would
      // keep it).
      std::string().swap(next.text);
      (next.failed ? failed : rated) += 1;
      ++took;
    }
    if (took == 0) return;
    const bool ok = put_out(s, s->batch);
    s->batch.clear();
    if (!ok) return;
    s->rated.fetch_add(rated);
    s->failed.fetch_add(failed);
    head += took;
    s->written.store(head);
    wake_registered(&s->at(head).head_waiter);
    if (head >= s->walker_needs.load()) s->walker.wake();
    const int64_t held = s->held_bytes.fetch_sub(took_bytes) - took_bytes;
    if (s->held_waiters.load() > 0 && held < max_held_bytes) {
      std::lock_guard<std::mutex> lock(s->held_m);
      s->held_cv.notify_all();
    }
    if (s->finished()) s->main.wake();
  }
}

// Asks for the ready maps to be written: by this thread, unless another
// one is writing (it then goes round again for this request).
void request_write(shared_state* s) {
  if (s->pending.fetch_add(1) != 0) return;
  uint64_t seen = 1;
  for (;;) {
    write_ready(s);
    const uint64_t left = s->pending.fetch_sub(seen) - seen;
    if (left == 0) return;
    seen = left;
  }
}

void walk_thread(shared_state* s) {
  uint64_t i = 0;
  const uint64_t refill = std::max<uint64_t>(1, s->window / 4);
  walk_inputs(s->options, [s, &i, refill](work_item&& item) {
    if (s->stop.load(std::memory_order_relaxed)) return false;
    if (skip_unchanged(s->options, item)) return true;  // --db knows it
    // Room for map i once map i - window is written; when the window is
    // full, sleep until a quarter of it is free.
    if (i >= s->window + s->written.load()) {
      s->walker_needs.store(i - s->window + refill);
      s->walker.park([s, i] {
        return s->stop.load() || i < s->window + s->written.load();
      });
      if (s->stop.load()) return false;
    }
    slot& sl = s->at(i);
    sl.item = std::move(item);
    sl.item_seq.store(i + 1);
    ++i;
    s->produced.store(i);
    wake_registered(&sl.item_waiter);
    return true;
  });
  s->total.store(i);
  s->walk_done.store(true);
  // Workers waiting for maps that will not come, and the main thread
  // waiting for the end.
  for (slot& sl : s->ring) wake_registered(&sl.item_waiter);
  s->main.wake();
}

// The records of one map, taken out early when they grow large.
class worker_sink final : public record_sink {
 public:
  worker_sink(shared_state* s, parker* self) : s_(s), self_(self) {}

  void start(uint64_t index) { index_ = index; }

  // The temporary file of this map's records, if any, for its slot.
  std::FILE* take_spill() {
    std::FILE* f = spill_;
    spill_ = nullptr;
    return f;
  }

  // Once every earlier map is out, nothing else is written until this map
  // is done, so its records may go straight out. Before that they go to a
  // temporary file, so that the worker goes on rating; without one it
  // waits for its turn.
  void record_done() override {
    // The database takes whole maps, one transaction a batch.
    if (text.size() < stream_bytes || !s_->options.db_path.empty()) return;
    if (s_->written.load() != index_) {
      if (!spill_) spill_ = std::tmpfile();
      if (spill_ &&
          std::fwrite(text.data(), 1, text.size(), spill_) == text.size()) {
        text.clear();
        return;
      }
      slot& sl = s_->at(index_);
      sl.head_waiter.store(self_);
      self_->park(
          [this] { return s_->written.load() == index_ || s_->stop.load(); });
      unregister(&sl.head_waiter, self_);
    }
    if (spill_) {
      // Written in part, or not at all: the file is no longer in order.
      const bool ok = !std::ferror(spill_) && put_out_file(s_, spill_);
      std::fclose(spill_);
      spill_ = nullptr;
      if (!ok) {
        text.clear();
        return;
      }
    }
    put_out(s_, text);
    text.clear();
  }

 private:
  shared_state* s_;
  parker* self_;
  uint64_t index_ = 0;
  std::FILE* spill_ = nullptr;
};

void worker_thread(shared_state* s, int id) {
  parker* self = &s->workers[static_cast<size_t>(id)];
  worker_sink sink(s, self);
  for (;;) {
    // Past the held limit, no new maps until the writing catches up.
    if (s->held_bytes.load() >= max_held_bytes) {
      std::unique_lock<std::mutex> lock(s->held_m);
      s->held_waiters.fetch_add(1);
      s->held_cv.wait(lock, [s] {
        return s->held_bytes.load() < max_held_bytes || s->stop.load();
      });
      s->held_waiters.fetch_sub(1);
    }
    const uint64_t claimed = s->next_claim.load();
    const uint64_t made = s->produced.load();
    const uint64_t waiting = made > claimed ? made - claimed : 0;
    const uint64_t chunk =
        std::clamp<uint64_t>(waiting / (2 * s->workers.size()), 1, max_chunk);
    const uint64_t first = s->next_claim.fetch_add(chunk);
    for (uint64_t i = first; i < first + chunk; ++i) {
      slot& sl = s->at(i);
      auto ready = [s, &sl, i] {
        return sl.item_seq.load() == i + 1 ||
               (s->walk_done.load() && i >= s->total.load()) || s->stop.load();
      };
      if (!ready()) {
        sl.item_waiter.store(self);
        self->park(ready);
        unregister(&sl.item_waiter, self);
      }
      if (sl.item_seq.load() != i + 1 || s->stop.load()) return;

      sink.start(i);
      const bool rated = rate_item(s->options, sl.item, &sink);
      sl.item = work_item();
      s->held_bytes.fetch_add(static_cast<int64_t>(sink.text.size()));
      sl.text = std::move(sink.text);
      sink.text = std::string();
      sl.spill = sink.take_spill();
      sl.failed = !rated;
      sl.done_seq.store(i + 1);
      if (s->written.load() == i) request_write(s);
    }
  }
}

void format_duration(char* buf, size_t size, double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(buf, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, size, "%ld:%02ld", s / 60, s % 60);
  }
}

// The one progress line on a terminal, redrawn in place. `rate` is the
// recent rate, which the time left is estimated from.
void draw_progress(unsigned long long done, long long total, double rate) {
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

// The rate of the maps written over the last estimate_span: samples of
// (time, maps written), the oldest one within the span kept as the base.
class rate_meter {
 public:
  explicit rate_meter(clock_type::time_point start) {
    samples_.push_back({start, 0});
  }
  double sample(clock_type::time_point now, unsigned long long done) {
    samples_.push_back({now, done});
    while (samples_.size() > 2 && now - samples_[1].time >= estimate_span) {
      samples_.erase(samples_.begin());
    }
    const double seconds =
        std::chrono::duration<double>(now - samples_.front().time).count();
    return seconds > 0
               ? static_cast<double>(done - samples_.front().done) / seconds
               : 0.0;
  }

 private:
  struct point {
    clock_type::time_point time;
    unsigned long long done;
  };
  std::vector<point> samples_;
};

}  // namespace

int run_batch(const batch_options& o) {
  // A closed reader shows up as EPIPE on the write, and Ctrl-C, SIGTERM
  // and SIGHUP as a flag that the writer reads between records.
#ifdef _WIN32
  portable_signals(on_signal);
#else
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
#endif

  if (!o.db_path.empty() && !db_start(o)) return 1;
  const int jobs = o.jobs > 0 ? o.jobs : default_jobs();
  const bool progress = !o.quiet && isatty(STDERR_FILENO);
  const auto start = clock_type::now();

  auto s = std::make_unique<shared_state>(
      o, 64 * static_cast<size_t>(jobs) + 256, jobs);
  // The CSV header goes out before any record (a failed write is seen as
  // the run starts).
  if (o.format == output_format::csv) put_out(s.get(), csv_header());
  std::atomic<long long> total{-1};
  std::atomic<bool> counting_stop{false};
  std::thread counter;
  std::thread walker;
  std::vector<std::thread> workers;
  try {
    walker = std::thread(walk_thread, s.get());
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quorl-batch: cannot start a thread: %s\n", e.what());
    return 2;
  }
  std::string thread_error;
  for (int i = 0; i < jobs; ++i) {
    try {
      workers.emplace_back(worker_thread, s.get(), i);
    } catch (const std::system_error& e) {
      thread_error = e.what();
      break;
    }
  }
  if (workers.empty()) {
    std::fprintf(stderr, "quorl-batch: cannot start a thread: %s\n",
                 thread_error.c_str());
    std::fflush(stderr);
    std::_Exit(2);
  }
  if (!thread_error.empty() && !o.quiet) {
    std::fprintf(stderr,
                 "quorl-batch: %zu of %d threads started (%s); going on "
                 "with %zu\n",
                 workers.size(), jobs, thread_error.c_str(), workers.size());
  }
  if (progress) {
    try {
      counter = std::thread([&] { total = count_inputs(o, &counting_stop); });
    } catch (const std::system_error&) {
      // The progress line goes without a total.
    }
  }

  // Records count once written: a run cut short by a closed output is
  // judged by what it delivered. This thread only watches: the progress
  // line, the signals, the end.
  auto last_draw = clock_type::now();
  rate_meter meter(start);
  auto outcome = [&s] { return static_cast<write_result>(s->outcome.load()); };
  bool finished = false;
  for (;;) {
    s->main.park_for(
        [&] {
          return s->finished() || interrupted ||
                 s->outcome.load() != static_cast<int>(write_result::ok);
        },
        progress_period);
    finished = s->finished();
    if (finished || interrupted || outcome() != write_result::ok) break;
    const auto now = clock_type::now();
    if (progress && now - last_draw >= progress_period) {
      long long t = total.load();
      if (t < 0 && s->walk_done.load()) {
        t = static_cast<long long>(s->total.load());
      }
      const unsigned long long done = s->rated.load() + s->failed.load();
      draw_progress(done, t, meter.sample(now, done));
      last_draw = now;
    }
  }
  // No thread writes from here on, and none is in the middle of a write.
  s->stop.store(true);
  while (s->writing.load() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const unsigned long long rated = s->rated.load(), failed = s->failed.load();

  const double seconds =
      std::chrono::duration<double>(clock_type::now() - start).count();
  if (progress) clear_progress();
  if (!o.db_path.empty() && outcome() != write_result::db_failed &&
      !db_finish(finished && !interrupted, true, o.quiet, seconds)) {
    s->outcome.store(static_cast<int>(write_result::db_failed));
  }
  int status = failed > 0 || outcome() == write_result::db_failed ? 1 : 0;
  if (outcome() == write_result::failed) {
    std::fprintf(stderr, "quorl-batch: stdout: %s\n",
                 std::strerror(s->write_error.load()));
    status = 1;
  }
  if (!o.quiet && (o.db_path.empty() || interrupted)) {
    const char* ending = interrupted                         ? ", interrupted"
                         : outcome() == write_result::closed ? ", output closed"
                         : outcome() == write_result::failed ? ", output failed"
                         : outcome() == write_result::db_failed
                             ? ", database failed"
                             : "";
    std::fprintf(stderr, "quorl-batch: %llu rated, %llu failed, %.2f s%s\n",
                 rated, failed, seconds, ending);
  }

  if (!finished || interrupted) {
    // The threads may be in the middle of a long map: nothing more of
    // theirs will be written, so the process ends without waiting.
    if (interrupted) {
      const int signal = interrupted;
      std::signal(signal, SIG_DFL);
      std::raise(signal);
    }
    std::fflush(stderr);
    std::_Exit(status);
  }
  counting_stop = true;
  if (counter.joinable()) counter.join();
  walker.join();
  for (std::thread& t : workers) t.join();
  return status;
}

}  // namespace batch
}  // namespace quorl
