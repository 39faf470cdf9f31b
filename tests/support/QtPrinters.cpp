/*
 * GoogleTest finds these overloads by argument-dependent lookup, which is why they are global like
 * the Qt types they print.
 */
#include "tests/support/QtPrinters.h"

void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}

void PrintTo(const QByteArray& value, std::ostream* out)
{
    *out << "QByteArray(\"" << value.toStdString() << "\", " << value.size() << " bytes)";
}

void PrintTo(const QUuid& value, std::ostream* out)
{
    *out << value.toString(QUuid::WithoutBraces).toUpper().toStdString();
}
