// Raw texts of the library's enumerations; each equals its case name.
#include "PelloraKit/CompanionRecords/CompanionJobState.h"
#include "PelloraKit/Extraction/ContentProcessingProfile.h"
#include "PelloraKit/Extraction/ExtractionQuality.h"

namespace pellora {

namespace {
// In these three tables the position is the enumerator's numeric value, so reordering or inserting
// a case in an enum requires the same change here.
constexpr std::array<const char*, 2> qualityNames{"sufficient", "insufficient"};
constexpr std::array<const char*, 3> profileNames{"standardArticle", "conciseBulletin", "incompleteBlurb"};
constexpr std::array<const char*, 6> jobStateNames{"queued", "running", "completed", "failed", "cancelled", "expired"};
}  // namespace

// The value must be a declared enumerator, since it indexes the table without a range check.
QString toRaw(ExtractionQuality value)
{
    return QLatin1String(qualityNames[size_t(value)]);
}
template <>
std::optional<ExtractionQuality> fromRaw<ExtractionQuality>(const QString& raw)
{
    // Reading uses the same table as writing, so a changed text affects both directions, including
    // values already stored under the old text.
    return lookUpRaw<ExtractionQuality>(raw, qualityNames);
}

QString toRaw(ContentProcessingProfile value)
{
    return QLatin1String(profileNames[size_t(value)]);
}
template <>
std::optional<ContentProcessingProfile> fromRaw<ContentProcessingProfile>(const QString& raw)
{
    return lookUpRaw<ContentProcessingProfile>(raw, profileNames);
}

QString toRaw(CompanionJobState value)
{
    // The same indexing applies: "queued" must belong to value 0 and "expired" to value 5.
    return QLatin1String(jobStateNames[size_t(value)]);
}
template <>
std::optional<CompanionJobState> fromRaw<CompanionJobState>(const QString& raw)
{
    return lookUpRaw<CompanionJobState>(raw, jobStateNames);
}

}  // namespace pellora
