/*
 * Both functions sort a copy of the values and read a middle or ranked element.
 */
#include "Statistics.h"

#include <algorithm>

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The rank is rounded to the nearest: 5 values at fraction 0.9 give 3.6 + 0.5, which is index
    // 4. Fractions above 1 clamp to the largest value.
    const size_t at = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[at];
}
