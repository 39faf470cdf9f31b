#pragma once

#include "inference/summary/LocalSummaryFailure.h"
#include "inference/summary/StructuredSummaryRequest.h"

#include <gtest/gtest.h>

#include <QString>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace pellora::test {

// English prose of exactly `length` characters.
QString englishText(qsizetype length);

// A structured reply: the paragraphs, the category and three tags.
std::string structuredReply(const std::vector<std::string>& paragraphs, const std::string& category);

// `text` in pieces of at most `size` bytes, never inside a UTF-8 sequence.
std::vector<std::string> pieces(const std::string& text, std::size_t size = 7);

StructuredSummaryRequest summaryRequest(QString text,
                                        std::vector<QString> categories
                                        = {QStringLiteral("Technology"), QStringLiteral("Science")});

// The failure case `work` ended with; fails the test when it ended otherwise.
std::optional<LocalSummaryFailure::Case> failureOf(const std::function<void()>& work);

}  // namespace pellora::test
