// pellora-grading-benchmark [--runs N]
// Times what runs over a whole page after the readability engine answered, on two pages of 8 MiB
// (8,388,608 characters): an article page (prose paragraphs, anchors and JSON script elements, with
// an engine result of 1000 text blocks) and a hostile page of unclosed "<script>" and "<a " openers.
// Reported per page, as the median of N runs: the HTML character count, the embedded-JSON blurb,
// the grading decision, and the portal and aggregator destination rules.

#include "PelloraKit/Extraction/AggregatorArticleDestinationRule.h"
#include "PelloraKit/Extraction/EmbeddedJSONBlurbExtractor.h"
#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "PelloraKit/Extraction/PortalPickupDestinationRule.h"
#include "platform/foundation/Text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace pellora;

namespace {

// Builds two synthetic pages of equal length in memory, then runs each processing step over them
// repeatedly and prints one row of medians per page. The article page carries markup together with
// the text, excerpt and blocks an engine would have returned, while the hostile page has markup
// only. The steps run in a fixed order because grading takes the blurb found just before it. A
// fixed random seed gives the same article on every run, so rows from different runs can be
// compared.
constexpr qsizetype pageCharacters = 8 * 1024 * 1024;

// About `count` words of whole sentences drawn at random.
QString words(std::mt19937& random, int count)
{
    // The sentences contain no quotes, backslashes or angle brackets, so they can be placed in
    // JSON strings and HTML without escaping.
    static const char* sentences[] = {
        "The council announced new rules for the housing market.",
        "Residents said prices would change within several years.",
        "A report showed growth across the region after the vote.",
        "Officials expect a further debate before the summer recess.",
        "Local businesses welcomed the decision with some caution.",
    };
    QString text;
    // Counts each sentence as 9 words, though they have 8 to 10. A count of 120 gives 14
    // sentences, and 40 gives 5.
    for (int written = 0; written < count; written += 9) {
        if (!text.isEmpty())
            text += u' ';
        text += QLatin1String(sentences[random() % std::size(sentences)]);
    }
    return text;
}

// The optional fields and the blocks play the engine's answer and stay empty when there is none.
struct Page {
    const char* name;
    QString html;
    std::optional<QString> textContent;
    std::optional<QString> excerpt;
    std::vector<QString> blocks;
};

Page articlePage()
{
    std::mt19937 random(7);
    Page page{"article page", {}, {}, {}, {}};
    page.html = QStringLiteral("<html><head><script type=\"application/json\">{\"props\":{\"summary\":\"")
        + words(random, 40) + QStringLiteral("\"}}</script></head><body>");
    QString text;
    // The 4096 spare characters exceed one more round plus the closing script, so the final resize
    // only pads with spaces and never cuts the ending.
    while (page.html.size() < pageCharacters - 4096) {
        const QString paragraph = words(random, 120);
        page.html += QStringLiteral("<p>") + paragraph + QStringLiteral(" <a href=\"/articles/x\">more</a></p>\n");
        if (page.blocks.size() < 1000) {
            page.blocks.push_back(paragraph.left(2000));
            text += paragraph + u' ';
        }
        // Adds a script after every 200th block. Once the list stops growing at 1000 the condition
        // stays true, so every later paragraph is followed by a script too.
        if (page.blocks.size() % 200 == 0)
            page.html += QStringLiteral("<script type=\"application/json\">{\"description\":\"") + words(random, 30)
                + QStringLiteral("\",\"n\":[1,2,3]}</script>");
    }
    // Placed last, so a search from the front crosses nearly the whole page before reaching it.
    page.html
        += QStringLiteral("<script>var s = \"{\\\"linkData\\\":{\\\"url\\\":\\\"https://publisher.example/a\\\"}}\";"
                          "</script></body></html>");
    page.html.resize(pageCharacters, u' ');
    page.textContent = text;
    page.excerpt = page.blocks.front().left(200);
    return page;
}

Page hostilePage()
{
    Page page{"unclosed openers", {}, {}, {}, {}};
    page.html.reserve(pageCharacters);
    while (page.html.size() < pageCharacters / 2)
        page.html += QStringLiteral("<script type=\"application/json\">{");
    while (page.html.size() < pageCharacters)
        page.html += QStringLiteral("<a href=x ");
    // Trims the overshoot: 127,101 script openers of 33 characters and 419,428 anchor openers of
    // 10 make 8,388,613, so 5 are cut.
    page.html.resize(pageCharacters);
    return page;
}

// Needs at least one run, as it indexes the sorted times; main ensures that. An even count gives
// the upper middle value: the third smallest of 4.
double medianMilliseconds(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int runs = 5;
    const QStringList arguments = application.arguments();
    // A flag without a value is ignored and leaves 5 runs; a value that is not a number becomes 0
    // and is raised to 1.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments[at + 1].toInt());

    const PortalPickupDestinationRule portal(PortalHosts{QStringLiteral("news.portal.test")});
    // The page addresses below use hosts from these two rules, so the two must be changed
    // together.
    const AggregatorArticleDestinationRule aggregator(
        AggregatorHosts{QStringLiteral("www.aggregator.test"), QStringLiteral("aggregator.test"),
                        QStringLiteral("attribution.test"), QStringLiteral("links.test")});

    std::printf("%-18s %12s %10s %10s %10s %10s %10s\n", "page (8 MiB)", "characters", "count ms", "blurb ms",
                "grading ms", "portal ms", "aggr. ms");
    // Both pages are built before the first timing and stay in memory until the loop ends.
    for (const Page& page : {articlePage(), hostilePage()}) {
        qsizetype characters = 0;
        const double count = medianMilliseconds(runs, [&] { characters = Text::graphemeCount(page.html); });
        std::optional<QString> blurb;
        const double blurbTime
            = medianMilliseconds(runs, [&] { blurb = EmbeddedJSONBlurbExtractor::blurb(page.html, std::nullopt); });
        const double grading = medianMilliseconds(
            runs, [&] { ExtractionPolicy::decide(page.textContent, page.excerpt, blurb, page.blocks, std::nullopt); });
        // Created outside the timed call, so only the rule's own work is measured.
        const FetchedPage pickup{page.html, QStringLiteral("https://news.portal.test/pickup/1")};
        const double portalTime = medianMilliseconds(runs, [&] { portal.destination(pickup); });
        const FetchedPage article{page.html, QStringLiteral("https://www.aggregator.test/ja-jp/article/1")};
        const double aggregatorTime = medianMilliseconds(runs, [&] { aggregator.destination(article); });
        std::printf("%-18s %12lld %10.1f %10.1f %10.1f %10.1f %10.1f\n", page.name, static_cast<long long>(characters),
                    count, blurbTime, grading, portalTime, aggregatorTime);
    }
    return 0;
}
