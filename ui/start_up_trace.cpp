/*
 * Prints a monotonic timestamp for each step, with the environment consulted only on the first
 * call.
 */
#include "start_up_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

void StartUpTrace(const char *step)
{
    static const bool enabled = [] {
        const char *value = std::getenv("XRN5816UTIL_TRACE");
        return value != nullptr && *value != '\0';
    }();
    if (!enabled)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds become microseconds padded to six digits: 5000000 prints as .005000.
    std::fprintf(stderr, "Xrn5816Util trace: %lld.%06ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                 step);
    std::fflush(stderr);
}
