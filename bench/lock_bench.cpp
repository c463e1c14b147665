// The global engine lock, uncontended, beside plain pthread mutex lock/unlock pairs.
#include "engine/vrex.h"

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// The C library takes a lock-free shortcut for plain mutexes while a process has one
// thread; the daemon never has one thread, so neither does this program.
static const bool second_thread = [] {
    std::thread([] {
        for (;;)
            pause();
    }).detach();
    return true;
}();

static void BM_GlobalLockTakeRelease(benchmark::State &state)
{
    for (auto _ : state) {
        int lock = sDM_Lock();
        benchmark::DoNotOptimize(lock);
        benchmark::DoNotOptimize(sDM_Unlock());
    }
}
BENCHMARK(BM_GlobalLockTakeRelease);

static void BM_PthreadMutexOnePair(benchmark::State &state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(&m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(&m));
    }
}
BENCHMARK(BM_PthreadMutexOnePair);

// The budget of one global-lock take/release.
static void BM_PthreadMutexTwoPairs(benchmark::State &state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(&m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(&m));
        benchmark::DoNotOptimize(pthread_mutex_lock(&m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(&m));
    }
}
BENCHMARK(BM_PthreadMutexTwoPairs);

// The global lock's mutex kind: error-checking, so an unlock by a thread that does not
// hold it is refused.
static void BM_ErrorCheckMutexOnePair(benchmark::State &state)
{
    pthread_mutex_t m = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pthread_mutex_lock(&m));
        benchmark::DoNotOptimize(pthread_mutex_unlock(&m));
    }
}
BENCHMARK(BM_ErrorCheckMutexOnePair);
