#pragma once

#include <cstdio>
#include <cstdlib>

// A fuzz target's own invariant failed: report it and crash, so both the driver's test and
// libFuzzer see the input as a fault.
#define PELLORA_FUZZ_CHECK(condition)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
