/*
 * Turns the bytes of a JSON catalog into a list of model descriptors, or throws and yields no
 * catalog. The constructor decodes into plain raw structs first, so a document of the wrong shape
 * fails in the decoder and a broken rule fails through invalidManifest(). Rules that span models
 * (their number, distinct ids, the default) are checked before makeDescriptor() checks and
 * converts each model by itself. The lookups are linear scans over the resulting list, which holds
 * at most 16 entries.
 */
#include "inference/summary/CompanionModelCatalog.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

#include <QSet>

namespace pellora {

namespace {

// The document as decoded, before any rule is checked.
struct RawModel {
    QString id;
    QString displayName;
    QString repository;
    QString revision;
    qint64 recommendedMemoryGigabytes;
    bool verified;
    std::vector<ModelInstallationManifest::File> files;

    static RawModel fromJson(const JsonReader& in)
    {
        return {
            .id = in.required<QString>("id"),
            .displayName = in.required<QString>("displayName"),
            .repository = in.required<QString>("repository"),
            .revision = in.required<QString>("revision"),
            .recommendedMemoryGigabytes = in.required<qint64>("recommendedMemoryGigabytes"),
            .verified = in.required<bool>("verified"),
            .files = in.required<std::vector<ModelInstallationManifest::File>>("files"),
        };
    }
};

struct RawCatalog {
    QString defaultModelID;
    std::vector<RawModel> models;

    static RawCatalog fromJson(const JsonReader& in)
    {
        return {
            .defaultModelID = in.required<QString>("defaultModelID"),
            .models = in.required<std::vector<RawModel>>("models"),
        };
    }
};

[[noreturn]] void invalidManifest()
{
    throw CompanionModelInstallerFailure(CompanionModelInstallerFailure::Case::invalidManifest);
}

bool isIdentifierScalar(char32_t scalar)
{
    return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'0' && scalar <= U'9') || scalar == U'.' || scalar == U'-';
}

bool isValidIdentifier(const QString& id)
{
    // The length counts graphemes while the loop below tests scalars. An "a" followed by a
    // combining accent is one grapheme, but its second scalar is refused, so an accepted id is
    // plain ASCII.
    const qsizetype length = Text::graphemeCount(id);
    if (length < 1 || length > 64)
        return false;
    for (const char32_t scalar : Text::scalars(id)) {
        if (!isIdentifierScalar(scalar))
            return false;
    }
    return true;
}

CompanionModelDescriptor makeDescriptor(RawModel raw)
{
    const qsizetype nameLength = Text::graphemeCount(raw.displayName);
    if (!isValidIdentifier(raw.id) || nameLength < 1 || nameLength > 64 || raw.recommendedMemoryGigabytes < 1
        || raw.recommendedMemoryGigabytes > 512)
        invalidManifest();
    // Must come before the return: repository and revision are passed on here and moved out of
    // `raw` into the descriptor afterwards.
    ModelInstallationManifest manifest(raw.repository, raw.revision, std::move(raw.files));
    return {
        .id = std::move(raw.id),
        .displayName = std::move(raw.displayName),
        .repository = std::move(raw.repository),
        .revision = std::move(raw.revision),
        .recommendedMemoryGigabytes = raw.recommendedMemoryGigabytes,
        .isVerified = raw.verified,
        .manifest = std::move(manifest),
    };
}

}  // namespace

CompanionModelCatalog::CompanionModelCatalog(const QByteArray& data)
{
    if (data.size() > maximumDocumentBytes)
        invalidManifest();
    RawCatalog raw = Json::decode<RawCatalog>(data);
    if (raw.models.empty() || raw.models.size() > 16)
        invalidManifest();
    QSet<QString> ids;
    for (const RawModel& model : raw.models) {
        if (ids.contains(model.id))
            invalidManifest();
        ids.insert(model.id);
    }
    // An empty or misspelled default is refused here, so defaultModel() can count on a match.
    if (!ids.contains(raw.defaultModelID))
        invalidManifest();
    models_.reserve(raw.models.size());
    // The loop variable is not const because each raw model is moved from; `raw.models` holds only
    // emptied entries afterwards, while `raw.defaultModelID` is still intact for the last line.
    for (RawModel& model : raw.models)
        models_.push_back(makeDescriptor(std::move(model)));
    defaultModelID_ = std::move(raw.defaultModelID);
}

std::optional<CompanionModelDescriptor> CompanionModelCatalog::descriptor(const QString& id) const
{
    for (const CompanionModelDescriptor& model : models_) {
        if (model.id == id)
            return model;
    }
    return std::nullopt;
}

const CompanionModelDescriptor& CompanionModelCatalog::defaultModel() const
{
    for (const CompanionModelDescriptor& model : models_) {
        if (model.id == defaultModelID_)
            return model;
    }
    // Not reached after a successful construction, which requires the default among the ids and at
    // least one model.
    return models_.front();
}

}  // namespace pellora
