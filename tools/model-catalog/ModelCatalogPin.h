#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <optional>

namespace pellora {

// Writes a catalog entry for a local copy of a hub repository at one revision: every regular,
// non-hidden top-level file with its size and SHA-256. Fetches nothing. Hidden entries (".git",
// ".gitattributes") are left out; a sub-folder, a special file or a name outside the manifest
// rules is refused. The entry is checked as a one-model catalog before it is printed.
class ModelCatalogPin {
public:
    struct Options {
        QString folder;
        QString repository;                  // "mlx-community/NAME"
        QString revision;                    // the 40-digit commit the copy was taken at
        std::optional<QString> id;           // default: the name, lower-cased, other characters as "-"
        std::optional<QString> displayName;  // default: the name
        qint64 recommendedMemoryGigabytes = 8;
        bool verified = false;  // only after the evaluation gate passed on this engine
    };

    // The entry as pretty-printed JSON; throws ModelCatalogPin::Error with a message for the user.
    static QByteArray entry(const Options& options);

    // The catalog document of pinned entries: `pins` is a document {"models": [entries]} whose
    // entries carry the catalog keys, "verified" false unless given (and may carry notes of their
    // own, which are dropped); the
    // catalog lists the entries named by `order`, in that order, with `defaultModelID` first
    // among equals. Every size, digest and revision comes from `pins` unchanged. The result is
    // checked as a catalog before it is returned; throws ModelCatalogPin::Error.
    static QByteArray catalog(const QByteArray& pins, const QStringList& order, const QString& defaultModelID);

    // `pellora-model-catalog pin <folder> --repository R --revision REV [--id ID]
    // [--display-name NAME] [--memory GB] [--verified]` or `pellora-model-catalog catalog <pins.json>
    // --default ID ID...`: the exit status (0, 1 for a refused folder
    // or entry, 2 for a usage error).
    static int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

    class Error : public std::exception {
    public:
        explicit Error(QString message) : message_(std::move(message)), what_(message_.toStdString()) {}
        const QString& message() const { return message_; }
        const char* what() const noexcept override { return what_.c_str(); }

    private:
        QString message_;
        std::string what_;
    };
};

}  // namespace pellora
