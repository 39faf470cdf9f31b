/*
 * Resolves charset names to ICU converters and converts text in both directions, failing as a
 * whole instead of substituting characters. An encoding holds only ICU's canonical name and a
 * flag; fromName proves that the name opens, and each conversion then opens a converter of its
 * own, so no shift state carries over from one call to the next. Both directions convert into a
 * guessed buffer and repeat once with the exact size if it was too small.
 */
#include "platform/foundation/TextEncoding.h"

#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

namespace pellora {

namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first invalid or unmapped sequence in either direction.
Converter openStrict(const QByteArray& name)
{
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name.constData(), &status));
    if (U_FAILURE(status) || !converter)
        return nullptr;
    // A new ICU converter substitutes what it cannot convert, so both directions must be switched
    // to stopping. The second call does nothing if the first failed, which lets one check cover
    // both.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return nullptr;
    return converter;
}

// Stops like UCNV_TO_U_CALLBACK_STOP, except that a lone byte 0x80 the converter refuses becomes
// U+20AC.
void loneEuroByteOrStop(const void*, UConverterToUnicodeArgs* arguments, const char* codeUnits, int32_t length,
                        UConverterCallbackReason reason, UErrorCode* status)
{
    // ICU calls this with an error already in `status`; leaving it there stops the conversion, and
    // clearing it lets the conversion go on. The reason is tested because ICU also calls back on
    // reset and close. The bytes 41 80 thus decode to "A" and U+20AC, while a longer refused
    // sequence still fails.
    if ((reason == UCNV_ILLEGAL || reason == UCNV_UNASSIGNED) && length == 1
        && static_cast<unsigned char>(codeUnits[0]) == 0x80) {
        static const UChar euro = 0x20AC;
        *status = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(arguments, &euro, 1, 0, status);
    }
}

}  // namespace

std::optional<TextEncoding> TextEncoding::fromName(QStringView name)
{
    // An empty name would open the process default converter.
    if (name.isEmpty() || name.size() > 64)
        return std::nullopt;
    // The characters of registered charset names; the converter's own matching ignores others
    // (quotes, spaces), which would make a quoted label resolve.
    for (QChar c : name) {
        const char16_t unit = c.unicode();
        const bool alphanumeric
            = (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z') || (unit >= '0' && unit <= '9');
        if (!alphanumeric && !QStringView(u"-_.:+()").contains(c))
            return std::nullopt;
    }
    // Nothing is lost here, since the loop above has let only ASCII through.
    const QByteArray latin = name.toLatin1();
    const Converter converter = openStrict(latin);
    if (!converter)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The name is ICU's own storage, so it is copied into the result while the converter is still
    // open.
    const char* canonical = ucnv_getName(converter.get(), &status);
    if (U_FAILURE(status) || !canonical)
        return std::nullopt;
    return TextEncoding(QString::fromLatin1(canonical));
}

TextEncoding TextEncoding::utf8()
{
    static const TextEncoding encoding = *fromName(u"UTF-8");
    return encoding;
}

TextEncoding TextEncoding::windows1252()
{
    static const TextEncoding encoding = *fromName(u"windows-1252");
    return encoding;
}

TextEncoding TextEncoding::gb18030WithLoneEuroByte()
{
    static const TextEncoding encoding = [] {
        TextEncoding gb18030 = *fromName(u"gb18030");
        // The flag changes decode() and equality, not the name or encode(): this value differs
        // from fromName(u"gb18030"), and the euro sign is written in the standard's form, not as
        // 0x80.
        gb18030.loneEuroByte_ = true;
        return gb18030;
    }();
    return encoding;
}

QString TextEncoding::ianaName() const
{
    // The preferred MIME name where there is one ("ISO-8859-1"), else the registered name.
    const QByteArray canonical = name_.toLatin1();
    for (const char* standard : {"MIME", "IANA"}) {
        // A fresh status for each standard, as a failure left from the first lookup would make the
        // second return at once.
        UErrorCode status = U_ZERO_ERROR;
        const char* registered = ucnv_getStandardName(canonical.constData(), standard, &status);
        if (U_SUCCESS(status) && registered)
            return QString::fromLatin1(registered);
    }
    return name_;
}

std::optional<QString> TextEncoding::decode(const QByteArray& bytes) const
{
    // Opened before the test for empty input, so an encoding that cannot be opened gives no result
    // even for zero bytes.
    const Converter converter = openStrict(name_.toLatin1());
    if (!converter)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
    if (loneEuroByte_) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter.get(), loneEuroByteOrStop, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status))
            return std::nullopt;
    }
    // One unit per byte and one for the terminating NUL; a longer result is handled by the retry.
    QString out(bytes.size() + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length
        = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                        bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // The reported length leaves out the NUL, hence the extra unit. ICU resets the converter
        // at the start of each call, so the same one can begin again from the first byte.
        out.resize(length + 1);
        status = U_ZERO_ERROR;
        length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                               bytes.constData(), static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    out.resize(length);
    return out;
}

std::optional<QByteArray> TextEncoding::encode(QStringView text) const
{
    const Converter converter = openStrict(name_.toLatin1());
    if (!converter)
        return std::nullopt;
    if (text.isEmpty())
        return QByteArray();
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto sourceLength = static_cast<int32_t>(text.size());
    // Four bytes per unit can still be too few where escape sequences are added: one hiragana
    // letter in ISO-2022-JP takes 3 + 2 + 3 = 8 bytes against a buffer of 5, and the retry then
    // uses 9.
    QByteArray out(text.size() * 4 + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length
        = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), source, sourceLength, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(length + 1);
        status = U_ZERO_ERROR;
        length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()), source, sourceLength,
                                 &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    // Cuts off the terminator and the unused, uninitialised rest of the buffer.
    out.resize(length);
    return out;
}

}  // namespace pellora
