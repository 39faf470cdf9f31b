/*
 * Reads a summary snapshot out of the earlier on-disk layout: local and alias stores under
 * application support, and an intake store in an app-group container. The fixture's helpers write
 * that layout for a chosen scope, then a newly made primary session reads it through
 * legacySummarySnapshot. The tests cover which account is chosen, that nothing is created when
 * there is none, and that a damaged file makes the call throw. The files and appGroupContainer are
 * put in place before the session is created.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"

#include <QDir>
#include <QFile>

namespace pellora::test {
namespace {

// Differs from "_scope", the account of the session's own binding, so the snapshot's scope shows
// which of the two was chosen.
const QString legacyScope = QStringLiteral("_legacy");
const QUuid legacyBookmark = uuid("1E1E1E1E-0000-4000-8000-00000000001E");

// ASSERT_TRUE returns from the enclosing function on failure, which works only in a function
// returning void. The bytes are flushed when `file` goes out of scope, so they are on disk by the
// time the caller continues.
void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class CompanionSessionLegacySnapshotTest : public SessionFixture {
public:
    QString legacyBase() const { return paths.applicationSupport() + QStringLiteral("/Companion"); }
    QString groupFolder() const { return scratch.path() + QStringLiteral("/group"); }

    // The earlier layout's local and alias stores of `scope`: a head for the legacy bookmark, its
    // summary preference, a queued submit and one alias.
    void writeLegacyStores(const QString& scope)
    {
        CompanionLocalStore store(legacyBase(), scope);
        CompanionCachedPage page = CompanionCachedPage::empty();
        page.heads = {CompanionHead::make(legacyBookmark, requestA, 1, std::nullopt, false)};
        store.applyPage(page);
        store.setPrefersRegular(true, legacyBookmark);
        // Gives the old outbox some content; without it, the check that pendingInputs is empty
        // would prove nothing.
        store.enqueue(Uuid::random(), CompanionCommand::submit(jobOf(phoneD, requestB, legacyBookmark)));
        CompanionAliasStore aliases(legacyBase(), scope);
        aliases.persist({CompanionBookmarkAlias{legacyBookmark, bookmarkB, QStringLiteral("fp"), std::nullopt,
                                                std::nullopt, std::nullopt}});
    }
    // The earlier app-group intake store, with settings naming `scope` (or none) and one entry.
    SharedCompanionStore writeLegacyGroup(std::optional<QString> scope)
    {
        // Points the fixture at this folder; a test that wants no container resets the value
        // instead.
        appGroupContainer = groupFolder();
        SharedCompanionStore store(groupFolder() + QStringLiteral("/CompanionIntake"));
        ShareCompanionSettings settings;
        settings.accountScope = scope;
        store.saveSettings(settings);
        // An intake needs an account, so without a scope only the settings are written. This is
        // why the examples whose old settings lack an account expect 0 entries.
        if (scope)
            store.enqueue(ShareCompanionIntake(Uuid::random(), legacyBookmark,
                                               QStringLiteral("https://example.com/legacy"), QStringLiteral("Legacy"),
                                               std::nullopt, Date(T - 60), *scope, Date(T - 3600), 1));
        return store;
    }
};

TEST_F(CompanionSessionLegacySnapshotTest, TheSnapshotReadsTheEarlierLayoutOfTheChosenAccount)
{
    struct Example {
        const char* name;
        bool group;                            // an app-group container with the old store
        std::optional<QString> settingsScope;  // the old settings' account
        bool binding;                          // the session has a store stack ("_scope")
        std::optional<QString> expectedScope;
        size_t entries;
    };
    // The old settings' account comes first, then the binding's, then none. In the third example
    // both exist: settings say "_legacy", the binding says "_scope", and "_legacy" is expected
    // together with its 1 intake entry.
    const std::vector<Example> examples{
        {"no container, no binding", false, std::nullopt, false, std::nullopt, 0},
        {"no container, a binding", false, std::nullopt, true, QStringLiteral("_scope"), 0},
        {"the old settings' account beats the binding's", true, legacyScope, true, legacyScope, 1},
        {"old settings without an account, no binding", true, std::nullopt, false, std::nullopt, 0},
        {"old settings without an account, a binding", true, std::nullopt, true, QStringLiteral("_scope"), 0},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        // Both folders and the container are cleared first, because writeLegacyGroup sets the
        // container again only for examples that want one.
        QDir(paths.applicationSupport()).removeRecursively();
        QDir(groupFolder()).removeRecursively();
        appGroupContainer.reset();
        if (example.group)
            writeLegacyGroup(example.settingsScope);
        // Stores exist for both accounts in each example, so the choice cannot be an accident of
        // what is on disk.
        writeLegacyStores(legacyScope);
        writeLegacyStores(QStringLiteral("_scope"));
        const auto session = primary();
        if (example.binding)
            run(session->ensureBinding());

        const CompanionSummarySnapshot snapshot = run(session->legacySummarySnapshot());
        EXPECT_EQ(snapshot.accountScope, example.expectedScope);
        // Without a scope the snapshot has to be empty, although readable stores lie on disk; the
        // checks below all follow from this flag.
        const bool read = example.expectedScope.has_value();
        EXPECT_EQ(snapshot.heads.contains(legacyBookmark), read);
        const std::map<QUuid, bool> preferences
            = read ? std::map<QUuid, bool>{{legacyBookmark, true}} : std::map<QUuid, bool>{};
        EXPECT_EQ(snapshot.prefersRegular, preferences);
        EXPECT_EQ(snapshot.aliases.contains(legacyBookmark), read);
        EXPECT_TRUE(snapshot.pendingInputs.empty()) << "the old outbox is left out";
        EXPECT_EQ(snapshot.intakeEntries.size(), example.entries);
        // The session's own snapshot follows the binding alone. In the third example it reports
        // "_scope" while the legacy one reports "_legacy".
        const std::optional<QString> ownScope
            = example.binding ? std::optional<QString>(QStringLiteral("_scope")) : std::nullopt;
        EXPECT_EQ(session->summarySnapshot().accountScope, ownScope) << "the session's own snapshot is untouched";
    }
}

TEST_F(CompanionSessionLegacySnapshotTest, NothingIsCreatedWithoutAnAccount)
{
    const auto session = primary();
    const CompanionSummarySnapshot snapshot = run(session->legacySummarySnapshot());
    EXPECT_FALSE(snapshot.accountScope);
    // Reading must not leave an empty folder of the earlier layout behind.
    EXPECT_FALSE(QFileInfo::exists(legacyBase()));
}

TEST_F(CompanionSessionLegacySnapshotTest, ACorruptOldStoreFailsTheCall)
{
    struct Example {
        const char* name;
        // Takes the fixture as a parameter because the lambdas capture nothing but need its
        // folders.
        std::function<void(CompanionSessionLegacySnapshotTest&)> corrupt;
    };
    const std::vector<Example> examples{
        {"snapshot.json",
         [](CompanionSessionLegacySnapshotTest& t) {
             // Opened only to learn the path of the snapshot file, which is then cut off in the
             // middle of its JSON object.
             const CompanionLocalStore store(t.legacyBase(), legacyScope);
             overwrite(store.destination(), "{\"version\": 1, \"cache\": ");
         }},
        {"the old settings",
         [](CompanionSessionLegacySnapshotTest& t) {
             overwrite(t.groupFolder() + QStringLiteral("/CompanionIntake/settings.json"), "[1");
         }},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        QDir(paths.applicationSupport()).removeRecursively();
        writeLegacyGroup(legacyScope);
        writeLegacyStores(legacyScope);
        // Has to come after both writers, which would otherwise put intact files back.
        example.corrupt(*this);
        const auto session = primary();
        // Any exception satisfies this; its type is not checked. A snapshot returned without the
        // unreadable part would fail the test.
        EXPECT_TRUE(thrownBy([&] { run(session->legacySummarySnapshot()); })) << "no snapshot without summaries";
    }
}

}  // namespace
}  // namespace pellora::test
