#pragma once

#include <sys/resource.h>

// User and system CPU seconds used so far by who (RUSAGE_SELF, RUSAGE_CHILDREN).
double CpuSeconds(int who = RUSAGE_SELF);
