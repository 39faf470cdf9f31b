/*
 * Converts a server address between a connection URI, a JSON object and the struct, and builds the
 * text that names the account. Both ways in, parse and fromJson, fill a struct field by field and
 * hand it over only after the same isValid check; parse reports a bad address as a CloudError,
 * fromJson as a DecodingError.
 */
#include "platform/cloud/CloudServerAddress.h"

#include "platform/cloud/CloudError.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"

#include <QUrl>
#include <QUrlQuery>

namespace pellora {

namespace {

[[noreturn]] void refuse(const char* what)
{
    throw CloudError(CloudError::Code::invalidArguments, QStringLiteral("server address: ") + QLatin1String(what));
}

// Host names, IP addresses and role and database names as libpq takes them; nothing that could
// end a connection parameter or reach a shell.
bool isPlainName(const QString& text, int maximum)
{
    if (text.isEmpty() || text.size() > maximum)
        return false;
    // Compares with ASCII ranges, so an accented letter fails, as do '@', '/', '%' and spaces. The
    // colon is let in for IPv6 hosts such as ::1.
    for (QChar c : text) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':');
        if (!plain)
            return false;
    }
    return true;
}

bool isValidSslMode(const QString& mode)
{
    return mode == CloudServerAddress::verifyFull() || mode == CloudServerAddress::disable();
}

bool isValid(const CloudServerAddress& address)
{
    // The colon is ruled out again for the role and the database, which leaves it to the host.
    // caFile may be empty, but a NUL in it would cut the path short wherever it is read as a C
    // string.
    return isPlainName(address.host, 253) && address.port > 0 && address.port < 65536
        && isPlainName(address.database, 63) && !address.database.contains(QLatin1Char(':'))
        && isPlainName(address.user, 63) && !address.user.contains(QLatin1Char(':')) && isValidSslMode(address.sslMode)
        && !address.caFile.contains(QChar(0));
}

}  // namespace

CloudServerAddress CloudServerAddress::parse(const QString& uri)
{
    if (uri.size() > 2048)
        refuse("too long");
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        refuse("not a valid URI");
    if (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))
        refuse("the scheme must be postgresql://");
    // "role:@host" has an empty password, which QUrl does not report.
    const bool passwordPart = uri.contains(QLatin1Char('@'))
        && uri.section(QLatin1Char('@'), 0, 0).section(QStringLiteral("://"), 1).contains(QLatin1Char(':'));
    if (!url.password().isEmpty() || passwordPart)
        refuse("a password does not belong in the address; it is read separately");
    if (url.hasFragment())
        refuse("a fragment has no meaning here");
    CloudServerAddress address;
    address.host = url.host();
    address.user = url.userName();
    address.port = url.port(5432);
    // Drops the leading slash: "/app" gives "app". A longer path such as "/a/b" gives "a/b", which
    // isValid refuses for its slash.
    address.database = url.path().mid(1);
    if (address.user.isEmpty())
        refuse("the role is missing (postgresql://ROLE@host/database)");
    if (address.database.isEmpty())
        refuse("the database is missing (postgresql://role@host/DATABASE)");
    const QUrlQuery query(url);
    // A repeated sslmode is checked each time and the last one wins; with none, the struct's
    // verify-full stays.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key != QLatin1String("sslmode"))
            refuse("only the sslmode parameter is understood");
        if (!isValidSslMode(value))
            refuse("sslmode must be verify-full or disable");
        address.sslMode = value;
    }
    if (!isValid(address))
        refuse("host, role or database holds characters that are not allowed");
    return address;
}

QString CloudServerAddress::displayName() const
{
    QString name = secretAccountName();
    if (sslMode == disable())
        name += QStringLiteral(" (unencrypted)");
    return name;
}

QString CloudServerAddress::secretAccountName() const
{
    // In "role@::1:5432/app" the parts stay distinct although the host holds colons: a valid role
    // has no '@', a valid database no '/', and the port follows the last colon. Passwords are
    // looked up under this text, so a new format would no longer find those already stored.
    return user + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + database;
}

JsonValue CloudServerAddress::toJson() const
{
    return JsonObjectBuilder()
        .set("host", host)
        .set("port", qint64(port))
        .set("database", database)
        .set("user", user)
        .set("sslMode", sslMode)
        .set("caFile", caFile.isEmpty() ? std::nullopt : std::optional<QString>(caFile))
        .build();
}

CloudServerAddress CloudServerAddress::fromJson(const JsonValue& value)
{
    const JsonReader in(value);
    CloudServerAddress address;
    address.host = in.required<QString>("host");
    address.port = int(in.optional<qint64>("port").value_or(5432));
    address.database = in.required<QString>("database");
    address.user = in.required<QString>("user");
    // A missing mode becomes verify-full, so a plain connection needs an explicit "disable".
    address.sslMode = in.optional<QString>("sslMode").value_or(verifyFull());
    address.caFile = in.optional<QString>("caFile").value_or(QString());
    if (!isValid(address))
        throw DecodingError(DecodingError::Case::dataCorrupted, in.codingPath(),
                            QStringLiteral("not a valid server address"));
    return address;
}

}  // namespace pellora
