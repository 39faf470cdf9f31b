// A response head as a server sends it, line by line through UrlResponseHead::addFieldLine as the
// loading session feeds it (a status line starts a new head), then read as the fetchers read it:
// Content-Length, the MIME type and charset of Content-Type, and Location resolved against the
// page. Any bytes give values of the documented shapes, never a crash.
#include "FuzzCheck.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/network/UrlResponseHead.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    UrlResponseHead head;
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype end = bytes.indexOf('\n', start);
        const QByteArrayView line = bytes.sliced(start, (end < 0 ? bytes.size() : end + 1) - start);
        start += line.size();
        if (line.startsWith("HTTP/")) {
            head = UrlResponseHead();
            // libcurl reads the status; the three digits after the version stand in for it here.
            const qsizetype space = line.indexOf(' ');
            head.status = space > 0 ? line.sliced(space + 1).toByteArray().left(3).toInt() : 0;
        } else if (line != "\r\n" && line != "\n") {
            head.addFieldLine(line);
        }
    }

    for (const auto& [name, value] : head.fields) {
        PELLORA_FUZZ_CHECK(!name.isEmpty() && name == name.trimmed() && value == value.trimmed());
        PELLORA_FUZZ_CHECK(!name.contains('\n') && !value.contains('\n'));
        PELLORA_FUZZ_CHECK(head.field(name.toLower()).has_value());
    }
    if (const auto length = head.declaredLength())
        PELLORA_FUZZ_CHECK(*length >= 0 && QByteArray::number(*length).size() <= 18);
    if (const auto type = head.mimeType())
        PELLORA_FUZZ_CHECK(!type->isEmpty() && *type == type->trimmed() && *type == type->toLower()
                           && !type->contains(u';'));
    head.charset();  // any text: a name no codec knows is refused where it is looked up
    if (const auto location = head.field("Location")) {
        const auto next = UrlComponents::resolve(QString::fromUtf8(*location).trimmed(),
                                                 QStringLiteral("https://pages.example/a/b/c?d=1#e"));
        // What resolves is an address the fetcher can parse again, with the page's scheme or its own.
        if (next)
            PELLORA_FUZZ_CHECK(UrlComponents::parse(*next).has_value());
    }
    return 0;
}
