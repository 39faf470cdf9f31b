// pellora-summary-benchmark
// Times, per call, the work done around every model reply and every request:
//   - SummaryOutputPolicy::parseStructured on a 6000-character reply (the structured reply cap):
//     prose and a code fence around an object with three paragraphs, a category, five tags with
//     aliases and filler the policy ignores;
//   - the structured instructions plus the prepared article message for an 8000-character article
//     (the most the message takes);
// in English and in Japanese (synthetic texts, fixed seed), and one adversarial reply: 6000
// characters of one-letter tags. Each figure is the median of 7 rounds of at least 0.2 s.

#include "inference/summary/SummaryArticleMessage.h"
#include "inference/summary/SummaryOutputPolicy.h"
#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

using namespace pellora;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Median microseconds per call over rounds of at least 0.2 s each.
double microsecondsPerCall(const std::function<void()>& call)
{
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        long calls = 0;
        const auto start = SteadyClock::now();
        double elapsed = 0;
        do {
            call();
            ++calls;
            elapsed = std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
        } while (elapsed < 200'000);
        rounds.push_back(elapsed / double(calls));
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

// Words drawn until the text has `length` characters; sentences, and a blank line now and then.
QString prose(const std::vector<const char*>& words, bool spaced, const char* stop, qsizetype length, unsigned seed)
{
    std::mt19937 random(seed);
    QString text;
    while (Text::graphemeCount(text) < length) {
        const int count = 6 + int(random() % 10);
        for (int i = 0; i < count; ++i) {
            if (spaced && i > 0)
                text += u' ';
            text += QString::fromUtf8(words[random() % words.size()]);
        }
        text += QString::fromUtf8(stop);
        text += random() % 6 == 0 ? QStringLiteral("\n\n") : spaced ? QStringLiteral(" ") : QString();
    }
    return Text::prefixGraphemes(text, length);
}

const std::vector<const char*> englishWords{"the",      "model",   "reads",   "article", "about",    "energy",
                                            "policy",   "results", "city",    "council", "approved", "new",
                                            "budget",   "for",     "public",  "transit", "research", "shows",
                                            "students", "improve", "reading", "skills",  "quickly"};
const std::vector<const char*> japaneseWords{"東京",   "都は",     "新しい", "予算案", "を",   "発表",   "した",
                                             "研究者", "によると", "結果",   "は",     "重要", "である", "市民",
                                             "の",     "生活",     "に",     "影響",   "する"};

// A reply of exactly `length` characters: prose, a fenced object, more prose.
QString reply(const std::vector<const char*>& words, bool spaced, const char* stop, qsizetype length)
{
    const auto paragraph
        = [&](unsigned seed) { return prose(words, spaced, stop, 300, seed).replace(u'\n', u' ').toStdString(); };
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (int i = 0; i < 5; ++i) {
        const std::string name = prose(words, spaced, "", 20, 100 + i).trimmed().toStdString();
        tags.push_back({{"name", name}, {"aliases", {name + " alias", "abbr" + std::to_string(i)}}});
    }
    nlohmann::ordered_json object{
        {"paragraphs", {paragraph(1), paragraph(2), paragraph(3)}},
        {"category", "Science"},
        {"tags", tags},
        {"notes", ""},
    };
    const QString before = QStringLiteral("Here is the JSON you asked for:\n```json\n");
    const QString after = QStringLiteral("\n```\n");
    const qsizetype fixed = Text::graphemeCount(before + QString::fromStdString(object.dump()) + after);
    // The filler holds nothing that is escaped, so each of its characters adds one to the reply.
    object["notes"] = prose(words, spaced, stop, length - fixed, 4).replace(u'\n', u' ').toStdString();
    return before + QString::fromStdString(object.dump()) + after;
}

StructuredSummaryRequest requestFor(SummaryLanguage language, QString text)
{
    return {.title = QStringLiteral("A title of the article / with a slash"),
            .text = std::move(text),
            .task = StructuredSummaryRequest::Task::summary(true),
            .summaryLanguage = language,
            .tagLanguage = SummaryLanguage::article,
            .categories = {QStringLiteral("Technology"), QStringLiteral("Science"), QStringLiteral("Politics"),
                           QStringLiteral("Economy"), QStringLiteral("Culture"), QStringLiteral("Other")},
            .fallbackCategory = QStringLiteral("Other")};
}

void benchmark(const char* name, SummaryLanguage language, const std::vector<const char*>& words, bool spaced,
               const char* stop)
{
    const QString text = reply(words, spaced, stop, 6000);
    const StructuredSummaryRequest request = requestFor(language, prose(words, spaced, stop, 8000, 7));
    const auto outcome = SummaryOutputPolicy::parseStructured(text, request, false);
    const auto* failure = std::get_if<StructuredOutputFailure>(&outcome);
    const double parse = microsecondsPerCall([&] { (void)SummaryOutputPolicy::parseStructured(text, request, false); });
    const double prepare = microsecondsPerCall([&] {
        const QString instructions = SummaryPromptPolicy::structuredInstructions(request);
        const SummaryArticleMessage message = SummaryArticleMessage::prepare(request.title, request.text);
        if (message.hasEmptyText() || instructions.isEmpty())
            std::abort();
        (void)message.json();
    });
    std::printf("%-9s parseStructured, %lld-character reply (%s): %8.1f us\n", name,
                static_cast<long long>(Text::graphemeCount(text)), failure ? qPrintable(toRaw(*failure)) : "accepted",
                parse);
    std::printf("%-9s instructions + message, %lld-character article:  %8.1f us\n", name,
                static_cast<long long>(Text::graphemeCount(request.text)), prepare);
}

}  // namespace

int main()
{
    benchmark("English", SummaryLanguage::english, englishWords, true, ".");
    benchmark("Japanese", SummaryLanguage::japanese, japaneseWords, false, "。");

    QString tags = QStringLiteral("{\"category\":\"Science\",\"tags\":[");
    while (tags.size() < 5996)
        tags += QStringLiteral("\"a\",");
    tags += QStringLiteral("\"b\"]}");
    const StructuredSummaryRequest classification{.title = {},
                                                  .text = QStringLiteral("x"),
                                                  .task = StructuredSummaryRequest::Task::classification(),
                                                  .summaryLanguage = SummaryLanguage::english,
                                                  .tagLanguage = SummaryLanguage::english,
                                                  .categories = {QStringLiteral("Science")},
                                                  .fallbackCategory = std::nullopt};
    const double adversarial
        = microsecondsPerCall([&] { (void)SummaryOutputPolicy::parseStructured(tags, classification, true); });
    std::printf("%-9s parseStructured, %lld characters of one-letter tags:  %8.1f us\n", "Worst",
                static_cast<long long>(tags.size()), adversarial);
    return 0;
}
