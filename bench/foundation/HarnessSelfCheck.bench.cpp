// Shows the harness's output shape: a byte-at-a-time copy against memcpy on 1 MiB.
#include "bench/Bench.h"
#include <cstring>
#include <vector>

int main()
{
    const size_t n = 1 << 20;
    std::vector<unsigned char> src(n, 7), dst(n);
    long long loops = 0;
    bench::Compare("harness.copy", n,
        [&] { volatile unsigned char* d = dst.data(); for (size_t i = 0; i < n; ++i) { d[i] = src[i]; } loops += n; },
        [&] { std::memcpy(dst.data(), src.data(), n); });
    bench::Count("harness.copy", "byte_loop_iterations", loops);
    return 0;
}
