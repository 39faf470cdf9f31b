#include "PelloraShareCore/Links/BookmarkURLIdentity.h"

#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Text.h"

#include <QSet>
#include <algorithm>

namespace pellora {

namespace {

const QSet<QString>& trackingParameters()
{
    static const QSet<QString> names{
        QStringLiteral("fbclid"), QStringLiteral("gclid"),   QStringLiteral("gbraid"), QStringLiteral("wbraid"),
        QStringLiteral("dclid"),  QStringLiteral("msclkid"), QStringLiteral("twclid"), QStringLiteral("ttclid"),
        QStringLiteral("yclid"),  QStringLiteral("ybclid"),  QStringLiteral("mc_eid"), QStringLiteral("mc_cid"),
        QStringLiteral("igshid"), QStringLiteral("_ga"),     QStringLiteral("_gl"),    QStringLiteral("_hsenc"),
        QStringLiteral("_hsmi"),
    };
    return names;
}

bool isLowerAlphaOrDigit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

// A character that a path keeps as it is through decoding and encoding: unreserved or allowed
// in a path, and no escape.
bool keptInPath(char16_t c)
{
    return isLowerAlphaOrDigit(c) || (c >= u'A' && c <= u'Z') || QStringView(u"-._~!$&'()*+,;=:@/").contains(c);
}

// Whether `address` is its own identity: a lower-case scheme and host with nothing else in the
// authority, a path of characters kept as they are that does not end in a slash (unless it is
// one), no query and no fragment. Most stored links are, and parsing them and writing them out
// again cost most of grouping a library by identity.
bool isAlreadyNormal(QStringView address)
{
    qsizetype i = 0;
    const qsizetype size = address.size();
    if (size == 0 || address[0] < u'a' || address[0] > u'z')
        return false;
    while (i < size
           && (isLowerAlphaOrDigit(address[i].unicode()) || address[i] == u'+' || address[i] == u'-'
               || address[i] == u'.'))
        ++i;
    if (!address.mid(i).startsWith(u"://"))
        return false;
    i += 3;
    const qsizetype hostStart = i;
    while (i < size && (isLowerAlphaOrDigit(address[i].unicode()) || QStringView(u"-._~").contains(address[i])))
        ++i;
    if (i == hostStart || i == size || address[i] != u'/')
        return false;
    const qsizetype pathStart = i;
    for (; i < size; ++i)
        if (!keptInPath(address[i].unicode()))
            return false;
    return size - pathStart == 1 || address[size - 1] != u'/';
}

}  // namespace

namespace BookmarkURLIdentity {

bool isTrackingParameter(const QString& name)
{
    const QString lower = Text::lowercased(name);
    return lower.startsWith(QLatin1String("utm_")) || trackingParameters().contains(lower);
}

QString normalize(const QString& address)
{
    if (isAlreadyNormal(address))
        return address;
    const QString trimmed = Text::trimmed(address);
    auto components = UrlComponents::parse(trimmed);
    if (!components || !components->hasNonEmptyHost())
        return trimmed;

    if (components->scheme)
        components->scheme = Text::lowercased(*components->scheme);
    components->host = Text::lowercased(*components->host);
    components->fragment.reset();

    auto path = components->path();
    if (!path)
        return trimmed;
    if (path->isEmpty())
        *path = QStringLiteral("/");
    else if (path->size() > 1 && path->endsWith(u'/'))
        path->chop(1);
    components->setPath(*path);

    if (components->percentEncodedQuery) {
        auto items = components->queryItems();
        if (!items)
            return trimmed;
        std::erase_if(*items, [](const UrlComponents::QueryItem& item) { return isTrackingParameter(item.name); });
        std::stable_sort(items->begin(), items->end(), [](const auto& a, const auto& b) {
            if (const auto byName = Text::compareNfcScalars(a.name, b.name); byName != 0)
                return byName < 0;
            return Text::compareNfcScalars(a.value.value_or(QString()), b.value.value_or(QString())) < 0;
        });
        if (items->empty())
            components->percentEncodedQuery.reset();
        else
            components->setQueryItems(*items);
    }
    return components->string().value_or(trimmed);
}

}  // namespace BookmarkURLIdentity

}  // namespace pellora
