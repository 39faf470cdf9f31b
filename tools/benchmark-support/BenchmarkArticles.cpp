/*
 * Builds the same English or Japanese article on each call by joining sentences from a fixed list
 * until the text is long enough, then cutting it to length. Both languages share one builder and
 * differ only in their sentences and separator.
 */
#include "tools/benchmark-support/BenchmarkArticles.h"

#include "platform/foundation/Text.h"

#include <vector>

namespace pellora::BenchmarkArticles {

namespace {

QString article(const std::vector<const char*>& sentences, const char* separator)
{
    QString text;
    // Length is counted in graphemes, not UTF-16 units, so both languages reach the same visible
    // length.
    for (std::size_t i = 0; Text::graphemeCount(text) < 8000; ++i) {
        text += QString::fromUtf8(sentences[(i * 7 + i / 5) % sentences.size()]);
        // i starts at 0, so 8, 17 and 26 get the blank line, which replaces the separator.
        text += QString::fromUtf8(i % 9 == 8 ? "\n\n" : separator);
    }
    // The last sentence can run past the limit, so the article may end in mid-sentence.
    return Text::prefixGraphemes(text, 8000);
}

const std::vector<const char*> englishSentences = {
    "The city council approved a new budget for public transit on Tuesday.",
    "Researchers say the battery keeps most of its charge after a thousand cycles.",
    "Critics argue that the plan leaves rural districts without a reliable bus service.",
    "The mayor expects the first electric buses to arrive before the end of next year.",
    "A survey of riders found that most would use the trains more if they ran later.",
    "Officials did not say how the extra cost would be covered in the coming years.",
    "Engineers tested the new cells in cold weather, where older designs fail quickly.",
};
const std::vector<const char*> japaneseSentences = {
    "市議会は火曜日、公共交通の新しい予算案を承認した。",
    "研究者によると、この電池は千回の充放電の後も容量の大半を保つという。",
    "批判的な人々は、この計画では郊外の路線が十分に守られないと指摘している。",
    "市長は、最初の電気バスが来年末までに導入される見通しだと述べた。",
    "利用者への調査では、終電が遅くなれば鉄道をもっと使うという回答が多かった。",
    "追加の費用をどのように賄うのかについて、当局は明らかにしなかった。",
    "技術者たちは寒冷地で新しい電池を試験し、従来の設計との違いを確かめた。",
};

}  // namespace

QString english()
{
    return article(englishSentences, " ");
}

QString japanese()
{
    return article(japaneseSentences, "");
}

}  // namespace pellora::BenchmarkArticles
