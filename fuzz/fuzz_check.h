#pragma once
// The check every fuzz target makes of its results: a broken rule stops the
// run as a finding, and says which check it was before the fuzzer's report.
#include <cstdio>
#include <cstdlib>

#define Require(condition) RequireAt((condition), __LINE__)

inline void RequireAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check at line %d failed\n", line);
        std::abort();
    }
}
