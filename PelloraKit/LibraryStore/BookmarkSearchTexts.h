#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace pellora {

class Bookmark;
class BookmarkNote;
class Tag;

// The normalised forms of the texts a bookmark search compares, kept between searches by the
// repository that owns it. Normalising every field of every bookmark, tag and note on each search
// (NFKC, trim, lower case: TagName::normalize) cost far more than the matching itself. A record's
// normalised texts are kept with the fields they came from and made again when one of those
// differs, so results are exactly those of normalising on every call; each distinct non-ASCII text
// is normalised once (ASCII, normalised faster than looked up, is not kept). Main thread only, like
// the repository. A returned reference holds until the next call.
class BookmarkSearchTexts {
public:
    // Room for this many bookmarks, so that a first search does not grow the table step by step.
    void reserve(qsizetype bookmarks);

    // TagName::normalize(text).
    QString normalized(const QString& text);

    // Whether `text`, normalised already, occurs in one of the bookmark's normalised texts: title,
    // summary, category, the built-in category's raw text and the link's host (QUrl's fully
    // encoded host, empty when the link is not valid).
    bool bookmarkContains(const Bookmark& bookmark, const QString& text);

    struct TagTexts {
        QStringList normalized;  // name and aliases, normalised, in order
        QStringList keys;        // Tag::normalizedKeys as texts: the NFC forms, empty ones left out
    };
    const TagTexts& tagTexts(const Tag& tag);

    struct NoteTexts {
        QString quote;    // normalised
        QString comment;  // normalised, empty without a comment
    };
    const NoteTexts& noteTexts(const BookmarkNote& note);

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
    // Entries stay in place while the table does not grow, which a first search avoids by
    // reserving room for every bookmark.
    template <class Source, class Texts>
    using Table = QHash<const void*, Kept<Source, Texts>>;

    struct BookmarkSource {
        QString urlString;
        QString title;
        std::optional<QString> tldr;
        std::optional<QString> category;
        QString builtInCategory;
        friend bool operator==(const BookmarkSource&, const BookmarkSource&) = default;
    };
    // A bookmark's texts one after another in one string (one allocation per bookmark kept),
    // each ending where `ends` says.
    struct BookmarkTexts {
        QString joined;
        std::array<qsizetype, 5> ends{};
    };
    struct TagSource {
        QString name;
        std::optional<QStringList> aliases;
        friend bool operator==(const TagSource&, const TagSource&) = default;
    };
    struct NoteSource {
        QString quote;
        std::optional<QString> comment;
        friend bool operator==(const NoteSource&, const NoteSource&) = default;
    };

    // The kept texts of `record`, made again with `make` unless kept for the same source.
    template <class Source, class Texts, class Make>
    static const Texts& kept(Table<Source, Texts>& table, const void* record, Source source, Make&& make);
    template <class Map>
    static void bound(Map& table);

    QHash<QString, QString> normalized_;
    Table<BookmarkSource, BookmarkTexts> bookmarks_;
    Table<TagSource, TagTexts> tags_;
    Table<NoteSource, NoteTexts> notes_;
};

}  // namespace pellora
