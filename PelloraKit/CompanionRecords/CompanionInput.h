#pragma once

#include "PelloraShareCore/Identity/CompanionDeviceContext.h"

#include <optional>

namespace pellora {

// The article a companion job processes.
struct CompanionInput {
    static constexpr qsizetype maximumTitleLength = 512;
    static constexpr qsizetype maximumTextLength = 8000;
    static constexpr qsizetype maximumProfileLength = 64;
    static constexpr qsizetype maximumLanguageLength = 16;

    std::optional<CompanionDeviceContext> deviceContext;
    std::optional<QUuid> targetMacID;
    std::optional<qint64> ownerGeneration;
    QUuid bookmarkID;
    QString fingerprint;
    QString title;
    QString text;
    std::optional<QString> profile;
    std::optional<QString> language;

    // Without device context, target Mac and owner generation; the text cut to 8000 characters.
    static CompanionInput make(QUuid bookmarkID, QString fingerprint, QString title, QString text,
                               std::optional<QString> profile, std::optional<QString> language);

    // The input's own part of the stored job rules (the job checks bookmark and fingerprint).
    bool hasValidFields() const;

    JsonValue toJson() const;
    static CompanionInput fromJson(const JsonReader& in);

    friend bool operator==(const CompanionInput& a, const CompanionInput& b);
};

}  // namespace pellora
