/*
 * Runs one callable on several threads and waits on a count of those still running, ticking from
 * the calling thread, before joining them.
 */
#include "container/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

unsigned DefaultWorkerCount() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores != 0 ? cores : 1;
}

void RunWorkers(unsigned workers, const std::function<void()>& work,
                const std::function<void()>& tick) {
  unsigned count = workers != 0 ? workers : DefaultWorkerCount();
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<unsigned> running{0};
  for (unsigned i = 0; i < count; ++i) {
    try {
      // Counted before the thread starts, so a worker that ends at once cannot take the unsigned
      // count below zero.
      ++running;
      threads.emplace_back([&] {
        work();
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
      });
    } catch (const std::system_error&) {
      --running;
      break;
    }
  }
  if (threads.empty()) {
    work();
  } else {
    std::unique_lock<std::mutex> lock(mutex);
    while (running.load() != 0) {
      finished.wait_for(lock, std::chrono::milliseconds(100));
      if (tick) {
        // Unlocked during the tick, so a slow one does not hold up workers that are finishing.
        lock.unlock();
        tick();
        lock.lock();
      }
    }
  }
  for (std::thread& thread : threads) thread.join();
}
