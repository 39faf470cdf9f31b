#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <unordered_map>

namespace pellora {

class Bookmark;
class Tag;

// The normalised forms of the texts a bookmark search compares, kept between searches by the
// repository that owns it. Normalising every field of every bookmark, tag and note on each search
// (NFKC, trim, lower case: TagName::normalize) cost far more than the matching itself. Each
// distinct text is normalised once; a record's normalised fields are kept with the texts they
// came from and made again when one of those differs, so results are exactly those of
// normalising on every call; ASCII texts, normalised faster than looked up, are not kept. Main
// thread only, like the repository.
class BookmarkSearchTexts {
public:
    // Room for this many bookmarks, so that a first search does not grow the table step by step.
    void reserve(qsizetype bookmarks);

    // TagName::normalize(text).
    QString normalized(const QString& text);

    // The normalised texts a search text is looked for in: title, summary, category, the built-in
    // category's raw text and the link's host (QUrl's fully encoded host, empty when the link is
    // not valid).
    QStringList bookmarkTexts(const Bookmark& bookmark);

    struct TagTexts {
        QStringList normalized;  // name and aliases, normalised, in order
        QStringList keys;        // Tag::normalizedKeys as texts: the NFC forms, empty ones left out
    };
    TagTexts tagTexts(const Tag& tag);

private:
    // Texts and records edited or deleted since stay behind; past this many entries in one table
    // the table starts again empty.
    static constexpr qsizetype maximumEntries = 262144;

    struct BookmarkEntry {
        QString urlString;
        QString title;
        std::optional<QString> tldr;
        std::optional<QString> category;
        QString builtInCategory;
        QStringList normalized;
    };
    struct TagEntry {
        QString name;
        std::optional<QStringList> aliases;
        TagTexts texts;
    };

    template <class Table>
    static void bound(Table& table);

    QHash<QString, QString> normalized_;
    QHash<QString, QString> hosts_;
    // Node-based: a first search inserts every bookmark, and QHash would move each entry as its
    // storage grows.
    std::unordered_map<const Bookmark*, BookmarkEntry> bookmarks_;
    QHash<const Tag*, TagEntry> tags_;
};

}  // namespace pellora
