#pragma once

#include "platform/foundation/TextKey.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace pellora {

class Bookmark;
class BookmarkNote;
class Tag;

// What a bookmark search compares, matched as TagName::normalize (NFKC, trim, lower case) would
// have it, without normalising every field of every bookmark, tag and note on each search, which
// cost far more than the matching itself. An ASCII text is matched where it is: NFKC leaves it as
// it is, and a normalised needle (trimmed, lower-cased) is found in its trimmed, lower-cased form
// exactly where it is found in the text compared letter by letter without case. Each distinct
// non-ASCII text is normalised once and kept; a link's host and URL identity and a tag's texts are
// kept per record with what they came from and made again when that differs. Results are exactly
// those of normalising on every call. Main thread only, like the repository that owns it. A returned
// reference holds until the next call.
class BookmarkSearchTexts {
public:
    // TagName::normalize(text).
    QString normalized(const QString& text);

    // Whether `needle`, normalised already and not empty, occurs in one of the bookmark's
    // normalised texts: title, summary, category, the built-in category's raw text and the link's
    // host (QUrl's fully encoded host, empty when the link is not valid).
    bool bookmarkContains(const Bookmark& bookmark, const QString& needle);

    // Whether `needle`, normalised already and not empty, occurs in the note's normalised quote or
    // comment.
    bool noteContains(const BookmarkNote& note, const QString& needle);

    // BookmarkURLIdentity::normalize of the bookmark's link.
    const QString& urlIdentity(const Bookmark& bookmark);

    struct TagTexts {
        QStringList normalized;  // name and aliases, normalised, in order
        QStringList keys;        // Tag::normalizedKeys as texts: the NFC forms, empty ones left out
        QSet<TextKey> keySet;    // Tag::normalizedKeys
    };
    const TagTexts& tagTexts(const Tag& tag);

private:
    // Records edited or deleted since and texts no longer used stay behind; past this many
    // entries in one table the table starts again empty.
    static constexpr qsizetype maximumEntries = 262144;

    // What a record's texts were made from, and the texts.
    template <class Source, class Texts>
    struct Kept {
        Source source;
        Texts texts;
    };
    template <class Source, class Texts>
    using Table = QHash<const void*, Kept<Source, Texts>>;

    struct TagSource {
        QString name;
        std::optional<QStringList> aliases;
        friend bool operator==(const TagSource&, const TagSource&) = default;
    };

    // The kept texts of `record`, made again with `make` unless kept for the same source.
    template <class Source, class Texts, class Make>
    static const Texts& kept(Table<Source, Texts>& table, const void* record, Source source, Make&& make);
    template <class Map>
    static void bound(Map& table);

    // Whether normalized(text) contains `needle` (normalised, not empty).
    bool textContains(const QString& text, const QString& needle, bool needleIsAscii);

    QHash<QString, QString> normalized_;
    Table<QString, QString> hosts_;          // by bookmark: the link it came from, its host
    Table<QString, QString> urlIdentities_;  // by bookmark: the link it came from, its URL identity
    Table<TagSource, TagTexts> tags_;
};

}  // namespace pellora
