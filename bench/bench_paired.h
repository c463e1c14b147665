// Two operations taken in turns, each timed on its own: the medians of both (p50_ns,
// ref_p50_ns) and their ratio, from the same moments of a noisy machine. Each op returns
// whether it went as expected; a false one ends the benchmark with an error.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

inline double bench_median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

template <class Op, class Ref>
void bench_paired(benchmark::State &state, Op &&op, Ref &&ref)
{
    std::vector<double> got, refs;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = clock::now();
        bool ok = op();
        auto t1 = clock::now();
        ok = ref() && ok;
        auto t2 = clock::now();
        if (!ok) {
            state.SkipWithError("unexpected reply");
            break;
        }
        got.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        refs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
    }
    if (!got.empty()) {
        double p50 = bench_median(got), ref_p50 = bench_median(refs);
        state.counters["p50_ns"] = p50;
        state.counters["ref_p50_ns"] = ref_p50;
        state.counters["ratio"] = p50 / ref_p50;
    }
}
