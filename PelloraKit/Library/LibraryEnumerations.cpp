// Raw texts of the library model's enumerations; each equals its case name. Stored texts are
// compared by canonical equivalence.
#include "PelloraKit/Library/BookmarkProcessingPhase.h"
#include "PelloraKit/Library/CategoryAssignmentSource.h"
#include "PelloraKit/Library/CategoryColorKey.h"
#include "PelloraKit/Library/CategoryIconKind.h"
#include "PelloraKit/Library/KitLocalization.h"
#include "PelloraKit/Library/ProcessingStatus.h"
#include "PelloraKit/LibraryServices/ActivityKind.h"
#include "platform/foundation/Text.h"

namespace pellora {

namespace {

// Position links a name to its enumerator: toRaw casts the value to an index, so each name in
// these arrays must sit at its enumerator's numeric value. Reordering an enumeration without its
// array would store wrong texts. The subscript in toRaw checks no bounds, so a new enumerator also
// needs a name here and a larger array size.
constexpr std::array<const char*, 3> phaseNames{"fetching", "analyzing", "summarizing"};
constexpr std::array<const char*, 2> iconKindNames{"symbol", "emoji"};
constexpr std::array<const char*, 11> colorNames{"orange", "blue", "purple", "gold", "green", "pink",
                                                 "cyan",   "red",  "lime",   "teal", "gray"};
constexpr std::array<const char*, 2> sourceNames{"ai", "manual"};
constexpr std::array<const char*, 2> activityNames{"added", "read"};

// Shared by the fromRaw specialisations below. Only the incoming text is normalised, because the
// names are plain ASCII, which NFC leaves unchanged.
template <class E, size_t N>
std::optional<E> lookUp(const QString& raw, const std::array<const char*, N>& names)
{
    return lookUpRaw<E>(Text::nfc(raw), names);
}

}  // namespace

qint64 sortRank(ProcessingStatus value)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a status added later. The return after the switch covers values outside the enumerators
    // and ranks them with pending.
    switch (value) {
    case ProcessingStatus::pending: return 0;
    case ProcessingStatus::failed: return 1;
    case ProcessingStatus::insufficient: return 2;
    case ProcessingStatus::ready: return 3;
    }
    return 0;
}

QString localizedName(ProcessingStatus value)
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("processingStatus.") + toRaw(value)});
}

QString toRaw(BookmarkProcessingPhase value)
{
    return QLatin1String(phaseNames[size_t(value)]);
}
template <>
std::optional<BookmarkProcessingPhase> fromRaw<BookmarkProcessingPhase>(const QString& raw)
{
    return lookUp<BookmarkProcessingPhase>(raw, phaseNames);
}

// The catalog key is built from the raw text, so changing a raw text also changes the key looked
// up: "analyzing" gives "processingPhase.analyzing".
QString localizedName(BookmarkProcessingPhase value)
{
    return KitLocalization::localized(LocalizationValue{QStringLiteral("processingPhase.") + toRaw(value)});
}

// Uses the same key as localizedName with a suffix, so "analyzing" looks up
// "processingPhase.analyzing.detail".
QString localizedDetail(BookmarkProcessingPhase value)
{
    return KitLocalization::localized(
        LocalizationValue{QStringLiteral("processingPhase.") + toRaw(value) + QStringLiteral(".detail")});
}

QString toRaw(CategoryIconKind value)
{
    return QLatin1String(iconKindNames[size_t(value)]);
}
template <>
std::optional<CategoryIconKind> fromRaw<CategoryIconKind>(const QString& raw)
{
    return lookUp<CategoryIconKind>(raw, iconKindNames);
}

QString toRaw(CategoryColorKey value)
{
    return QLatin1String(colorNames[size_t(value)]);
}
template <>
std::optional<CategoryColorKey> fromRaw<CategoryColorKey>(const QString& raw)
{
    return lookUp<CategoryColorKey>(raw, colorNames);
}

QString toRaw(CategoryAssignmentSource value)
{
    return QLatin1String(sourceNames[size_t(value)]);
}
template <>
std::optional<CategoryAssignmentSource> fromRaw<CategoryAssignmentSource>(const QString& raw)
{
    return lookUp<CategoryAssignmentSource>(raw, sourceNames);
}

QString toRaw(ActivityKind value)
{
    return QLatin1String(activityNames[size_t(value)]);
}
template <>
std::optional<ActivityKind> fromRaw<ActivityKind>(const QString& raw)
{
    return lookUp<ActivityKind>(raw, activityNames);
}

}  // namespace pellora
