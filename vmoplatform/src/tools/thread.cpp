// vmo::Thread: the loop, its start-up handshake and its stop.
#include "tools/thread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "utils/os.h"
#include "utils/platform_report.h"
#include "vmolog.h"

namespace vmo {

namespace {
vmo::logapi::Logger gThreadLog("Thread");
}

class Thread::Impl {
public:
  explicit Impl(std::unique_ptr<ThreadRunnable>&& r) : runnable(std::move(r)) {}

  void Body();

  std::thread thread;
  std::unique_ptr<ThreadRunnable> runnable;
  std::atomic<bool> stop{false};
  bool initialised = false;
  // True from Run to Stop, so WaitForInit never waits on a thread that is not there.
  bool active = false;
  std::mutex mutex;
  std::condition_variable initCond;
};

void Thread::Impl::Body() {
  vmo::os::NameCurThread("vmo Thread");
  // No exception may leave the thread: a failing Init still wakes its waiters and ends the run.
  bool initOk = true;
  try {
    runnable->Init();
  } catch (const std::exception& e) {
    initOk = false;
    VMOLOG(gThreadLog, 4, "Init failed: " << e.what());
  } catch (...) {
    initOk = false;
    VMOLOG(gThreadLog, 4, "Init failed: UK");
  }
  {
    std::lock_guard<std::mutex> lk(mutex);
    initialised = true;
  }
  initCond.notify_all();
  try {
    while (initOk && !stop.load(std::memory_order_acquire)) runnable->Loop();
  } catch (const std::exception& e) {
    VMOLOG(gThreadLog, 4, "Loop failed: " << e.what());
  } catch (...) {
    VMOLOG(gThreadLog, 4, "Loop failed: UK");
  }
  try {
    (void)runnable->Finish();
  } catch (const std::exception& e) {
    VMOLOG(gThreadLog, 4, "Finish failed: " << e.what());
  } catch (...) {
    VMOLOG(gThreadLog, 4, "Finish failed: UK");
  }
}

Thread::Thread(std::unique_ptr<ThreadRunnable>&& runnable)
    : impl_(std::make_unique<Impl>(std::move(runnable))) {
  Run();
}

Thread::~Thread() {
  Stop();
  impl_->runnable.reset();
}

int Thread::Run() {
  if (!impl_->runnable) {
    PLATFORM_ERROR("no runnable to run");
    return -1;
  }
  // Starting over a live thread object would end the process; the caller has to Stop first.
  if (impl_->thread.joinable()) {
    PLATFORM_WARNING("the thread is already running, Stop it before running it again");
    return -1;
  }
  impl_->stop.store(false, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->initialised = false;
    impl_->active = true;
  }
  try {
    impl_->thread = std::thread([impl = impl_.get()] { impl->Body(); });
  } catch (...) {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->active = false;
    throw;
  }
  return 0;
}

void Thread::Stop() {
  if (!impl_->thread.joinable()) return;
  impl_->stop.store(true, std::memory_order_release);
  impl_->thread.join();
  impl_->thread = std::thread();
  {
    std::lock_guard<std::mutex> lk(impl_->mutex);
    impl_->initialised = false;
    impl_->active = false;
  }
  impl_->initCond.notify_all();
}

void Thread::WaitForInit() {
  std::unique_lock<std::mutex> lk(impl_->mutex);
  impl_->initCond.wait(lk, [this] { return impl_->initialised || !impl_->active; });
}

}  // namespace vmo
