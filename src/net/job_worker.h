#pragma once
// One background thread running posted jobs in order. Its owner joins it
// (join, or the destructor); a job posted after join starts the thread again.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw::net {

class JobWorker {
public:
    JobWorker() = default;
    ~JobWorker() { join(); }
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    void post(std::function<void()> job);
    // Runs what is queued, then ends the thread.
    void join();

private:
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
    bool closing_ = false;
};

}  // namespace tw::net
