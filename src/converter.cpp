// converter.cpp - a map read and converted on a thread of its own while the driver does the
// disk's work of the map before it. Only finished images cross between the two: the map's
// bytes are read where they are converted, and the map tables are the converter's alone.
#include "converter.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform.h"

namespace mapup6 {

namespace {

struct Job {
  MapImage* in = nullptr;
  UnreadRest rest;
  MapImage* out = nullptr;
};

// The bytes the map is expected to hold, to tell a small one.
slong ExpectedLength(const Job& job) {
  if (job.rest.handle == -1) return job.in->length;
  return job.in->length + (job.rest.known >= 0 ? static_cast<slong>(job.rest.known) : kLargestMap5);
}

// A map whose rest could not be read: nothing of it was converted.
ConvertedMap Unread() {
  ConvertedMap done;
  done.unread = true;
  return done;
}

ConvertedMap Convert(const Job& job) {
  ConvertedMap done;
  const ErrorHold hold(done.error);
  done.result = ConvertImage(job.in->bytes.get(), job.in->length, *job.out);
  return done;
}

// Reads the rest of the map, tells `read` that it has, and converts it.
template <class Told>
ConvertedMap ReadAndConvert(const Job& job, Told read) {
  const bool whole = ReadRest(*job.in, job.rest);
  read();
  return whole ? Convert(job) : Unread();
}

// Stands by for a moment of the other thread: the hand-over comes about once a map, and a
// thread put to sleep is woken a good deal later than one that kept looking.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// One job at a time, handed over through its state. The thread waits for work until the queue
// is done; a run that ends before, from wherever, leaves it waiting and destroys nothing of it,
// so that an exit finds nothing to tear down.
class Worker {
 public:
  // False when no thread can be had.
  bool Start() {
    try {
      thread_ = std::thread([this] { Serve(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Ends the thread, once its job is collected.
  void Stop() {
    Set(State::kStopping);
    thread_.join();
  }

  void Submit(const Job& job, bool untilRead) {
    job_ = job;
    Set(State::kQueued);
    if (untilRead) Await([](State s) { return s != State::kQueued; });
  }

  ConvertedMap Wait() {
    Await([](State s) { return s == State::kDone; });
    const ConvertedMap done = done_;
    Set(State::kIdle);
    return done;
  }

 private:
  enum class State { kIdle, kQueued, kRead, kDone, kStopping };
  // Some 50 us of looking, then sleep: a sleeping thread is mostly woken within a few
  // microseconds, and looking longer kept a core busy beside the other thread's writes, which
  // made batches of large maps slower.
  static constexpr int kSpins = 1 << 11;

  // Changed under the lock, so that a thread about to sleep cannot miss it.
  void Set(State state) {
    {
      const std::lock_guard lock(mutex_);
      state_.store(state, std::memory_order_release);
    }
    changed_.notify_all();
  }

  // Looks for a while, then sleeps until the state is one that `ready` takes.
  template <class Ready>
  State Await(Ready ready) {
    for (int i = 0; i < kSpins; ++i) {
      const State now = state_.load(std::memory_order_acquire);
      if (ready(now)) return now;
      Pause();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready(state_.load(std::memory_order_acquire)); });
    return state_.load(std::memory_order_acquire);
  }

  void Serve() {
    while (Await([](State s) { return s == State::kQueued || s == State::kStopping; }) ==
           State::kQueued) {
      done_ = ReadAndConvert(job_, [this] { Set(State::kRead); });
      Set(State::kDone);
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<State> state_ = State::kIdle;
  Job job_;            // the caller's until kQueued, then the thread's (its map's until kRead)
  ConvertedMap done_;  // the thread's until kDone, then the caller's
};

// A map this small converts in less time than a thread takes to wake: it is converted at once.
slong gWorthAThread = slong{256} << 10;
bool gReadInLockstep = false;

Worker* gWorker = nullptr;
bool gNoThread = false;  // no thread could be had: every map is converted at once
bool gOnWorker = false;  // the conversion begun last is the thread's
ConvertedMap gInline;    // the last conversion made at once

bool HaveWorker() {
  if (gWorker != nullptr) return true;
  if (gNoThread) return false;
  auto* worker = new (std::nothrow) Worker;  // deleted by cvtStop alone: see Worker
  if (worker == nullptr) return false;
  if (!worker->Start()) {
    delete worker;
    gNoThread = true;
    return false;
  }
  gWorker = worker;
  return true;
}

}  // namespace

bool ReadRest(MapImage& in, const UnreadRest& rest) {
  if (rest.handle == -1) return true;
  const long got = platReadKnownLength(rest.handle, in.bytes.get() + in.length,
                                       static_cast<long>(rest.limit - in.length), rest.known);
  if (got < 0) return false;
  in.length += static_cast<slong>(got);  // at most its limit
  return true;
}

void cvtStart(MapImage& in, UnreadRest rest, MapImage& out) {
  const Job job = {&in, rest, &out};
  gOnWorker = ExpectedLength(job) >= gWorthAThread && HaveWorker();
  if (gOnWorker) {
    gWorker->Submit(job, gReadInLockstep);
  } else {
    gInline = ReadAndConvert(job, [] {});
  }
}

ConvertedMap cvtFinish() {
  return std::exchange(gOnWorker, false) ? gWorker->Wait() : gInline;
}

void cvtHandOverFrom(slong length) {
  gWorthAThread = length;
}

void cvtReadInLockstep(bool lockstep) {
  gReadInLockstep = lockstep;
}

void cvtStop() {
  if (gWorker == nullptr) return;
  gWorker->Stop();
  delete std::exchange(gWorker, nullptr);
}

}  // namespace mapup6
