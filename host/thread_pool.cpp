#include "host/thread_pool.h"

#include <algorithm>

#if defined(FXHOST_HAVE_TBB)
#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#else
#include <thread>
#endif

namespace fx {

#if defined(FXHOST_HAVE_TBB)
struct ThreadPool::Impl {
    explicit Impl(int threads) : arena(threads) {}
    tbb::task_arena arena;
};

// More threads than the machine runs at once would only be refused by the
// scheduler (with a warning of its own, or worse).
ThreadPool::ThreadPool(int threads)
    : threads_(threads > 0 ? std::min(threads, tbb::info::default_concurrency())
                           : tbb::info::default_concurrency()),
      impl_(std::make_unique<Impl>(threads_))
{
}

void ThreadPool::ForRange(long count, const std::function<void(long, long)>& body)
{
    if (count <= 0) {
        return;
    }
    if (threads_ == 1) {
        body(0, count);
        return;
    }
    impl_->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<long>(0, count),
                          [&](const tbb::blocked_range<long>& r) { body(r.begin(), r.end()); });
    });
}
#else
// Builds without oneTBB (the Windows test programs) run the rows in order.
struct ThreadPool::Impl {};

ThreadPool::ThreadPool(int) : threads_(1), impl_(std::make_unique<Impl>()) {}

void ThreadPool::ForRange(long count, const std::function<void(long, long)>& body)
{
    if (count > 0) {
        body(0, count);
    }
}
#endif

ThreadPool::~ThreadPool() = default;

}  // namespace fx
