#include "platform/web/WebDocumentScheme.h"

#include "platform/foundation/Uuid.h"

#include <QWebEngineUrlScheme>
#include <atomic>

namespace pellora::WebDocumentScheme {

namespace {
std::atomic<bool> registered{false};
}

QByteArray name()
{
    return QByteArrayLiteral("pellora-document");
}

void registerScheme()
{
    if (registered.exchange(true))
        return;
    QWebEngineUrlScheme scheme(name());
    // No host: every document has an opaque origin of its own. Local: no web content can load it.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool isRegistered()
{
    return registered.load();
}

QUrl makeDocumentUrl()
{
    return QUrl(QString::fromLatin1(name()) + QLatin1Char(':') + Uuid::text(Uuid::random()).toLower());
}

}  // namespace pellora::WebDocumentScheme
