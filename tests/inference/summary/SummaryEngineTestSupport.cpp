/*
 * Builds inputs and canned replies for summary engine tests and turns a thrown failure into a
 * value that can be compared. The helpers share no state: text goes into a request, a reply can be
 * split into pieces as a stream would deliver it, and the work under test runs inside a wrapper
 * that catches its failure.
 */
#include "SummaryEngineTestSupport.h"

#include "platform/foundation/Text.h"

#include <nlohmann/json.hpp>

namespace pellora::test {

QString englishText(qsizetype length)
{
    const QString sentence = QStringLiteral("The new battery design stores more energy in less space. ");
    QString text;
    // Overshoots by whole sentences and then cuts. The sentence has 57 characters, so a length of
    // 100 builds 114 and keeps the first 100; a length of 0 skips the loop and gives an empty
    // text.
    while (text.size() < length)
        text += sentence;
    return Text::prefixGraphemes(text, length);
}

std::string structuredReply(const std::vector<std::string>& paragraphs, const std::string& category)
{
    // The ordered JSON type keeps insertion order, so the dumped text has paragraphs, category and
    // tags in that sequence.
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    reply["paragraphs"] = paragraphs;
    reply["category"] = category;
    reply["tags"] = {{{"name", "Batteries"}, {"aliases", {"Cells"}}},
                     {{"name", "Energy storage"}, {"aliases", nlohmann::ordered_json::array()}},
                     {{"name", "Materials"}, {"aliases", nlohmann::ordered_json::array()}}};
    return reply.dump();
}

std::vector<std::string> pieces(const std::string& text, std::size_t size)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + size);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the end moves forward past
        // them. With size 7 and six ASCII letters before a two-byte é, the end goes from 7 to 8.
        // The size must be at least 1, or the start would not advance.
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

StructuredSummaryRequest summaryRequest(QString text, std::vector<QString> categories)
{
    return {.title = QStringLiteral("Batteries"),
            .text = std::move(text),
            .task = StructuredSummaryRequest::Task::summary(false),
            .summaryLanguage = SummaryLanguage::english,
            .tagLanguage = SummaryLanguage::english,
            .categories = std::move(categories),
            .fallbackCategory = std::nullopt};
}

std::optional<LocalSummaryFailure::Case> failureOf(const std::function<void()>& work)
{
    try {
        work();
        // Reached when the work returns normally. The failure is recorded without throwing, and
        // the caller then gets nullopt.
        ADD_FAILURE() << "no failure";
    } catch (const LocalSummaryFailure& failure) {
        return failure.errorCase();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
    return std::nullopt;
}

}  // namespace pellora::test
