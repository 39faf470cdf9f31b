/*
 * Collects run times and derives the median, minimum and maximum from a sorted copy, made afresh
 * for each figure.
 */
#include "tools/benchmark-support/BenchmarkFigures.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pellora {

double elapsedMilliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

std::vector<double> BenchmarkFigures::sorted() const
{
    if (values_.empty())
        throw std::logic_error("no runs were timed");
    // Sorting a copy leaves the recorded times in the order they were added.
    std::vector<double> values = values_;
    std::sort(values.begin(), values.end());
    return values;
}

double BenchmarkFigures::median() const
{
    const std::vector<double> values = sorted();
    // With an even count this is the upper middle value: 1, 2, 3, 4 gives 3.
    return values[values.size() / 2];
}

double BenchmarkFigures::minimum() const
{
    return sorted().front();
}

double BenchmarkFigures::maximum() const
{
    return sorted().back();
}

// With no runs the figures throw before anything is printed.
void BenchmarkFigures::print(const char* name, const char* runs) const
{
    std::printf("%-44s median %8.2f ms  min %8.2f  max %8.2f  (%zu %s)\n", name, median(), minimum(), maximum(),
                count(), runs);
}

}  // namespace pellora
