#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace pellora {

// The user message both engines send beside the instructions: the article's title and text, cut
// and sanitised (SummaryPromptPolicy::sanitizedField), as one compact JSON object.
struct SummaryArticleMessage {
    static constexpr qsizetype maximumTitleLength = 512;
    static constexpr qsizetype maximumTextLength = 8000;

    QString title;  // the first 512 characters, sanitised; never trimmed
    QString text;   // trimmed, the first 8000 characters, sanitised; not trimmed again

    // Both fields prepared from the request's title and text.
    static SummaryArticleMessage prepare(QStringView title, QStringView text);

    // Whether the prepared text is empty once trimmed; engines then fail with emptyInput before
    // building any message.
    bool hasEmptyText() const;

    // {"text":…,"title":…}: sorted keys, compact, "/" written as "\/", UTF-8. A lone surrogate
    // (which text decoded from UTF-8 never holds) is written as "?".
    QByteArray json() const;

    friend bool operator==(const SummaryArticleMessage&, const SummaryArticleMessage&) = default;
};

}  // namespace pellora
