#pragma once

#include <QString>
#include <QStringView>

// The name and icon rules shared by the category repository, onboarding and reconciliation.
namespace pellora::CategoryValidation {

// Trimmed, compatibility-decomposed, case- and width-folded, lower-cased (locale-independent).
// Two names are the same name exactly when their keys are equal.
QString comparisonKey(QStringView name);
// Exactly one emoji: one grapheme cluster, no white space, no keycap or text selector, a flag of
// two regional indicators, modifiers only after modifier bases, joiners only between emoji, and
// every base in emoji presentation.
bool isValidEmoji(QStringView text);

}  // namespace pellora::CategoryValidation
