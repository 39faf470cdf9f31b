#pragma once

#include <QString>
#include <QUuid>
#include <optional>

// Being filed under the fallback category ("other") means having no specific category.
namespace pellora::CategoryAssignmentPolicy {

// 10000000-0000-4000-8000-00000000000B, the id of the built-in `other`.
const QUuid& fallbackCategoryID();
// Absent for the fallback id.
std::optional<QUuid> specificCategoryID(const QUuid& id);
// Absent when `categoryID` is the fallback id.
std::optional<QString> specificCategoryName(const QString& name, const QUuid& categoryID);
// The fallback id for no id.
QUuid resolvedCategoryID(const std::optional<QUuid>& id);

}  // namespace pellora::CategoryAssignmentPolicy
