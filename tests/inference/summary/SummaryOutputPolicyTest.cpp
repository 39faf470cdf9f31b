/*
 * Checks how the raw text of a model reply becomes either a StructuredSummary or the reason it was
 * rejected. The first tests cover the building blocks: cleaning, length, script, paragraph
 * splitting and category matching. The later ones send whole replies, built as JSON by the
 * helpers, through parseStructured together with a request and a flag for the final attempt. Two
 * small accessors unpack the result, so a test can compare either the failure or the summary.
 */
#include "inference/summary/SummaryOutputPolicy.h"
#include "inference/summary/SummaryPromptPolicy.h"

#include "platform/foundation/Json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;
namespace Policy = SummaryOutputPolicy;
using Failure = StructuredOutputFailure;

namespace {

// The defaults avoid unrelated failures: the text is short enough for a single paragraph, and the
// fallback category is among the offered ones. Tests that need another paragraph range pass a
// longer text.
StructuredSummaryRequest request(QString text = u"A short article."_s,
                                 StructuredSummaryRequest::Task task = StructuredSummaryRequest::Task::summary(false))
{
    return {.title = u"Title"_s,
            .text = std::move(text),
            .task = task,
            .summaryLanguage = SummaryLanguage::english,
            .tagLanguage = SummaryLanguage::article,
            .categories = {u"Technology"_s, u"Science"_s, u"Other"_s},
            .fallbackCategory = u"Other"_s};
}

// Gives each tag an empty alias list, so only the names and their number matter to the test.
JsonValue tagList(std::initializer_list<const char*> names)
{
    JsonValue tags = JsonValue::array();
    for (const char* name : names)
        tags.push_back({{"name", name}, {"aliases", JsonValue::array()}});
    return tags;
}

QString reply(const JsonValue& object)
{
    return QString::fromUtf8(Json::write(object));
}

// Builds a reply that passes by default, with a category from the default request and two distinct
// tags. A test replaces just the part it wants rejected.
QString reply(std::vector<QString> paragraphs, const char* category = "Science",
              JsonValue tags = tagList({"Physics", "Quantum"}))
{
    JsonValue list = JsonValue::array();
    for (const QString& paragraph : paragraphs)
        list.push_back(paragraph.toStdString());
    return reply(JsonValue{{"paragraphs", list}, {"category", category}, {"tags", std::move(tags)}});
}

// An empty result means that the reply was accepted.
std::optional<Failure> failureOf(const Policy::StructuredParseResult& result)
{
    if (const auto* failure = std::get_if<Failure>(&result))
        return *failure;
    return std::nullopt;
}

StructuredSummary summaryOf(const Policy::StructuredParseResult& result)
{
    if (const auto* summary = std::get_if<StructuredSummary>(&result))
        return *summary;
    // Records the rejection reason and goes on with an empty summary, so the checks that follow
    // still run instead of ending in a bad variant access.
    ADD_FAILURE() << "rejected with " << toRaw(std::get<Failure>(result)).toStdString();
    return {};
}

}  // namespace

