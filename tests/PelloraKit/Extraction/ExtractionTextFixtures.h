#pragma once

#include <QString>

namespace pellora::test {

// `count` characters of Latin prose without sentence marks, beginning and ending with a letter.
// Texts of different seeds differ from their first word on, so none contains another of its length.
inline QString prose(qsizetype count, int seed)
{
    static const QString words = QStringLiteral("lorem ipsum dolor sit amet consectetur adipiscing elit sed do "
                                                "eiusmod tempor incididunt ut labore et dolore magna aliqua ");
    QString text = QStringLiteral("w%1v ").arg(seed);
    for (qsizetype i = qsizetype(seed) * 7; text.size() < count; ++i) {
        const QChar next = words[i % words.size()];
        if (next != u' ' || !text.endsWith(u' '))
            text += next;
    }
    text.truncate(count);
    if (text.endsWith(u' '))
        text[count - 1] = u'x';
    return text;
}

}  // namespace pellora::test
