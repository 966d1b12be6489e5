// vmo::PosixThread: start record, finish tracking and the thread-number table.
#include "tools/posix_thread.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <new>

#include "utils/os.h"
#include "utils/platform_report.h"

namespace vmo {

// Shared with the running thread, so a detached thread never touches a destroyed object.
struct PosixThread::State {
  std::mutex mutex;
  pthread_t handle{};
  bool started = false;   // pthread_create succeeded
  bool finished = false;  // the function has returned
  bool reaped = false;    // joined or detached
};

namespace {

struct StartRecord {
  PosixThread::Function fn;
  void* arg;
  std::shared_ptr<PosixThread::State> state;
};

// Never destroyed: a detached thread may still leave after static destruction has begun.
template <typename T>
class Immortal {
public:
  Immortal() { ::new (storage_) T(); }
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

std::mutex& NumberMutex() {
  static Immortal<std::mutex> m;
  return m.get();
}
std::map<pthread_t, unsigned long>& NumberTable() {
  static Immortal<std::map<pthread_t, unsigned long>> table;
  return table.get();
}
unsigned long gNextNumber = 1;

unsigned long NumberOf(pthread_t handle) {
  std::lock_guard<std::mutex> lk(NumberMutex());
  auto [it, added] = NumberTable().try_emplace(handle, gNextNumber);
  if (added) ++gNextNumber;
  return it->second;
}

// A finished thread's handle may be reused by the next thread; it must not inherit the number.
void ForgetNumber(pthread_t handle) {
  std::lock_guard<std::mutex> lk(NumberMutex());
  NumberTable().erase(handle);
}

void* Trampoline(void* p) {
  std::unique_ptr<StartRecord> rec(static_cast<StartRecord*>(p));
  vmo::os::NameCurThread("PosixThread");
  try {
    rec->fn(rec->arg);
  } catch (const std::exception& e) {
    PLATFORM_ERROR("thread function failed: %s", e.what());
  } catch (...) {
    PLATFORM_ERROR("thread function failed");
  }
  // Under the state lock, so get_id cannot hand the number out again after it was forgotten.
  std::lock_guard<std::mutex> lk(rec->state->mutex);
  rec->state->finished = true;
  ForgetNumber(::pthread_self());
  return nullptr;
}

}  // namespace

PosixThread::PosixThread(Function fn, void* arg) : state_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lk(state_->mutex);
  if (!fn) return;
  auto rec = std::make_unique<StartRecord>(StartRecord{fn, arg, state_});
  if (::pthread_create(&state_->handle, nullptr, &Trampoline, rec.get()) != 0) {
    state_->handle = pthread_t{};
    return;
  }
  rec.release();  // the thread owns it now
  state_->started = true;
}

PosixThread::~PosixThread() {
  bool running;
  {
    std::lock_guard<std::mutex> lk(state_->mutex);
    running = state_->started && !state_->reaped && !state_->finished;
  }
  if (running) std::terminate();
  join();
}

bool PosixThread::joinable() const {
  std::lock_guard<std::mutex> lk(state_->mutex);
  return state_->started && !state_->reaped && !state_->finished;
}

void PosixThread::join() {
  pthread_t handle;
  {
    std::lock_guard<std::mutex> lk(state_->mutex);
    if (!state_->started || state_->reaped) return;
    if (::pthread_equal(state_->handle, ::pthread_self())) return;  // would deadlock
    state_->reaped = true;
    handle = state_->handle;
  }
  ::pthread_join(handle, nullptr);
}

void PosixThread::detach() {
  std::lock_guard<std::mutex> lk(state_->mutex);
  if (!state_->started || state_->reaped) return;
  ::pthread_detach(state_->handle);
  state_->reaped = true;
}

unsigned long PosixThread::get_id() const {
  std::lock_guard<std::mutex> lk(state_->mutex);
  if (!state_->started || state_->reaped || state_->finished) return 0;
  return NumberOf(state_->handle);
}

unsigned long PosixThread::this_thread_id() { return NumberOf(::pthread_self()); }

unsigned PosixThread::hardware_concurrency() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0u;
}

}  // namespace vmo
