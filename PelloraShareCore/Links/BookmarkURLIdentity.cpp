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

}  // namespace

namespace BookmarkURLIdentity {

bool isTrackingParameter(const QString& name)
{
    const QString lower = Text::lowercased(name);
    return lower.startsWith(QLatin1String("utm_")) || trackingParameters().contains(lower);
}

QString normalize(const QString& address)
{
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
