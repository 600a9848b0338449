/*
 * Reads getrusage figures and sums user and system time as seconds.
 */
#include "CpuTime.h"

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return CpuSeconds(usage);
}

double CpuSeconds(const rusage& usage)
{
    // Seconds and microseconds are summed separately, so 1 s 600000 µs plus 0 s 700000 µs gives 1
    // + 1.3 = 2.3.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
