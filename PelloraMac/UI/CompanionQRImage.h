#pragma once

#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"

#include <QImage>
#include <optional>

namespace pellora {

// The image a phone scans to pair: the UTF-8 bytes of the payload in one 8-bit segment (no ECI),
// error correction M, black modules on white with the standard four-module quiet zone (readers
// find no code without it on a dark background), scaled without smoothing to 160 × 160 logical
// pixels at the given device pixel ratio. Absent when the payload cannot be encoded.
namespace CompanionQRImage {

constexpr int logicalSize = 160;
constexpr int quietZoneModules = 4;

std::optional<QImage> make(const CompanionPairingQR& payload, qreal devicePixelRatio = 1);

}  // namespace CompanionQRImage

}  // namespace pellora