// Invisible characters go before the spaces and breaks are tidied. In the case with U+200B,
// removing it first leaves "A \n\n\nB"; then the space before the break goes and three breaks
// shrink to two. In the other order the invisible characters would hide the run of breaks.
TEST(SummaryOutputPolicyTest, CleaningRemovesAddressesControlsAndExtraBreaks)
{
    // An address is removed up to the next white space, including a comma attached to it, and the
    // spaces around it stay. That is why two addresses in a row leave three spaces. Before a break
    // only spaces and tabs are dropped, so U+3000 survives inside the text, but it is trimmed at
    // the ends.
    const struct {
        QString reply;
        QString expected;
    } cases[] = {
        {u"Read https://a.example/x?y=1 now"_s, u"Read  now"_s},
        {u"See WWW.Example.com, HTTP://b.example and http://c"_s, u"See   and"_s},
        // No word boundary before the address: it stays.
        {u"xhttps://a.example"_s, u"xhttps://a.example"_s},
        {u"One\r\nTwo\rThree"_s, u"One\nTwoThree"_s},
        {u"A\n\n\n\n\nB\n\nC"_s, u"A\n\nB\n\nC"_s},
        {u"A  \t\nB \u3000\nC"_s, u"A\nB \u3000\nC"_s},
        {u"x \n \n\t\n y"_s, u"x\n\n y"_s},
        {u"A \u200B\n\n\u200B\nB"_s, u"A\n\nB"_s},
        {u"\u00A0\n  Text\twith\ttabs \u2028\u3000"_s, u"Text\twith\ttabs"_s},
        {u"\uFEFFa\u202Eb\u0007c"_s, u"abc"_s},
        {u"   \n\t "_s, u""_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Policy::cleanedSummary(c.reply), c.expected) << c.reply.toStdString();

    // A long run of spaces without a line break is one near miss, not one per character.
    const QString spaces = QString(300000, u' ');
    // The spaces stand between two letters and not before a break, so all of them stay, and just
    // the final break is trimmed.
    EXPECT_EQ(Policy::cleanedSummary(u"a"_s + spaces + u"b\n"_s), u"a"_s + spaces + u"b"_s);
}

TEST(SummaryOutputPolicyTest, LengthCountsCharactersOfTheTrimmedText)
{
    // The limit of 1200 is inclusive.
    EXPECT_TRUE(Policy::isWithinSummaryLength(QString(1200, u'a')));
    EXPECT_FALSE(Policy::isWithinSummaryLength(QString(1201, u'a')));
    // Holds 1203 characters, but the three white space characters at the ends are trimmed before
    // counting.
    EXPECT_TRUE(Policy::isWithinSummaryLength(u"  "_s + QString(1200, u'a') + u"\n"_s));
    // Each flag is one character made of four UTF-16 units, so 4800 units still fit.
    EXPECT_TRUE(Policy::isWithinSummaryLength(u"\U0001F1EF\U0001F1F5"_s.repeated(1200)));
    // Nothing is left after trimming, and an empty summary is outside the range too.
    EXPECT_FALSE(Policy::isWithinSummaryLength(u" \n\u3000"_s));
}

// English needs Latin letters and tolerates a few Han, kana and Hangul characters, counted
// together. Japanese needs kana, so Han alone is not enough. Chinese needs Han without any kana or
// Hangul, and the two Chinese variants accept the same text. Korean needs Hangul, and article
// accepts whatever comes.
TEST(SummaryOutputPolicyTest, ScriptIsJudgedByCountingScalars)
{
    // Forty letters put the English limit between 10 and 11 foreign characters, a quarter of the
    // Latin count. The third case reaches 11 with ten kana and one Hangul syllable, which shows
    // that the scripts are added up.
    const QString latin40 = QString(40, u'a');
    const struct {
        QString text;
        SummaryLanguage language;
        bool expected;
    } cases[] = {
        {latin40 + u"漢"_s.repeated(10), SummaryLanguage::english, true},
        {latin40 + u"漢"_s.repeated(11), SummaryLanguage::english, false},
        {latin40 + u"かな"_s.repeated(5) + u"한"_s, SummaryLanguage::english, false},
        {u"Ünïcödé façade"_s, SummaryLanguage::english, true},
        {u"1234 !?"_s, SummaryLanguage::english, false},
        {u"東京都 Tokyo"_s, SummaryLanguage::japanese, false},
        {u"東京の話です。"_s, SummaryLanguage::japanese, true},
        {u"カタカナ"_s, SummaryLanguage::japanese, true},
        {u"中文摘要"_s, SummaryLanguage::simplifiedChinese, true},
        {u"中文摘要"_s, SummaryLanguage::traditionalChinese, true},
        {u"中文の摘要"_s, SummaryLanguage::simplifiedChinese, false},
        {u"中文 한"_s, SummaryLanguage::traditionalChinese, false},
        // Han outside the listed blocks (extension B) is not counted.
        {u"\U00020000\U00020001"_s, SummaryLanguage::simplifiedChinese, false},
        {u"\uF900 compatibility"_s, SummaryLanguage::simplifiedChinese, true},
        {u"한국어 요약"_s, SummaryLanguage::korean, true},
        {u"\u1100\u1161"_s, SummaryLanguage::korean, true},
        {u"Korean"_s, SummaryLanguage::korean, false},
        {u"1234"_s, SummaryLanguage::article, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Policy::matchesScript(c.text, c.language), c.expected)
            << c.text.toStdString() << " as " << toRaw(c.language).toStdString();
    EXPECT_TRUE(Policy::isAcceptableSummary(u"Plain English."_s, SummaryLanguage::english));
    EXPECT_FALSE(Policy::isAcceptableSummary(u"日本語です"_s, SummaryLanguage::english));
    // The script is right here, so the length alone rejects the text.
    EXPECT_FALSE(Policy::isAcceptableSummary(QString(1201, u'a'), SummaryLanguage::english));
}

// A string may yield several paragraphs or none: it is split at its line breaks, and blank lines
// disappear. Elements that are not strings are skipped without failing the list, and a value that
// is not an array gives an empty result.
TEST(SummaryOutputPolicyTest, ParagraphsAreCleanedStringLines)
{
    const JsonValue elements = JsonValue::array({"First\r\nSecond", 42, JsonValue::object(), " \u3000Third\t ", "\n\n",
                                                 nullptr, "Fourth https://x.example", "\u00A0Fifth"});
    const std::vector<QString> expected{u"First"_s, u"Second"_s, u"Third"_s, u"Fourth"_s, u"Fifth"_s};
    EXPECT_EQ(Policy::cleanedParagraphs(elements), expected);
    EXPECT_TRUE(Policy::cleanedParagraphs(JsonValue("not an array")).empty());
}

TEST(SummaryOutputPolicyTest, CategoryMatchesExactlyOrByAnUnambiguousKey)
{
    // The key is lower case with the white space taken out, U+3000 included, so spelling
    // differences in case and spacing disappear.
    EXPECT_EQ(Policy::categoryKey(u"  Machine\tLearning \u3000AI"_s), u"machinelearningai"_s);
    // The last two names differ as texts but share one key, which sets up the ambiguous case.
    const std::vector<QString> offered{u"Machine Learning"_s, u"Science"_s, u"AI News"_s, u"AINews"_s};
    const struct {
        QString reply;
        std::optional<QString> expected;
    } cases[] = {
        {u"Science"_s, u"Science"_s},
        {u"  machine   LEARNING "_s, u"Machine Learning"_s},
        {u"machine\nlearning"_s, u"Machine Learning"_s},
        {u"Sci\u200Bence"_s, u"Science"_s},
        // Two offered names share the key "ainews": only an exact spelling picks one.
        {u"AI News"_s, u"AI News"_s},
        {u"AINews"_s, u"AINews"_s},
        {u"ai news"_s, std::nullopt},
        {u"Sports"_s, std::nullopt},
        {u""_s, std::nullopt},
    };
    // A match returns the offered spelling and not the reply's, so "  machine   LEARNING " comes
    // back as "Machine Learning".
    for (const auto& c : cases)
        EXPECT_EQ(Policy::matchCategory(c.reply, offered), c.expected) << c.reply.toStdString();
    // Canonically equivalent spellings are equal; the offered spelling is returned.
    EXPECT_EQ(Policy::matchCategory(u"Cafe\u0301"_s, {u"Caf\u00E9"_s}), u"Caf\u00E9"_s);
}

TEST(SummaryOutputPolicyTest, CategoryNamesWithJoinersOrDirectionMarksMatchAsTheyAreOffered)
{
    // Joined emoji sequences as the keyboards of the five languages write them, and names that
    // carry a direction mark; the reply copies each name exactly, or loses its invisible characters.
    const std::vector<QString> offered{
        u"\U0001F469\u200D\U0001F4BB Dev"_s,                           // woman technologist
        u"\U0001F9D1\u200D\U0001F373 Cooking"_s,                       // cook
        u"\U0001F468\u200D\U0001F469\u200D\U0001F467 \u5BB6\u65CF"_s,  // family, Japanese
        u"\u2764\uFE0F\u200D\U0001F525 \u70ED\u60C5"_s,                // heart on fire, Chinese
        u"\U0001F3F3\uFE0F\u200D\U0001F308 \u81EA\u8C6A"_s,            // rainbow flag, traditional Chinese
        u"\U0001F9D1\u200D\U0001F4BC \uC9C1\uC7A5"_s,                  // office worker, Korean
        u"\u200EWork"_s,
        u"\u200F\u05D7\u05D3\u05E9\u05D5\u05EA\u200F"_s,
    };
    for (const QString& name : offered) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(Policy::matchCategory(name, offered), name);
        // Without its joiners the reply no longer equals the offered name as text. It must still
        // match, and the result must be the offered name with its joiners intact.
        EXPECT_EQ(Policy::matchCategory(SummaryPromptPolicy::removingInvisibleCharacters(name), offered), name);
        StructuredSummaryRequest classification
            = request(u"A short article."_s, StructuredSummaryRequest::Task::classification());
        // Replaces the default list, so the fallback "Other" is no longer offered and cannot stand
        // in for a failed match.
        classification.categories = offered;
        // Repeats the match through the whole parser. A classification needs no paragraphs, so the
        // category and one tag are enough.
        const StructuredSummary parsed = summaryOf(Policy::parseStructured(
            reply(JsonValue{{"category", name.toStdString()}, {"tags", tagList({"One"})}}), classification, false));
        EXPECT_EQ(parsed.category, name);
        EXPECT_FALSE(parsed.usedCategoryFallback);
    }
    // Names that differ only by the marks are the same name: the first offered one is taken.
    EXPECT_EQ(Policy::matchCategory(u"Work"_s, {u"\u200EWork"_s, u"Work\u200F"_s}), u"\u200EWork"_s);
}

// Text around the object is ignored, whether it is prose, a code fence or array brackets. Two
// objects in a row fail, because the cut runs from the first brace of one to the last brace of the
// other and the result is not a single JSON value. A closing brace that stands before the opening
// one leaves nothing to cut.
TEST(SummaryOutputPolicyTest, ObjectIsCutFromTheFirstOpeningToTheLastClosingBrace)
{
    const QString object = reply({u"A short summary in English."_s});
    const struct {
        QString reply;
        std::optional<Failure> expected;
    } cases[] = {
        {u"Here you go:\n```json\n"_s + object + u"\n```\nHope it helps."_s, std::nullopt},
        {u"["_s + object + u"]"_s, std::nullopt},
        {u"} no object {"_s, Failure::notJSON},
        {object + object, Failure::notJSON},
        {u"{"_s, Failure::notJSON},
        {u"}"_s, Failure::notJSON},
        {u"{}"_s.left(1) + u"x"_s, Failure::notJSON},
        {u"no braces at all"_s, Failure::notJSON},
        {u"{\"paragraphs\": [\"unterminated}"_s, Failure::notJSON},
        {u"{"_s.repeated(600) + u"}"_s.repeated(600), Failure::notJSON},
        {u""_s, Failure::notJSON},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(Policy::parseStructured(c.reply, request(), false)), c.expected) << c.reply.toStdString();
}

// The checks run in a fixed order: usable paragraphs, then length and script, then category, then
// tags. A reply with several faults reports the earliest, so the one with neither summary,
// category nor tags gives missingSummary.
TEST(SummaryOutputPolicyTest, SummaryChecksComeFirstAndInOrder)
{
    // Has two faults, an unknown category and no tags, to show that the category is judged first.
    const JsonValue noTags{{"paragraphs", {"Fine English."}}, {"category", "Nowhere"}};
    // The length is measured on the joined text, separator included: 600 + 2 + 599 characters make
    // 1201, one too many. The Japanese paragraph is short enough but fails the script check, since
    // the request asks for English.
    const struct {
        QString reply;
        std::optional<Failure> expected;
    } cases[] = {
        {reply(JsonValue{{"category", "Science"}, {"tags", tagList({"A"})}}), Failure::missingSummary},
        {reply(JsonValue{{"paragraphs", "not a list"}, {"category", "Science"}}), Failure::missingSummary},
        {reply(JsonValue{{"paragraphs", {1, "  ", nullptr}}}), Failure::missingSummary},
        {reply({QString(1200, u'a')}), std::nullopt},
        {reply({QString(1201, u'a')}), Failure::summaryRejected},
        // Joined with a blank line: two paragraphs of 599 characters make 1200.
        {reply({QString(599, u'a'), QString(599, u'b')}), std::nullopt},
        {reply({QString(600, u'a'), QString(599, u'b')}), Failure::summaryRejected},
        {reply({u"これは日本語の要約です。"_s}), Failure::summaryRejected},
        {reply({u"Fine English."_s}, "Nowhere"), Failure::categoryNotInList},
        {reply(noTags), Failure::categoryNotInList},
        {reply({u"Fine English."_s}, "Science", JsonValue("tags")), Failure::tagsOutOfRange},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(Policy::parseStructured(c.reply, request(), false)), c.expected) << c.reply.toStdString();
}

TEST(SummaryOutputPolicyTest, OnlyTheFinalAttemptAcceptsAnyParagraphCount)
{
    // At 500 characters the text asks for two or three paragraphs, so one is too few and four are
    // too many.
    const StructuredSummaryRequest longText = request(QString(500, u'x'));
    const QString one = reply({u"One paragraph."_s});
    const QString four = reply({u"One."_s, u"Two."_s, u"Three."_s, u"Four."_s});
    const QString two = reply({u"One."_s, u"Two."_s});
    EXPECT_EQ(failureOf(Policy::parseStructured(one, longText, false)), Failure::paragraphCountOutOfRange);
    // On the final attempt the count no longer matters, and the same reply is accepted with its
    // paragraph unchanged.
    EXPECT_EQ(summaryOf(Policy::parseStructured(one, longText, true)).tldr, u"One paragraph."_s);
    EXPECT_EQ(failureOf(Policy::parseStructured(four, longText, false)), Failure::paragraphCountOutOfRange);
    EXPECT_EQ(summaryOf(Policy::parseStructured(four, longText, true)).tldr, u"One.\n\nTwo.\n\nThree.\n\nFour."_s);
    EXPECT_EQ(summaryOf(Policy::parseStructured(two, longText, false)).tldr, u"One.\n\nTwo."_s);
    // A short text takes a single paragraph; a string of two lines is two paragraphs.
    EXPECT_EQ(summaryOf(Policy::parseStructured(one, request(QString(499, u'x')), false)).tldr, u"One paragraph."_s);
    // The JSON list has one element, but the count is taken after splitting at the line break, so
    // the reply is within range even before the final attempt.
    EXPECT_EQ(summaryOf(Policy::parseStructured(reply({u"Line one.\r\nLine two."_s}), longText, false)).tldr,
              u"Line one.\n\nLine two."_s);
}

TEST(SummaryOutputPolicyTest, FallbackCategoryOnlyOnTheFinalAttemptAndOnlyWhenOffered)
{
    // Matches none of the offered categories, while its summary and tags are valid, so only the
    // category can decide the outcome.
    const QString unmatched = reply({u"Fine English."_s}, "Sports");
    EXPECT_EQ(failureOf(Policy::parseStructured(unmatched, request(), false)), Failure::categoryNotInList);
    const StructuredSummary fallback = summaryOf(Policy::parseStructured(unmatched, request(), true));
    EXPECT_EQ(fallback.category, u"Other"_s);
    // The flag lets a caller tell a category chosen by the model from one put in its place.
    EXPECT_TRUE(fallback.usedCategoryFallback);

    // A fallback that is not among the offered categories is not used, and a missing one is
    // treated the same way, even on the final attempt.
    StructuredSummaryRequest notOffered = request();
    notOffered.fallbackCategory = u"Misc"_s;
    EXPECT_EQ(failureOf(Policy::parseStructured(unmatched, notOffered, true)), Failure::categoryNotInList);
    notOffered.fallbackCategory = std::nullopt;
    EXPECT_EQ(failureOf(Policy::parseStructured(unmatched, notOffered, true)), Failure::categoryNotInList);

    // A category that is not a string takes the fallback like an unmatched one.
    const QString numeric = reply(JsonValue{{"paragraphs", {"Fine English."}}, {"category", 7}, {"tags", {"Tag"}}});
    EXPECT_TRUE(summaryOf(Policy::parseStructured(numeric, request(), true)).usedCategoryFallback);

    // Matching by key comes before the fallback, so a loosely spelled category on the final
    // attempt is still taken as a real match.
    const StructuredSummary matched
        = summaryOf(Policy::parseStructured(reply({u"Fine."_s}, " science "), request(), true));
    EXPECT_EQ(matched.category, u"Science"_s);
    EXPECT_FALSE(matched.usedCategoryFallback);
}

TEST(SummaryOutputPolicyTest, TagsAreCleanedDeduplicatedAndCounted)
{
    // Parses with the final attempt flag off and returns just the tags. The other parts of the
    // reply are valid, so a rejection here points to the tags.
    const auto tagsOf = [](JsonValue tags) {
        return summaryOf(
                   Policy::parseStructured(reply({u"Fine English."_s}, "Science", std::move(tags)), request(), false))
            .tags;
    };
    {
        // Names are compared without regard to case. The first spelling is kept, and a repeat is
        // dropped whole, so the alias "A.I." of the third entry is not merged into the first tag.
        const std::vector<StructuredTag> expected{{.name = u"AI"_s, .aliases = {}}};
        EXPECT_EQ(tagsOf(JsonValue::array({"AI", "ai", {{"name", "Ai"}, {"aliases", {"A.I."}}}})), expected);
    }
    {
        // White space inside a name shrinks to single spaces. The alias "MACHINE LEARNING" goes
        // because it equals the name apart from case, and the empty and numeric ones go as
        // unusable. "machine-learning" stays, as the hyphen makes it a different text.
        const std::vector<StructuredTag> expected{
            {.name = u"Machine Learning"_s, .aliases = {u"ML"_s, u"machine-learning"_s}},
            {.name = u"Plain"_s, .aliases = {}},
            {.name = u"No aliases"_s, .aliases = {}},
        };
        // Nine entries come in and three remain. An alias value that is not a list costs the tag
        // its aliases but not its place, whereas an entry without a usable name is dropped, as is
        // a name of 65 characters.
        const JsonValue tags = JsonValue::array({
            {{"name", " Machine \n Learning "}, {"aliases", {"ML", "MACHINE LEARNING", "", 3, "machine-learning"}}},
            "Plain",
            {{"name", "No aliases"}, {"aliases", "ML"}},
            {{"name", 5}},
            {{"aliases", {"orphan"}}},
            12,
            nullptr,
            "   ",
            std::string(65, 'x'),
        });
        EXPECT_EQ(tagsOf(tags), expected);
    }
    {
        JsonValue aliases = JsonValue::array();
        for (int i = 0; i < 10; ++i)
            aliases.push_back("alias" + std::to_string(i));
        aliases.push_back(std::string(64, 'y'));
        // A name of exactly 64 characters is still allowed.
        const auto tags = tagsOf(JsonValue::array({{{"name", std::string(64, 'x')}, {"aliases", aliases}}}));
        ASSERT_EQ(tags.size(), 1u);
        EXPECT_EQ(tags[0].name, QString(64, u'x'));
        // Of eleven aliases the first eight are kept in their order and the rest are cut off,
        // without failing the tag.
        const std::vector<QString> firstEight{u"alias0"_s, u"alias1"_s, u"alias2"_s, u"alias3"_s,
                                              u"alias4"_s, u"alias5"_s, u"alias6"_s, u"alias7"_s};
        EXPECT_EQ(tags[0].aliases, firstEight);
    }
    {
        // An address between two words goes before the length check; one space remains.
        const auto tags = tagsOf(JsonValue::array(
            {"Open https://a.example/" + std::string(70, 'p') + " Source", "Same same", "same  SAME"}));
        // Asserts the count first, since the lines below index into the list. Three entries give
        // two tags because "same  SAME" equals "Same same" once its spaces are collapsed and case
        // is ignored.
        ASSERT_EQ(tags.size(), 2u);
        EXPECT_EQ(tags[0].name, u"Open Source"_s);
        EXPECT_EQ(tags[1].name, u"Same same"_s);
    }
    {
        // Aliases are not compared with each other.
        const auto tags = tagsOf(JsonValue::array({{{"name", "Go"}, {"aliases", {"golang", "Golang", "golang"}}}}));
        const std::vector<QString> all{u"golang"_s, u"Golang"_s, u"golang"_s};
        EXPECT_EQ(tags.at(0).aliases, all);
    }
}

// The range is checked on the cleaned and deduplicated tags, not on the raw entries. The helper
// sets the final attempt flag, which shows that this rule is not relaxed at the end as the
// paragraph count is.
TEST(SummaryOutputPolicyTest, TagCountOutsideOneToEightFails)
{
    const auto failureFor = [](JsonValue tags) {
        return failureOf(
            Policy::parseStructured(reply({u"Fine English."_s}, "Science", std::move(tags)), request(), true));
    };
    EXPECT_EQ(failureFor(tagList({"1", "2", "3", "4", "5", "6", "7", "8"})), std::nullopt);
    EXPECT_EQ(failureFor(tagList({"1", "2", "3", "4", "5", "6", "7", "8", "9"})), Failure::tagsOutOfRange);
    // Nine entries of which one is a repeat are eight usable tags.
    EXPECT_EQ(failureFor(tagList({"1", "2", "3", "4", "5", "6", "7", "8", "8"})), std::nullopt);
    // Three entries, but none is a string or an object with a name, so zero usable tags remain.
    EXPECT_EQ(failureFor(JsonValue::array({1, 2, 3})), Failure::tagsOutOfRange);
    EXPECT_EQ(failureFor(JsonValue::array()), Failure::tagsOutOfRange);
    EXPECT_EQ(failureFor(JsonValue::object()), Failure::tagsOutOfRange);
}

TEST(SummaryOutputPolicyTest, ClassificationReadsOnlyCategoryAndTags)
{
    // With 800 characters a summary task would demand at least two paragraphs. The classification
    // is accepted without any.
    const StructuredSummaryRequest classification
        = request(QString(800, u'x'), StructuredSummaryRequest::Task::classification());
    const StructuredSummary summary
        = summaryOf(Policy::parseStructured(uR"({"category":"Technology","tags":["Rust"]})"_s, classification, false));
    // Compares the whole value: no summary text, a plain string turned into a tag without aliases,
    // and a category matched without the fallback.
    EXPECT_EQ(summary,
              (StructuredSummary{.tldr = std::nullopt,
                                 .category = u"Technology"_s,
                                 .tags = {{.name = u"Rust"_s, .aliases = {}}},
                                 .usedCategoryFallback = false}));
    // Paragraphs that would fail a summary are ignored.
    EXPECT_EQ(failureOf(Policy::parseStructured(reply({QString(2000, u'a')}, "Science"), classification, false)),
              std::nullopt);
}
