/*
 * Checks how the sync setting and the account availability combine into one status, and how that
 * status becomes keys, a symbol and translated text. The first test goes through all
 * availabilities with sync off and on; the others take the status as given and check what is shown
 * for it.
 */
#include "PelloraKit/StoreSync/CloudSyncStatus.h"

#include "PelloraKit/StoreSync/CloudAccountStatusProviding.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Presentation = QString (*)(CloudSyncStatus, const std::optional<Locale>&);

// A provider answering a fixed availability, standing in for the cloud.
struct FixedProvider final : CloudAccountStatusProviding {
    CloudAccountAvailability answer;
    explicit FixedProvider(CloudAccountAvailability a) : answer(a) {}
    // Finishes without waiting and ignores the stop token, so the answer depends on the
    // constructor argument alone.
    QCoro::Task<CloudAccountAvailability> accountAvailability(std::stop_token) override { co_return answer; }
};

TEST(CloudSyncStatusTest, SyncOffIsLocalOnlyAndOnlyAnAvailableAccountSyncs)
{
    for (CloudAccountAvailability availability : allCases<CloudAccountAvailability>) {
        FixedProvider provider(availability);
        const CloudAccountAvailability answered = test::awaitTask(provider.accountAvailability({}));
        // With sync off, the account makes no difference.
        EXPECT_EQ(CloudSyncStatusPresentation::status(false, answered), CloudSyncStatus::localOnly)
            << toRaw(availability).toStdString();
        // An account that is restricted, unavailable or undetermined gives cloudSignedOut alike.
        // Together with the check above this covers every input, and `disabled` is never a result
        // of status().
        EXPECT_EQ(CloudSyncStatusPresentation::status(true, answered),
                  availability == CloudAccountAvailability::available ? CloudSyncStatus::syncEnabled
                                                                      : CloudSyncStatus::cloudSignedOut)
            << toRaw(availability).toStdString();
    }
}

TEST(CloudSyncStatusTest, KeysAndSymbolsFollowTheCase)
{
    struct Case {
        CloudSyncStatus status;
        const char* title;
        const char* footnote;
        const char* symbol;
    };
    // The disabled and signed-out cases share one symbol, so only their texts tell them apart.
    const Case cases[] = {
        {CloudSyncStatus::disabled, "cloud.status.disabled", "cloud.footnote.disabled", "network-offline"},
        {CloudSyncStatus::syncEnabled, "cloud.status.syncEnabled", "cloud.footnote.syncEnabled", "network-idle"},
        {CloudSyncStatus::cloudSignedOut, "cloud.status.cloudSignedOut", "cloud.footnote.cloudSignedOut",
         "network-offline"},
        {CloudSyncStatus::localOnly, "cloud.status.localOnly", "cloud.footnote.localOnly", "drive-harddisk"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CloudSyncStatusPresentation::titleKey(c.status), c.title);
        EXPECT_EQ(CloudSyncStatusPresentation::footnoteKey(c.status), c.footnote);
        EXPECT_EQ(CloudSyncStatusPresentation::symbolName(c.status), c.symbol);
    }
}

TEST(CloudSyncStatusTest, EveryTextResolvesInTheFiveLanguages)
{
    // Both arrays are indexed by the same i, so a function and its key prefix must stay at the
    // same position.
    const Presentation presentations[] = {&CloudSyncStatusPresentation::title, &CloudSyncStatusPresentation::footnote};
    const QString keyPrefixes[] = {QStringLiteral("cloud.status."), QStringLiteral("cloud.footnote.")};
    for (const char* language : {"en", "ja", "zh-Hans", "zh-Hant", "ko"}) {
        const Locale locale = Locale::fromIdentifier(QString::fromLatin1(language));
        // Starts empty for each language, so two languages may share a text, but within one
        // language no title or footnote may repeat another.
        QStringList seen;
        for (CloudSyncStatus status : allCases<CloudSyncStatus>) {
            for (int i = 0; i < 2; ++i) {
                const QString text = presentations[i](status, locale);
                // A text that still begins with the key prefix is a key that was not translated.
                EXPECT_FALSE(text.startsWith(keyPrefixes[i])) << language << " " << toRaw(status).toStdString();
                EXPECT_FALSE(seen.contains(text)) << language << " " << text.toStdString();
                seen.append(text);
            }
        }
    }
    // The loop proves only that texts exist and differ. These two literals show that the locale
    // really selects the language.
    EXPECT_EQ(CloudSyncStatusPresentation::title(CloudSyncStatus::syncEnabled, Locale::fromIdentifier("en")),
              "Syncing");
    EXPECT_EQ(CloudSyncStatusPresentation::title(CloudSyncStatus::localOnly, Locale::fromIdentifier("ja")),
              QString::fromUtf8("このデバイスのみ"));
}

}  // namespace
}  // namespace pellora
