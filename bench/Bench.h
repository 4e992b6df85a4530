// Side-by-side benchmark harness: the host routine and its replacement run alternately in one
// process, after a warm-up, and one line per case reports the medians and their ratio.
// Benchmarks assert nothing about time.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace bench {

struct Options {
    int warmup = 1;   // untimed runs of each side first
    int rounds = 7;   // timed runs of each side, alternating host/new
    std::function<void()> setup; // untimed, before every run of either side (fresh data to work on)
};

struct Result {
    double hostSeconds;  // median
    double newSeconds;   // median
    double ratio;        // host / new
};

// Runs host() and replacement() alternately and prints
//   bench <name> size=<N> host=<median s> new=<median s> ratio=<host/new>
Result Compare(const std::string& name, std::int64_t size, const std::function<void()>& host,
               const std::function<void()>& replacement, Options options = {});

// Prints a machine-independent count: count <name> <what>=<value>
void Count(const std::string& name, const std::string& what, std::int64_t value);

// Seconds on a monotonic clock (for a case that times its own inner part).
double Now();

} // namespace bench
