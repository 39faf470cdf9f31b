#pragma once

#include <QString>

// The 8,000-character articles the summary benchmarks feed their models: news sentences in a fixed
// shuffle, a paragraph break after every ninth.
namespace pellora::BenchmarkArticles {

QString english();
QString japanese();

}  // namespace pellora::BenchmarkArticles
