#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <map>
#include <optional>

namespace pellora {

// The charset a page declares in a meta element, found by a byte-level prescan of its first 8192
// bytes that skips markup the way an HTML tokenizer would: declarations inside comments, scripts
// (their escaped stretches too), templates, raw-text elements ("style", "xmp", "iframe",
// "noembed", "noframes", "title", "textarea", "noscript") and everything after a "plaintext" start
// tag are not declarations. Never fails; every step moves forward.
class MetaCharsetScanner {
public:
    static constexpr qsizetype maximumScannedBytes = 8192;

    explicit MetaCharsetScanner(QByteArrayView body) : bytes_(body.first(std::min(body.size(), maximumScannedBytes))) {}

    // The first label a meta element declares (its "charset", else the charset parameter of an
    // http-equiv Content-Type "content"), as written; absent when there is none.
    std::optional<QString> scan();

private:
    struct StartTag {
        QByteArray name;
        std::map<QByteArray, QString> attributes;
    };

    bool at(qsizetype index, QByteArrayView text) const;
    bool atLowercased(qsizetype index, QByteArrayView lowerText) const;
    bool endsTagName(qsizetype index) const;
    qsizetype skipWhiteSpace(qsizetype index) const;
    qsizetype skipToTagEnd(qsizetype from) const;
    // Steps over one byte of text, or a whole comment; false at a "<" that begins anything else.
    bool skipTextOrComment();
    std::optional<StartTag> readStartTag();
    QString readAttributeValue(qsizetype& index) const;
    QByteArray readEndTagName();
    void skipComment();
    void skipScript();
    void skipRawText(const QByteArray& name);
    void skipTemplate();
    static std::optional<QString> charset(const std::map<QByteArray, QString>& attributes);
    static bool isRawTextElement(const QByteArray& name);

    QByteArrayView bytes_;
    qsizetype position_ = 0;
};

}  // namespace pellora
