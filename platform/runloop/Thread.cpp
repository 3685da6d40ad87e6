/*
 * Owns a RunLoop and a std::thread that runs it. start launches the worker once; the worker holds
 * quit signals back, names itself, adopts the loop and runs it. stop() stops the loop and joins
 * the worker.
 */
#include "platform/runloop/Thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/runloop/QuitSignals.h"
#include "platform/runloop/StartThread.h"

namespace plat {
namespace {
// Set only on threads that a Thread starts; empty on every other thread.
thread_local std::string tThreadName;
}

Thread::Thread(std::string name) : name_(std::move(name)), loop_(std::make_unique<RunLoop>()) {}

Thread::~Thread() {
    stop();
}

bool Thread::start(std::string_view without) {
    if (worker_.joinable()) return false;
    return startThread(worker_, name_, without, [this] {
        holdQuitsBack();
        tThreadName = name_;
        // The kernel keeps at most 15 characters of a thread name.
        pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
        RunLoop::adoptForCurrentThread(loop_.get());
        loop_->run();
        RunLoop::adoptForCurrentThread(nullptr);
    });
}

void Thread::stop() {
    if (!worker_.joinable()) return;
    loop_->stop();
    // Joining from the worker itself would throw, so there only the loop is stopped.
    if (isCurrent()) return;
    worker_.join();
}

std::string Thread::currentName() {
    if (!tThreadName.empty()) return tThreadName;
    // On Linux the main thread's id equals the process id.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
    return {};
}

void Thread::holdQuitsBack() {
    const sigset_t quits = QuitSignals::set();
    pthread_sigmask(SIG_BLOCK, &quits, nullptr);
}

}  // namespace plat
