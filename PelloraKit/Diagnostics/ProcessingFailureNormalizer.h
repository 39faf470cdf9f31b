#pragma once

#include "PelloraKit/Diagnostics/LadderAttempt.h"
#include "PelloraKit/Diagnostics/NormalizedProcessingFailure.h"

#include <QHash>
#include <QSet>
#include <utility>
#include <vector>

namespace pellora {

struct ProcessingAttempt;

// Turns failed attempts into closed-vocabulary failure records with a stable fingerprint.
namespace ProcessingFailureNormalizer {

// Absent unless the attempt ended failed (with phases) or insufficient and every field fits its vocabulary.
std::optional<NormalizedProcessingFailure> normalize(const ProcessingAttempt& attempt);

// The normalised (type, case) pair for a failure's names.
std::pair<QString, QString> failureTypeAndCase(const QString& typeName, const QString& caseName);
// "none", or up to 32 "mode:outcome:size" entries within 1024 bytes, then "truncated" when cut.
QString ladderSignature(const std::vector<LadderAttempt>& attempts);

bool isValidFingerprint(const QString& text);
bool isValidTypeName(const QString& name);
bool isAllowedFailure(const QString& type, const QString& caseName);
bool isValidLadderSignature(const QString& signature);
std::optional<QString> sanitizedTypeName(const QString& name);

// The vocabulary tables.
const QHash<QString, QSet<QString>>& knownFailureCases();
const QHash<QString, QString>& platformErrorAliases();
const QHash<QString, QString>& codingErrorAliases();
const QHash<QString, QSet<QString>>& codingErrorCases();
const QHash<QString, QSet<QString>>& allowedFailureCases();
// The 14 kinds of every stage of the companion worker, as "<stage>_<kind>".
QStringList workerFailureCases(const QString& stage);

}  // namespace ProcessingFailureNormalizer

}  // namespace pellora
