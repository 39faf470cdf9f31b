/*
 * Feeds JSON byte strings to the evaluation dataset reader and checks which are accepted, how they
 * are refused and what the resulting articles hold. Refusals come in two kinds: a dataset that
 * breaks the reader's own limits raises its failure type, while malformed or wrongly shaped JSON
 * raises a decoding error. Two helpers catch one kind each, so an error of the other kind escapes
 * and fails the test. Accepted rows are then checked for trimming, length cuts and fresh
 * identifiers.
 */
#include "inference/summary/EvaluationInput.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Text.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

// The "extra" key is not part of an article; datasets built here are accepted, which shows that
// unknown keys are tolerated.
QByteArray dataset(int rows, const std::string& text = "Body")
{
    nlohmann::json array = nlohmann::json::array();
    for (int i = 0; i < rows; ++i)
        array.push_back({{"title", "Row " + std::to_string(i)}, {"text", text}, {"extra", i}});
    return QByteArray::fromStdString(array.dump());
}

// The dataset padded with white space after the array to exactly `size` bytes.
QByteArray paddedTo(QByteArray data, qsizetype size)
{
    // The size must not be smaller than the data. White space after a JSON value is legal, so
    // padding changes the byte count and nothing else.
    data.append(QByteArray(size - data.size(), ' '));
    return data;
}

void expectInvalidDataset(const std::function<void()>& read)
{
    try {
        read();
        ADD_FAILURE() << "the dataset was accepted";
    } catch (const EvaluationInput::Failure& failure) {
        EXPECT_EQ(failure.errorCase(), EvaluationInput::Failure::Case::invalidDataset);
        EXPECT_EQ(failure.typeName(), u"EvaluationInput.Failure"_s);
        EXPECT_EQ(failure.caseName(), u"invalidDataset"_s);
    }
}

DecodingError::Case decodingFailure(const QByteArray& data)
{
    try {
        EvaluationInput::articles(data);
    } catch (const DecodingError& error) {
        return error.errorCase();
    }
    // Reached when nothing was thrown. The test has already failed by then, and the value returned
    // below merely satisfies the signature.
    ADD_FAILURE() << "no decoding error";
    return DecodingError::Case::dataCorrupted;
}

}  // namespace

TEST(EvaluationInputTest, SizeIsCheckedBeforeDecoding)
{
    // The limit is inclusive: exactly 2,000,000 bytes still decode to the two rows.
    EXPECT_EQ(EvaluationInput::articles(paddedTo(dataset(2), 2'000'000)).size(), 2u);
    // One byte more fails as too large even though it is not JSON at all.
    expectInvalidDataset([] { EvaluationInput::articles(QByteArray(2'000'001, '{')); });
}

TEST(EvaluationInputTest, RowCountMustBeOneToOneHundred)
{
    EXPECT_EQ(EvaluationInput::articles(dataset(100)).size(), 100u);
    EXPECT_EQ(EvaluationInput::articles(dataset(1)).size(), 1u);
    expectInvalidDataset([] { EvaluationInput::articles(dataset(101)); });
    // An empty list is refused as a dataset instead of giving an empty result.
    expectInvalidDataset([] { EvaluationInput::articles("[]"); });
}

TEST(EvaluationInputTest, OneBlankTextFailsTheWholeDataset)
{
    expectInvalidDataset(
        [] { EvaluationInput::articles(R"([{"title":"a","text":"ok"},{"title":"b","text":" \n\u3000\r\n"}])"); });
}

TEST(EvaluationInputTest, ArticlesKeepTitlesUntrimmedAndCutBothByCharacters)
{
    // An "e" followed by a combining accent: two UTF-16 units but one character, so cutting by
    // units and cutting by characters give different results.
    const std::string accented = "e\xCC\x81";
    std::string longTitle, longText;
    for (int i = 0; i < 600; ++i)
        longTitle += accented;
    for (int i = 0; i < 10000; ++i)
        longText += accented;
    nlohmann::json rows = nlohmann::json::array({
        {{"title", longTitle}, {"text", "\n\n  " + longText + "\n"}},
        {{"title", "  Leading spaces"}, {"text", "\n\nFirst\n\n\nSecond\n\n"}},
        {{"title", ""}, {"text", "x"}},
    });
    const auto articles = EvaluationInput::articles(QByteArray::fromStdString(rows.dump()));
    ASSERT_EQ(articles.size(), 3u);
    EXPECT_EQ(Text::graphemeCount(articles[0].title), 512);
    // The text is cut at 8,000 characters, which is 16,000 units here. Trimming has to come first,
    // or the four leading white space characters would use up part of that allowance.
    EXPECT_EQ(articles[0].text, QString::fromStdString(longText).left(16000));
    EXPECT_EQ(articles[1].title, u"  Leading spaces"_s);
    // Blank lines at the ends go, those between paragraphs stay.
    EXPECT_EQ(articles[1].text, u"First\n\n\nSecond"_s);
    EXPECT_EQ(articles[2].title, u""_s);
}

TEST(EvaluationInputTest, EachReadDrawsNewIdentifiers)
{
    const QByteArray data = dataset(3);
    const auto first = EvaluationInput::articles(data);
    const auto second = EvaluationInput::articles(data);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].title, second[i].title);
        EXPECT_NE(first[i].id, second[i].id);
        EXPECT_FALSE(first[i].id.isNull());
    }
    // Identifiers also differ between rows of the same read.
    EXPECT_NE(first[0].id, first[1].id);
}

TEST(EvaluationInputTest, DecodingErrorsPassUnchanged)
{
    EXPECT_EQ(decodingFailure("not json"), DecodingError::Case::dataCorrupted);
    EXPECT_EQ(decodingFailure("\xFF\xFE[]"), DecodingError::Case::dataCorrupted);
    EXPECT_EQ(decodingFailure(R"({"title":"a","text":"b"})"), DecodingError::Case::typeMismatch);
    EXPECT_EQ(decodingFailure(R"("a string")"), DecodingError::Case::typeMismatch);
    EXPECT_EQ(decodingFailure(R"([{"title":"a"}])"), DecodingError::Case::keyNotFound);
    // A null value is reported differently from the missing key in the line above.
    EXPECT_EQ(decodingFailure(R"([{"title":"a","text":null}])"), DecodingError::Case::valueNotFound);
    EXPECT_EQ(decodingFailure(R"([{"title":1,"text":"b"}])"), DecodingError::Case::typeMismatch);
    // The brackets balance, so this is well-formed JSON; it is refused as corrupted for its depth
    // of 600, not as a type mismatch.
    EXPECT_EQ(decodingFailure(QByteArray(600, '[') + QByteArray(600, ']')), DecodingError::Case::dataCorrupted);
}
