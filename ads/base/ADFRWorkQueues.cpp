#include "ads/base/ADFRWorkQueues.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <vector>

#include "ads/base/ADFREndpoints.h"
#include "platform/base/Clock.h"
#include "platform/base/Log.h"
#include "platform/net/URLConnection.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SerialQueue.h"

namespace {

// The worker thread's own loader holds kept-alive connections; they go with the work.
void runThenTidy(const ADFRWorkQueues::Work& work) {
    if (work) work();
    plat::URLConnection::closeIdleConnections();
}

}  // namespace

// The waits of work that runs on the main loop; they are looked at on the main thread only.
struct ADFRWorkQueues::DisplayWaiters::OnMain {
    struct Wait {
        uint64_t id;
        std::mutex* mutex;
        std::function<bool()> done;
        Work then;
        plat::RunLoop::TimerId bound;
    };
    std::list<Wait> waits;
    uint64_t nextId = 1;
    // How many wait, for a change told from a worker: counted under the owner's mutex.
    std::atomic<size_t> count{0};

    // Runs the waits whose `done` holds now.
    void check() {
        std::vector<Work> ready;
        for (auto it = waits.begin(); it != waits.end();) {
            bool done;
            {
                std::lock_guard<std::mutex> lock(*it->mutex);
                done = it->done();
            }
            if (!done) {
                ++it;
                continue;
            }
            plat::RunLoop::main().cancelTimer(it->bound);
            ready.push_back(std::move(it->then));
            it = waits.erase(it);
            --count;
        }
        for (auto& then : ready)
            if (then) then();
    }

    // The bound of wait `id` ran out: it goes on without what it waited for.
    void giveUp(uint64_t id) {
        for (auto it = waits.begin(); it != waits.end(); ++it) {
            if (it->id != id) continue;
            Work then = std::move(it->then);
            waits.erase(it);
            --count;
            if (then) then();
            return;
        }
    }
};

ADFRWorkQueues::DisplayWaiters::DisplayWaiters() : onMain_(std::make_shared<OnMain>()) {}

ADFRWorkQueues::DisplayWaiters::~DisplayWaiters() {
    for (const auto& wait : onMain_->waits) plat::RunLoop::main().cancelTimer(wait.bound);
}

void ADFRWorkQueues::DisplayWaiters::notifyAll() {
    changed_.notify_all();
    if (onMain_->count.load() == 0) return;
    std::weak_ptr<OnMain> onMain = onMain_;
    plat::RunLoop::main().post([onMain] {
        if (auto waits = onMain.lock()) waits->check();
    });
}

struct ADFRWorkQueues::Pool {
    struct Worker {
        std::unique_ptr<plat::SerialQueue> queue;
        bool done = false;
    };

    std::mutex mutex;
    std::list<std::shared_ptr<Worker>> scaleoutWorkers;
    std::shared_ptr<plat::SerialQueue> global;
    // Hand-overs to the serial worker under way outside the lock; stop() waits for them.
    size_t handing = 0;
    std::condition_variable handed;

    // Joins the scaleout workers whose work has ended; a worker cannot join itself, so this runs on the
    // main loop.
    void reapFinished() {
        std::vector<std::shared_ptr<Worker>> finished;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = scaleoutWorkers.begin(); it != scaleoutWorkers.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = scaleoutWorkers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        finished.clear();
    }

    void stop() {
        for (;;) {
            std::shared_ptr<Worker> next;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (scaleoutWorkers.empty()) break;
                next = scaleoutWorkers.front();
                scaleoutWorkers.pop_front();
            }
            next->queue->sync([] {});
            next->queue.reset();
        }
        std::shared_ptr<plat::SerialQueue> ending;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ending = std::move(global);
            // What was being handed to it lands before the wait below, which it would otherwise miss.
            handed.wait(lock, [this] { return handing == 0; });
        }
        if (ending) ending->sync([] {});
    }

    size_t workers() {
        std::lock_guard<std::mutex> lock(mutex);
        return scaleoutWorkers.size() + (global ? 1 : 0);
    }

    // The live owners' pools, so a test can end all work at once; the owners alone own them.
    static std::mutex& registryMutex() {
        static std::mutex m;
        return m;
    }
    static std::list<std::weak_ptr<Pool>>& registry() {
        static std::list<std::weak_ptr<Pool>> pools;
        return pools;
    }
    static std::vector<std::shared_ptr<Pool>> live() {
        std::vector<std::shared_ptr<Pool>> pools;
        std::lock_guard<std::mutex> lock(registryMutex());
        for (auto it = registry().begin(); it != registry().end();) {
            if (auto pool = it->lock()) {
                pools.push_back(std::move(pool));
                ++it;
            } else {
                it = registry().erase(it);
            }
        }
        return pools;
    }
};

ADFRWorkQueues::ADFRWorkQueues() : pool_(std::make_shared<Pool>()) {
    std::lock_guard<std::mutex> lock(Pool::registryMutex());
    // Owners come and go with the banner's rotation: the gone ones are dropped here, so the list stays short.
    Pool::registry().remove_if([](const std::weak_ptr<Pool>& pool) { return pool.expired(); });
    Pool::registry().push_back(pool_);
}

