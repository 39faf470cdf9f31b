/*
 * Reduces a caught error to a type name, a case name and a short detail text that can go to and
 * from JSON. The from overloads hand over from the general to the specific: exception pointer,
 * standard exception, then Error. Their descriptions pass through detailText, which shortens URLs
 * before it limits the length.
 */
#include "PelloraKit/Diagnostics/TechnicalFailure.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

#include <QRegularExpression>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace pellora {

namespace {
// "scheme://user@host:port/path?query#fragment" keeps "scheme://host" only.
QString withUrlsReduced(const QString& text)
{
    // Group 1 is the scheme and group 2 the authority; the rest of the URL is matched so that it
    // is dropped. Spaces, quotes and angle brackets end a match, so the text around it survives.
    static const QRegularExpression url(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*)://([^\\s/?#\"'<>]*)[^\\s\"'<>]*"));
    QString result;
    qsizetype last = 0;
    auto matches = url.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        QString authority = match.captured(2);
        // Cuts after the last @, so a user part that holds one itself goes completely:
        // a:b@c@host:80 becomes host:80. Without an @ the index is -1, and adding 1 keeps
        // everything.
        authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
        // A bracketed IPv6 host has colons of its own, so a cut at the first one would destroy it.
        if (!authority.startsWith(QLatin1Char('[')))
            authority = authority.section(QLatin1Char(':'), 0, 0);
        result += text.mid(last, match.capturedStart() - last);
        result += match.captured(1) + QStringLiteral("://") + authority;
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

std::optional<QString> detailText(const QString& description)
{
    if (description.isEmpty())
        return std::nullopt;
    // URLs are reduced first, because a length cut before the @ would make a user name look like
    // the host.
    return Text::prefixGraphemes(withUrlsReduced(description), TechnicalFailure::maximumDetailLength);
}

// The dynamic type's name without namespaces or enclosing types; template arguments stay.
QString unqualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    // The demangled buffer comes from malloc, hence std::free; if demangling fails, the raw name
    // is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
    const qsizetype generic = name.indexOf(QLatin1Char('<'));
    // Searches backwards from the first <, so separators inside template arguments are ignored:
    // a::Box<b::C> gives Box<b::C>.
    const qsizetype separator = name.lastIndexOf(QStringLiteral("::"), generic < 0 ? -1 : generic);
    return separator < 0 ? name : name.mid(separator + 2);
}
}  // namespace

TechnicalFailure TechnicalFailure::from(const Error& error)
{
    return {error.typeName(), error.caseName(), detailText(error.debugDescription())};
}

TechnicalFailure TechnicalFailure::from(const std::exception& error)
{
    // An Error caught through its base class still keeps its case name this way.
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return from(*own);
    return {unqualifiedTypeName(typeid(error)), QString(), detailText(QString::fromUtf8(error.what()))};
}

TechnicalFailure TechnicalFailure::from(std::exception_ptr error)
{
    if (const auto* caught = as<std::exception>(error))
        return from(*caught);
    // A thrown value outside std::exception, such as an int, offers no text to read.
    return {QStringLiteral("UnknownError"), QString(), std::nullopt};
}

QString TechnicalFailure::qualifiedName() const
{
    return caseName.isEmpty() ? typeName : typeName + QLatin1Char('.') + caseName;
}

TechnicalFailure TechnicalFailure::fromJson(const JsonReader& in)
{
    return {in.required<QString>("typeName"), in.required<QString>("caseName"), in.optional<QString>("detail")};
}

JsonValue TechnicalFailure::toJson() const
{
    return JsonObjectBuilder().set("typeName", typeName).set("caseName", caseName).set("detail", detail).build();
}

}  // namespace pellora
