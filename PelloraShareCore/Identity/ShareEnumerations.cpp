// Raw texts of the share-path enumerations; each equals its case name.
#include "PelloraShareCore/Identity/DiagnosticCountBucket.h"
#include "PelloraShareCore/Identity/DiagnosticSizeBucket.h"
#include "PelloraShareCore/Identity/PageCaptureDisposition.h"
#include "PelloraShareCore/Identity/SharedInputOrigin.h"

namespace pellora {

namespace {
// The tables are indexed by the numeric value of the enumerator, so their order must follow the
// order of the cases in the headers. A case added there without a text here would make toRaw read
// past the end of its table.
constexpr std::array<const char*, 4> originNames{"webPageCapture", "webURL", "textWithURL", "unknown"};
constexpr std::array<const char*, 4> dispositionNames{"adopted", "insufficientThenFetched", "absent", "decodeFailed"};
// The cases short_ and long_ end in an underscore because short and long are C++ keywords; the raw
// texts do not carry it.
constexpr std::array<const char*, 4> sizeNames{"none", "short", "medium", "long"};
constexpr std::array<const char*, 3> countNames{"none", "few", "many"};
}  // namespace

QString toRaw(SharedInputOrigin value)
{
    return QLatin1String(originNames[size_t(value)]);
}
template <>
std::optional<SharedInputOrigin> fromRaw<SharedInputOrigin>(const QString& raw)
{
    return lookUpRaw<SharedInputOrigin>(raw, originNames);
}

QString toRaw(PageCaptureDisposition value)
{
    return QLatin1String(dispositionNames[size_t(value)]);
}
template <>
std::optional<PageCaptureDisposition> fromRaw<PageCaptureDisposition>(const QString& raw)
{
    return lookUpRaw<PageCaptureDisposition>(raw, dispositionNames);
}

QString toRaw(DiagnosticSizeBucket value)
{
    return QLatin1String(sizeNames[size_t(value)]);
}
template <>
std::optional<DiagnosticSizeBucket> fromRaw<DiagnosticSizeBucket>(const QString& raw)
{
    return lookUpRaw<DiagnosticSizeBucket>(raw, sizeNames);
}
// Upper bounds are exclusive: 399 characters give short_, 400 give medium and 4000 give long_. A
// negative count is treated like zero and gives none.
DiagnosticSizeBucket sizeBucket(qint64 characterCount)
{
    if (characterCount <= 0)
        return DiagnosticSizeBucket::none;
    if (characterCount < 400)
        return DiagnosticSizeBucket::short_;
    if (characterCount < 4000)
        return DiagnosticSizeBucket::medium;
    return DiagnosticSizeBucket::long_;
}

QString toRaw(DiagnosticCountBucket value)
{
    return QLatin1String(countNames[size_t(value)]);
}
template <>
std::optional<DiagnosticCountBucket> fromRaw<DiagnosticCountBucket>(const QString& raw)
{
    return lookUpRaw<DiagnosticCountBucket>(raw, countNames);
}
// Same scheme as sizeBucket with one bound: 1 to 9 blocks give few, 10 give many, and zero or a
// negative count gives none.
DiagnosticCountBucket countBucket(qint64 blockCount)
{
    if (blockCount <= 0)
        return DiagnosticCountBucket::none;
    if (blockCount < 10)
        return DiagnosticCountBucket::few;
    return DiagnosticCountBucket::many;
}

}  // namespace pellora
