/*
 * Compares field values exactly: the held alternatives must match first, so an Int64 1 and a
 * Double 1.0 differ, and doubles and dates then compare by their bytes.
 */
#include "platform/records/FieldValue.h"

#include <cstring>

namespace pellora {

namespace {
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
}  // namespace

bool sameFieldValue(const FieldValue& a, const FieldValue& b)
{
    if (a.index() != b.index())
        return false;
    if (const double* x = std::get_if<double>(&a))
        return sameBits(*x, std::get<double>(b));
    if (const Date* x = std::get_if<Date>(&a))
        return sameBits(x->secondsSinceReferenceDate, std::get<Date>(b).secondsSinceReferenceDate);
    return a == b;
}

}  // namespace pellora
