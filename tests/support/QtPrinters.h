#pragma once
// Included into every test source so that failed comparisons print Qt values readably.

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <ostream>

void PrintTo(const QString& value, std::ostream* out);
void PrintTo(const QByteArray& value, std::ostream* out);
void PrintTo(const QUuid& value, std::ostream* out);