ADFRWorkQueues::~ADFRWorkQueues() {
    pool_->stop();
}

void ADFRWorkQueues::scaleout(Work work) {
    auto worker = std::make_shared<Pool::Worker>();
    worker->queue = std::make_unique<plat::SerialQueue>(kScaleoutName);
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        pool_->scaleoutWorkers.push_back(worker);
    }
    std::weak_ptr<Pool> pool = pool_;
    std::weak_ptr<Pool::Worker> weak = worker;
    worker->queue->async([work = std::move(work), pool, weak] {
        runThenTidy(work);
        auto p = pool.lock();
        if (!p) return;
        if (auto w = weak.lock()) {
            std::lock_guard<std::mutex> lock(p->mutex);
            w->done = true;
        }
        plat::RunLoop::main().post([pool] {
            if (auto p = pool.lock()) p->reapFinished();
        });
    });
}

void ADFRWorkQueues::global(Work work) {
    std::shared_ptr<plat::SerialQueue> queue;
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        if (!pool_->global) pool_->global = std::make_shared<plat::SerialQueue>(kGlobalName);
        queue = pool_->global;
        ++pool_->handing;
    }
    // Handed over after the pool's lock. The pool, or a stop() that took the queue and waits for this
    // hand-over, holds the queue meanwhile, so it never goes here, on a worker of its own.
    queue->async([work = std::move(work)] { runThenTidy(work); });
    queue.reset();
    {
        std::lock_guard<std::mutex> lock(pool_->mutex);
        --pool_->handing;
    }
    pool_->handed.notify_all();
}

void ADFRWorkQueues::stop() {
    pool_->stop();
}

void ADFRWorkQueues::releaseOnMain(std::shared_ptr<void> object) {
    if (object) plat::RunLoop::main().post([object = std::move(object)]() mutable { object.reset(); });
}

void ADFRWorkQueues::shutdown() {
    for (const auto& pool : Pool::live()) pool->stop();
}

size_t ADFRWorkQueues::liveWorkers() {
    size_t count = 0;
    for (const auto& pool : Pool::live()) count += pool->workers();
    return count;
}

void ADFRWorkQueues::afterDisplay(DisplayWaiters& waiters, std::mutex& mutex, int64_t sinceMicros,
                                  std::function<bool()> done, Work then) {
    auto clock = plat::Clock::shared();
    const int64_t end = sinceMicros + static_cast<int64_t>(kWaitPasses * kWaitPassSeconds * 1e6);
    if (!plat::RunLoop::main().isCurrent()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!done() && clock.monotonicMicros() < end)
                // A virtual clock moves without telling anyone: the bound is looked at again now and then.
                waiters.changed_.wait_for(lock, std::chrono::milliseconds(kBoundCheckMillis));
        }
        if (then) then();
        return;
    }
    // The main loop makes the display, so it must go on: the rest of the work waits as a later step.
    auto& onMain = *waiters.onMain_;
    bool wait;
    {
        std::lock_guard<std::mutex> lock(mutex);
        wait = !done() && clock.monotonicMicros() < end;
        if (wait) ++onMain.count;
    }
    if (!wait) {
        if (then) then();
        return;
    }
    const uint64_t id = onMain.nextId++;
    std::weak_ptr<DisplayWaiters::OnMain> weak = waiters.onMain_;
    const double left = static_cast<double>(std::max<int64_t>(end - clock.monotonicMicros(), 0)) / 1e6;
    auto bound = plat::RunLoop::main().addTimer(left, [weak, id] {
        if (auto waits = weak.lock()) waits->giveUp(id);
    });
    onMain.waits.push_back({id, &mutex, std::move(done), std::move(then), bound});
}

void ADFRWorkQueues::get(const plat::URLRequest& request,
                         std::function<void(std::optional<std::string>)> then) {
    if (!plat::RunLoop::main().isCurrent() || ADFREndpoints::leadsNowhere(request.url())) {
        auto body = get(request);
        if (then) then(std::move(body));
        return;
    }
    plat::URLConnection::sendAsynchronous(
        request, [url = request.url(), then = std::move(then)](
                     const std::optional<plat::URLResponse>& response, const plat::Bytes& body,
                     const std::optional<plat::Error>& error) {
            if (error)
                plat::logInfo("ads: %s failed: %s", url.c_str(), error->localizedDescription().c_str());
            std::optional<std::string> answer;
            if (!error && response && response->statusCode() == 200) answer.emplace(body.begin(), body.end());
            if (then) then(std::move(answer));
        });
}

std::optional<std::string> ADFRWorkQueues::get(const plat::URLRequest& request) {
    if (ADFREndpoints::leadsNowhere(request.url())) return std::nullopt;
    std::optional<plat::URLResponse> response;
    std::optional<plat::Error> error;
    auto body = plat::URLConnection::sendSynchronous(request, &response, &error);
    if (!body || error) {
        plat::logInfo("ads: %s failed: %s", request.url().c_str(),
                      error ? error->localizedDescription().c_str() : "no answer");
        return std::nullopt;
    }
    if (!response || response->statusCode() != 200) return std::nullopt;
    return std::string(body->begin(), body->end());
}
