/*
 * Converts the cached page to and from JSON, passing the binary token through a strict Base64
 * pair. Control, token and statuses may be missing when read, whereas the other lists are required
 * even if empty. A missing status list stays absent, so such a page does not equal one made by
 * empty().
 */
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

namespace {

// Standard alphabet with padding; anything else is refused.
QByteArray decodeBase64(const JsonReader& in)
{
    const QByteArray text = in.decode<QString>().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the bytes again and comparing enforces the one canonical spelling: "TQ" is refused
    // although it carries the same byte as "TQ==".
    if (!decoded || decoded.decoded.toBase64() != text)
        in.failDataCorrupted(QStringLiteral("Encountered Data is not valid Base64."));
    return std::move(decoded.decoded);
}

QString encodeBase64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

}  // namespace

CompanionCachedPage CompanionCachedPage::empty()
{
    CompanionCachedPage page;
    // Makes the list present but empty; a default-constructed page has none.
    page.statuses.emplace();
    return page;
}

JsonValue CompanionCachedPage::toJson() const
{
    return JsonObjectBuilder()
        .set("jobs", jobs)
        .set("heads", heads)
        .set("results", results)
        .set("control", control)
        .set("deletions", deletions)
        .set("token", token, encodeBase64)
        .set("statuses", statuses)
        .build();
}

CompanionCachedPage CompanionCachedPage::fromJson(const JsonReader& in)
{
    CompanionCachedPage page;
    page.jobs = in.required<std::vector<CompanionJob>>("jobs");
    page.heads = in.required<std::vector<CompanionHead>>("heads");
    page.results = in.required<std::vector<CompanionResult>>("results");
    page.control = in.optional<CompanionControl>("control");
    page.deletions = in.required<std::vector<CompanionRecordDeletion>>("deletions");
    page.token = in.optional("token", decodeBase64);
    page.statuses = in.optional<std::vector<CompanionStatus>>("statuses");
    return page;
}

}  // namespace pellora
