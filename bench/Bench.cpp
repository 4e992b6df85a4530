#include "bench/Bench.h"

#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

double Now()
{
    // The counter's frequency is fixed at boot, so one query serves every call.
    static const double freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / freq;
}

// v must not be empty. An even count averages the middle two: {1, 2, 4, 9} gives (2 + 4) / 2 = 3.
static double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static double TimeOnce(const std::function<void()>& f, const std::function<void()>& setup)
{
    if (setup) setup();
    double t0 = Now();
    f();
    return Now() - t0;
}

Result Compare(const std::string& name, std::int64_t size, const std::function<void()>& host,
               const std::function<void()>& replacement, Options options)
{
    for (int i = 0; i < options.warmup; ++i) {
        TimeOnce(host, options.setup);
        TimeOnce(replacement, options.setup);
    }
    std::vector<double> h, r;
    for (int i = 0; i < std::max(1, options.rounds); ++i) {
        h.push_back(TimeOnce(host, options.setup));
        r.push_back(TimeOnce(replacement, options.setup));
    }
    Result res{Median(h), Median(r), 0};
    res.ratio = res.newSeconds > 0 ? res.hostSeconds / res.newSeconds : 0;
    std::printf("bench %s size=%lld host=%.6f new=%.6f ratio=%.2f\n", name.c_str(),
                static_cast<long long>(size), res.hostSeconds, res.newSeconds, res.ratio);
    std::fflush(stdout);
    return res;
}

void Count(const std::string& name, const std::string& what, std::int64_t value)
{
    std::printf("count %s %s=%lld\n", name.c_str(), what.c_str(), static_cast<long long>(value));
    std::fflush(stdout);
}

} // namespace bench
