/*
 * Runs posted jobs one at a time on a thread that post() starts on demand and that sleeps while
 * the queue is empty. mu_ guards the queue, the thread handle and closing_, but is free while a
 * job runs, so a job may itself post.
 */
#include "net/job_worker.h"

#include <spdlog/spdlog.h>

namespace tw::net {

void JobWorker::post(std::function<void()> job) {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(job));
    // While a join runs, its thread still drains the queue.
    if (!thread_.joinable() && !closing_) thread_ = std::thread([this] { run(); });
    cv_.notify_one();
}

void JobWorker::join() {
    std::thread t;
    {
        std::lock_guard lk(mu_);
        closing_ = true;
        t.swap(thread_);
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
    std::lock_guard lk(mu_);
    closing_ = false;
    // A job posted after the old thread found the queue empty, but before closing_ fell, got no
    // thread, so one is started here.
    if (!jobs_.empty() && !thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void JobWorker::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            spdlog::warn("背景工作失敗: {}", e.what());
        } catch (...) {
            spdlog::warn("背景工作失敗");
        }
    }
}

}  // namespace tw::net
