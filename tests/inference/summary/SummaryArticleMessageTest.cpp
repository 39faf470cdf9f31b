#include "inference/summary/SummaryArticleMessage.h"

#include <gtest/gtest.h>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

TEST(SummaryArticleMessageTest, WritesSortedCompactJsonOfThePreparedFields)
{
    EXPECT_EQ(SummaryArticleMessage::prepare(u"a/b", u"  x\n").json(), R"({"text":"x","title":"a\/b"})");
    // Only tab and line feed survive among the controls, so these are the only escapes.
    EXPECT_EQ(SummaryArticleMessage::prepare(u"\"Q\" \\ \u2028", u"line\r\n\ttab\u0007 caf\u00E9").json(),
              QByteArray(R"({"text":"line\n\ttab café","title":"\"Q\" \\ )") + "\xE2\x80\xA8\"}");
}

TEST(SummaryArticleMessageTest, CutsTitleAndTextByCharacters)
{
    const QString accented = u"e\u0301"_s;
    const SummaryArticleMessage message
        = SummaryArticleMessage::prepare(accented.repeated(600), u"\n\n"_s + accented.repeated(9000) + u"  "_s);
    EXPECT_EQ(message.title, accented.repeated(512));
    EXPECT_EQ(message.text, accented.repeated(8000));
    // The text is trimmed before the cut: leading white space takes no share of the 8000.
    EXPECT_EQ(SummaryArticleMessage::prepare(u"t", QString(100, u' ') + QString(8000, u'x')).text, QString(8000, u'x'));
}

TEST(SummaryArticleMessageTest, TitleIsNeverTrimmedAndTextIsTrimmedOnce)
{
    const struct {
        QString title;
        QString text;
        QString expectedTitle;
        QString expectedText;
    } cases[] = {
        {u"  Spaced title \n"_s, u"body"_s, u"  Spaced title \n"_s, u"body"_s},
        // The invisible character is not white space, so it shields the space from the trim and goes afterwards.
        {u"t"_s, u"\u200B x \u200B"_s, u"t"_s, u" x "_s},
        {u"<|t|>"_s, u"<\u200B|x|\u200B>"_s, u"<\uFF5Ct\uFF5C>"_s, u"<\uFF5Cx\uFF5C>"_s},
    };
    for (const auto& c : cases) {
        const SummaryArticleMessage message = SummaryArticleMessage::prepare(c.title, c.text);
        EXPECT_EQ(message.title, c.expectedTitle);
        EXPECT_EQ(message.text, c.expectedText);
    }
}

TEST(SummaryArticleMessageTest, EmptyTextIsJudgedOnThePreparedText)
{
    const struct {
        QString text;
        bool empty;
    } cases[] = {
        {u""_s, true},         {u" \n\t\u3000\r\n"_s, true}, {u"\u200B\uFEFF"_s, true}, {u"\u200B \u200B"_s, true},
        {u"\u0007x"_s, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SummaryArticleMessage::prepare(u"Title", c.text).hasEmptyText(), c.empty) << c.text.toStdString();
}
