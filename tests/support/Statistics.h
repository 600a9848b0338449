#pragma once

#include <vector>

// Median of the values; 0 when there are none.
double Median(std::vector<double> values);
// The value at fraction (0..1) of the sorted values, nearest rank; 0 when there are none.
double Percentile(std::vector<double> values, double fraction);
