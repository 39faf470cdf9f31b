#include "platform/foundation/Logging.h"

#include "BuildInfo.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {
PELLORA_LOGGING_CATEGORY(lcTest, "LoggingTest")

QStringList captured;
void capture(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    captured << QString::fromUtf8(context.category) + QLatin1Char(' ') + message;
}
}  // namespace

TEST(LoggingTest, CategoriesAreNamedByPrefixAndArea)
{
    const QString prefix = QString::fromUtf8(BuildInfo::identifierPrefix);
    EXPECT_EQ(QString::fromUtf8(Logging::category("CategoryReconciliation").categoryName()),
              prefix + ".CategoryReconciliation");
    EXPECT_EQ(&Logging::category("ReadabilityEngine"), &Logging::category(QStringLiteral("ReadabilityEngine")));
    EXPECT_NE(&Logging::category("A"), &Logging::category("B"));

    captured.clear();
    const auto previous = qInstallMessageHandler(capture);
    qCWarning(lcTest) << "written";
    qInstallMessageHandler(previous);
    EXPECT_EQ(captured, QStringList{prefix + ".LoggingTest written"});
}

TEST(LoggingTest, LoggableUrlDropsUserQueryAndFragment)
{
    const struct {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://user:secret@example.com:8443/a/b?token=1#frag", "https://example.com:8443/a/b"},
        {"https://example.com/?q=private", "https://example.com/"},
        {"https://example.com", "https://example.com"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logging::loggableUrl(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.logged)) << c.url;
}
