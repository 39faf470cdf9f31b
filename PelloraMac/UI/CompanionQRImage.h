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
// The same code one pixel per module, quiet zone included (0 dark, 255 light).
std::optional<QImage> modules(const CompanionPairingQR& payload);
// The same code for a terminal: two module rows per text line in half-block characters, a dark
// module drawn, a light one blank; with `colours`, ANSI black on white around each line, so it
// scans on a dark terminal too. Absent when the payload cannot be encoded.
std::optional<QString> terminalText(const CompanionPairingQR& payload, bool colours);

}  // namespace CompanionQRImage

}  // namespace pellora
