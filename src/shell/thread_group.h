#pragma once
// Short-lived worker threads with one owner: each job runs on its own thread,
// finished threads are joined when the next job starts, and the owner's
// destructor waits for the rest, so no worker outlives what it reads.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tw::shell {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ~ThreadGroup() { join_all(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    void start(std::function<void()> job) {
        std::lock_guard lk(mu_);
        std::erase_if(workers_, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t([job = std::move(job), done] {
            job();
            done->store(true);
        });
        workers_.push_back(Worker{std::move(t), std::move(done)});
    }

    // Waits for every job started so far.
    void join_all() {
        std::vector<Worker> all;
        {
            std::lock_guard lk(mu_);
            all.swap(workers_);
        }
        for (auto& w : all)
            if (w.thread.joinable()) w.thread.join();
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mu_;
    std::vector<Worker> workers_;
};

}  // namespace tw::shell
