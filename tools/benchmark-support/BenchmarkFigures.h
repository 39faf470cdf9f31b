#pragma once

#include <QElapsedTimer>
#include <cstddef>
#include <vector>

namespace pellora {

double elapsedMilliseconds(const QElapsedTimer& timer);

// Times in milliseconds of repeated runs of one operation. A figure of no runs throws
// std::logic_error.
class BenchmarkFigures {
public:
    void add(double milliseconds) { values_.push_back(milliseconds); }
    std::size_t count() const { return values_.size(); }
    double median() const;
    double minimum() const;
    double maximum() const;
    // "<name> median … ms  min …  max …  (<count> <runs>)"
    void print(const char* name, const char* runs = "runs") const;

private:
    std::vector<double> sorted() const;

    std::vector<double> values_;
};

}  // namespace pellora
