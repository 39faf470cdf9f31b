#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QtGlobal>

namespace pellora {

// What the phone's page capture found, as five single-bit flags (1, 2, 4, 8, 16).
struct SharedCaptureFeatures {
    static constexpr qint64 allMembers = 31;

    qint64 rawValue = 0;

    constexpr SharedCaptureFeatures() = default;
    // Valid bits are the five members only: below 32 when read as unsigned, so negatives fail too.
    static constexpr bool isValidRawValue(qint64 raw) { return quint64(raw) < quint64(allMembers) + 1; }
    static constexpr qint64 sanitizedRawValue(qint64 raw) { return isValidRawValue(raw) ? raw : 0; }
    // A raw value with bits beyond the five members is not one this system wrote: the empty set.
    static constexpr SharedCaptureFeatures fromRawValue(qint64 raw)
    {
        SharedCaptureFeatures features;
        features.rawValue = sanitizedRawValue(raw);
        return features;
    }
    constexpr bool contains(qint64 member) const { return (rawValue & member) == member; }

    // The five members and their union.
    static constexpr qint64 title = 1;
    static constexpr qint64 pageDescription = 2;
    static constexpr qint64 image = 4;
    static constexpr qint64 text = 8;
    static constexpr qint64 textBlocks = 16;
    static constexpr qint64 all = allMembers;

    // Stores the number unchanged; callers reading stored numbers sanitise first.
    static constexpr SharedCaptureFeatures withRawValue(qint64 raw)
    {
        SharedCaptureFeatures features;
        features.rawValue = raw;
        return features;
    }

    constexpr SharedCaptureFeatures united(SharedCaptureFeatures other) const
    {
        return withRawValue(rawValue | other.rawValue);
    }
    constexpr SharedCaptureFeatures intersection(SharedCaptureFeatures other) const
    {
        return withRawValue(rawValue & other.rawValue);
    }
    constexpr SharedCaptureFeatures symmetricDifference(SharedCaptureFeatures other) const
    {
        return withRawValue(rawValue ^ other.rawValue);
    }
    constexpr SharedCaptureFeatures subtracting(SharedCaptureFeatures other) const
    {
        return withRawValue(rawValue & ~other.rawValue);
    }
    constexpr bool isSubset(SharedCaptureFeatures of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isSuperset(SharedCaptureFeatures of) const { return of.isSubset(*this); }
    constexpr bool isDisjoint(SharedCaptureFeatures with) const { return (rawValue & with.rawValue) == 0; }
    constexpr bool isEmpty() const { return rawValue == 0; }
    // Insert, remove and update answer whether the member was there before.
    constexpr bool insert(qint64 member)
    {
        const bool had = contains(member);
        rawValue |= member;
        return had;
    }
    constexpr bool remove(qint64 member)
    {
        const bool had = contains(member);
        rawValue &= ~member;
        return had;
    }
    constexpr bool update(qint64 member) { return insert(member); }

    JsonValue toJson() const;  // {"rawValue": n}
    // From {"rawValue": n} or a bare integer; anything else is the empty set, never an error.
    static SharedCaptureFeatures fromJson(const JsonReader& in);

    friend constexpr bool operator==(SharedCaptureFeatures, SharedCaptureFeatures) = default;
};

}  // namespace pellora
