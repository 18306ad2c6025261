#pragma once
// The check every fuzz target makes of its results: a broken rule stops the
// run as a finding, and says which check it was before the fuzzer's report.
// Included once per target (it also sets the target's sanitizer defaults).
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

// A small quarantine still catches a use after free within the few inputs
// before it, but stops a long run from touching fresh pages for every file
// buffer; the fill of new blocks matters to no check here. ASAN_OPTIONS
// overrides both.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}
