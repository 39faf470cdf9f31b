// What a share hands over (a URL, a text, a title) through the shared item parser: any texts give
// a payload or a SharedItemParseError, and the helpers it uses never fail.
#include "FuzzCheck.h"
#include "PelloraShareCore/SharedItems/SharedItemParser.h"

#include <QList>
#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Fields separated by NUL bytes: URL, text, title; an empty field is absent.
    const QList<QByteArray> fields = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0');
    const auto field = [&](qsizetype i) -> std::optional<QString> {
        if (i >= fields.size() || fields[i].isEmpty())
            return std::nullopt;
        return QString::fromUtf8(fields[i]);
    };
    const auto url = field(0), text = field(1), title = field(2);
    (void)SharedItemParser::firstWebLink(text.value_or(QString()));
    (void)SharedItemParser::resolvedTitle(std::nullopt, title, url.value_or(QString()));
    (void)SharedItemParser::sourceText(text, url.value_or(QString()));
    (void)SharedItemParser::origin(std::nullopt, url, text ? SharedItemParser::firstWebLink(*text) : std::nullopt);
    try {
        (void)SharedItemParser::payload(url, text, title, std::nullopt, size % 2 == 1);
    } catch (const SharedItemParseError&) {}
    return 0;
}
