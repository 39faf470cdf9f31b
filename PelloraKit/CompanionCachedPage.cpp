/*
 * Converts a cached page of companion records to JSON and back, one array for each record kind
 * plus a few optional members. Writing leaves absent optionals out, and reading passes the coding
 * path on so that an error can name the member that failed. The token is bytes in memory and
 * Base64 text in JSON.
 */
#include "PelloraKit/CompanionCachedPage.h"

#include "PelloraShareCore/CompanionDecodingError.h"
#include "PelloraShareCore/CompanionJsonReader.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {

template <typename T>
nlohmann::json jsonArray(const std::vector<T>& values)
{
    nlohmann::json array = nlohmann::json::array();
    for (const T& value : values)
        array.push_back(value.toJson());
    return array;
}

}  // namespace

CompanionCachedPage CompanionCachedPage::empty()
{
    CompanionCachedPage page;
    // Makes the list present but empty. toJson then writes "statuses" as [], while a page with no
    // list omits the member, so the two states stay distinct.
    page.statuses.emplace();
    return page;
}

nlohmann::json CompanionCachedPage::toJson() const
{
    nlohmann::json value{{"jobs", jsonArray(jobs)},
                         {"heads", jsonArray(heads)},
                         {"results", jsonArray(results)},
                         {"deletions", jsonArray(deletions)}};
    if (control)
        value["control"] = control->toJson();
    if (token)
        value["token"] = token->toBase64().toStdString();
    if (statuses)
        value["statuses"] = jsonArray(*statuses);
    return value;
}

CompanionCachedPage CompanionCachedPage::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader in(value, codingPath);
    CompanionCachedPage page;
    page.jobs = in.array<CompanionJob>("jobs");
    page.heads = in.array<CompanionHead>("heads");
    page.results = in.array<CompanionResult>("results");
    page.control = in.optionalNested<CompanionControl>("control");
    page.deletions = in.array<CompanionRecordDeletion>("deletions");
    if (const auto text = in.optionalString("token")) {
        auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Encoding the bytes again has to give the same text, so only the standard padded spelling
        // is accepted. "QQ" is refused because its byte encodes as "QQ==".
        if (!decoded || text->toLatin1() != decoded.decoded.toBase64())
            throw CompanionDecodingError(CompanionDecodingError::Kind::dataCorrupted,
                                         codingPath + QStringList{QStringLiteral("token")},
                                         QStringLiteral("Encountered Data is not valid Base64."));
        page.token = std::move(decoded.decoded);
    }
    page.statuses = in.optionalArray<CompanionStatus>("statuses");
    return page;
}

}  // namespace pellora
