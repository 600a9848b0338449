#pragma once

#include <sys/resource.h>

// User and system CPU seconds used so far by who (RUSAGE_SELF, RUSAGE_THREAD,
// RUSAGE_CHILDREN).
double CpuSeconds(int who = RUSAGE_SELF);
// User and system CPU seconds of a usage record (as wait4 gives for a child).
double CpuSeconds(const rusage& usage);
