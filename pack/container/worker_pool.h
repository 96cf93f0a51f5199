// Running the same work on several threads at once, for the stream compressors.
#ifndef STAGELIFT_PACK_WORKER_POOL_H_
#define STAGELIFT_PACK_WORKER_POOL_H_

#include <functional>

// The number of workers that a count of 0 stands for: one per core, at least one.
unsigned DefaultWorkerCount();

// Runs `work` on `workers` threads at once (DefaultWorkerCount() for 0) and returns once
// every one has returned. Meanwhile `tick`, when not empty, is called from the calling
// thread about ten times a second. When no thread can be started, `work` runs once on the
// calling thread; when only some can, the ones that started do the work. `work` takes
// its share of the work itself and must be safe to run on several threads at once.
void RunWorkers(unsigned workers, const std::function<void()>& work,
                const std::function<void()>& tick);

#endif  // STAGELIFT_PACK_WORKER_POOL_H_
