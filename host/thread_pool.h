// Runs the rows of an iterate call on a fixed number of threads.
#ifndef HOST_THREAD_POOL_H
#define HOST_THREAD_POOL_H

#include <functional>
#include <memory>

namespace fx {

class ThreadPool {
public:
    explicit ThreadPool(int threads);  // 0: all cores; at most as many
    ~ThreadPool();
    int threads() const { return threads_; }
    // Calls body(first, last) over [0, count) in chunks, possibly in parallel.
    void ForRange(long count, const std::function<void(long first, long last)>& body);

private:
    struct Impl;
    int threads_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fx

#endif
