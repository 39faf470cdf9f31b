#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/RawValue.h"

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace pellora {

// The task that produced a result.
enum class CompanionResultKind { summary, classification };

constexpr std::array<RawName<CompanionResultKind>, 2> rawNames(CompanionResultKind)
{
    return {{{CompanionResultKind::summary, "summary"}, {CompanionResultKind::classification, "classification"}}};
}

// The category chosen for an article: one of the choices the phone offered.
struct CompanionResultCategory {
    QUuid id;
    QString name;

    JsonValue toJson() const;
    static CompanionResultCategory fromJson(const JsonReader& in);

    friend bool operator==(const CompanionResultCategory& a, const CompanionResultCategory& b);
};

// A tag with its other names, in the model's order.
struct CompanionResultTag {
    QString name;
    std::vector<QString> aliases;

    JsonValue toJson() const;
    static CompanionResultTag fromJson(const JsonReader& in);

    friend bool operator==(const CompanionResultTag& a, const CompanionResultTag& b);
};

// The Mac's answer to one job.
struct CompanionResult {
    static constexpr qsizetype maximumTagCount = 8;
    static constexpr qsizetype maximumAliasCount = 8;
    static constexpr qsizetype maximumTagLength = 64;
    static constexpr qsizetype maximumCategoryNameLength = 128;
    static constexpr qsizetype maximumTextLength = 1200;
    static constexpr qsizetype maximumRevisionLength = 128;

    std::optional<QUuid> clientDeviceID;
    std::optional<QUuid> macID;
    std::optional<qint64> ownerGeneration;
    QUuid requestID;
    QString fingerprint;
    QString text;
    QString modelRevision;
    QString promptRevision;
    Date completedAt;
    std::optional<QUuid> intakeID;
    std::optional<CompanionResultKind> kind;
    std::optional<CompanionResultCategory> category;
    std::optional<std::vector<CompanionResultTag>> tags;

    // Without the fields the sync service fills in afterwards (device, Mac, generation, intake).
    static CompanionResult make(QUuid requestID, QString fingerprint, QString text, QString modelRevision,
                                QString promptRevision, Date completedAt, std::optional<CompanionResultKind> kind,
                                std::optional<CompanionResultCategory> category,
                                std::optional<std::vector<CompanionResultTag>> tags);

    // Kind, category and tags are all present (an empty tag list counts).
    bool hasClassification() const;
    // All three absent, or all three present and within the classification limits.
    bool hasValidClassification() const;
    // The rules every stored result record keeps. The text is not trimmed here: a writer trims first.
    bool isValidStoredRecord() const;

    JsonValue toJson() const;
    static CompanionResult fromJson(const JsonReader& in);

    friend bool operator==(const CompanionResult& a, const CompanionResult& b);
};

}  // namespace pellora
