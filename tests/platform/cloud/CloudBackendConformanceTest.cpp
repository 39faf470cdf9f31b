/*
 * Runs one set of tests against two cloud database backends, embedded and Postgres, so that both
 * must give the same results, error codes and change feeds. Each test starts with an existing
 * zone, writes records through the fixture's database handle, and checks either the awaited result
 * or the error code that the call ends with. Two values carry state from one call to the next: the
 * change tag inside a saved record, which decides whether a later save is accepted, and the zone's
 * change token, which marks where the next feed read begins. Tests that need a rival client or a
 * restart make another container, which reaches the same stored data.
 */
#include "tests/fixtures/platform/CloudTestFixture.h"

#include "platform/cloud/CloudServerChangeToken.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace pellora;
using namespace pellora::test;
using namespace std::chrono_literals;
using Code = CloudError::Code;

namespace {

// Every behaviour of the private database, run on each backend.
class CloudBackendConformanceTest : public CloudFixture, public ::testing::WithParamInterface<CloudBackendKind> {
protected:
    // The backend kind is stored before the base setup runs, so that setup can already depend on
    // it. The zone comes last; the tests save into it straight away and would otherwise meet
    // zoneNotFound.
    void SetUp() override
    {
        backendKind = GetParam();
        CloudFixture::SetUp();
        ensureZone();
    }

    // Reads a single page, not the whole feed: a caller that expects more than `limit` changes has
    // to loop on moreComing. An absent `since` reads from the beginning. Tests that expect the
    // read to fail call fetchZoneChanges through cloudErrorOf instead.
    CloudZoneChanges changes(std::optional<CloudServerChangeToken> since, int limit = 100)
    {
        return wait(db().fetchZoneChanges(zone, std::move(since), limit, {}));
    }

    // Keeps the order of the page, so comparisons with a list also check the feed's order. Deleted
    // ids are not included.
    static QStringList names(const CloudZoneChanges& page)
    {
        QStringList list;
        for (const auto& result : page.changedRecords)
            list << result.recordID.recordName;
        return list;
    }

    // For batches that are expected to fail. The error returned is that of the whole call; what
    // happened to a single record is found inside it with partialError.
    CloudError modifyError(std::vector<CloudRecord> saves, std::vector<CloudRecordID> deletes = {})
    {
        return cloudErrorOf(
            db().modifyRecords(std::move(saves), std::move(deletes), CloudSavePolicy::ifServerRecordUnchanged, {}));
    }
};

}  // namespace

TEST_P(CloudBackendConformanceTest, SavingAnExistingZoneSucceedsAlsoConcurrently)
{
    auto second = makeContainer();
    // Both saves are begun before either is awaited, so they can overlap; each must succeed and
    // return the zone.
    auto a = db().saveZone(zone, {});
    auto b = second->privateCloudDatabase().saveZone(zone, {});
    EXPECT_EQ(wait(std::move(a)), zone);
    EXPECT_EQ(wait(std::move(b)), zone);
    // A record stored before the zone is saved once more shows that saving an existing zone does
    // not empty it.
    save(newRecord(QStringLiteral("kept"), QStringLiteral("x")));
    ensureZone();
    EXPECT_TRUE(wait(db().fetchRecords({id(QStringLiteral("kept"))}, {})).at(0).succeeded());
}

TEST_P(CloudBackendConformanceTest, DeletedZonesAnswerZoneNotFoundOrUserDeletedZoneAndTheirTokensExpire)
{
    struct Case {
        const char* name;
        bool byUser;
        Code code;
    };
    // Both cases use the same zone and record name. The untagged save of "r" in the second round
    // can only succeed because the first round's deletion took the old "r" away with the zone.
    for (const Case& c : {Case{"deleted by the app", false, Code::zoneNotFound},
                          Case{"deleted by the user", true, Code::userDeletedZone}}) {
        SCOPED_TRACE(c.name);
        ensureZone();
        save(newRecord(QStringLiteral("r"), QStringLiteral("x")));
        // Taken while the zone still exists, so it belongs to the zone's life before the deletion
        // and can be tried both during the absence and after the zone is made again.
        const CloudServerChangeToken token = changes(std::nullopt).token;
        wait(c.byUser ? db().deleteZoneAsUser(zone, {}) : db().deleteZone(zone, {}));

        // Fetching the zone, reading its feed, fetching a record, saving one and deleting the zone
        // again must agree on the code. For the save it is the code of the whole call, not a
        // partialFailure.
        EXPECT_EQ(cloudErrorOf(db().fetchZone(zone, {})).errorCase(), c.code);
        EXPECT_EQ(cloudErrorOf(db().fetchZoneChanges(zone, token, 100, {})).errorCase(), c.code);
        EXPECT_EQ(cloudErrorOf(db().fetchRecords({id(QStringLiteral("r"))}, {})).errorCase(), c.code);
        EXPECT_EQ(modifyError({newRecord(QStringLiteral("s"), QStringLiteral("y"))}).errorCase(), c.code);
        EXPECT_EQ(cloudErrorOf(db().deleteZone(zone, {})).errorCase(), c.code);

        // A zone made again under the same ID starts a new history. The old token is refused as
        // expired, and a read from the beginning shows neither the former record nor a deletion of
        // it.
        ensureZone();
        EXPECT_EQ(cloudErrorOf(db().fetchZoneChanges(zone, token, 100, {})).errorCase(), Code::changeTokenExpired);
        const CloudZoneChanges fresh = changes(std::nullopt);
        EXPECT_TRUE(fresh.changedRecords.empty());
        EXPECT_TRUE(fresh.deletedRecordIDs.empty());
    }
}

TEST_P(CloudBackendConformanceTest, FetchGivesOneResultPerIdInOrderAndUnknownItemForMissingOnes)
{
    save({newRecord(QStringLiteral("a"), QStringLiteral("1")), newRecord(QStringLiteral("c"), QStringLiteral("3"))});
    // The ids are asked for as c, b, a, which is neither the order of saving nor sorted order, so
    // the results "3", unknownItem, "1" can only match if the request's order is kept.
    const auto results
        = wait(db().fetchRecords({id(QStringLiteral("c")), id(QStringLiteral("b")), id(QStringLiteral("a"))}, {}));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].record()->stringField(QStringLiteral("text")), QStringLiteral("3"));
    // A missing record is an error in its own slot, and the call as a whole still succeeds. The
    // pointer is asserted first because the next line dereferences it.
    ASSERT_NE(results[1].error(), nullptr);
    EXPECT_EQ(results[1].error()->errorCase(), Code::unknownItem);
    EXPECT_EQ(results[1].recordID, id(QStringLiteral("b")));
    EXPECT_EQ(results[2].record()->stringField(QStringLiteral("text")), QStringLiteral("1"));
}

TEST_P(CloudBackendConformanceTest, AnEmptyFetchSendsNothing)
{
    // Set before the fetch, so that any call the fetch made would use up the fault and get no
    // answer.
    container->faults().neverAnswerNextCall();
    EXPECT_TRUE(wait(db().fetchRecords({}, {})).empty());
    // The scripted fault is still waiting: the empty fetch made no call.
    EXPECT_TRUE(container->faults().takeCallFault(CloudOperation::any).has_value());
}

TEST_P(CloudBackendConformanceTest, RecordNamesAreOpaqueKeysNotPaths)
{
    const QStringList awkward{QStringLiteral("client-D/job-1"), QStringLiteral("../../escape"),
                              QStringLiteral("a'; DROP TABLE records; --"), QStringLiteral("/")};
    std::vector<CloudRecord> records;
    for (const QString& name : awkward)
        records.push_back(newRecord(name, name));
    // Each record's text equals its name, so two names that ended up on the same key would show as
    // a wrong text below.
    save(records);
    for (const QString& name : awkward) {
        const auto result = wait(db().fetchRecords({id(name)}, {})).at(0);
        ASSERT_TRUE(result.succeeded()) << qPrintable(name);
        EXPECT_EQ(result.record()->stringField(QStringLiteral("text")), name);
    }
    // Names with slashes must not create files or folders of their own here. The prefix check,
    // rather than an exact name, also admits the files SQLite keeps beside a database, such as one
    // ending in "-wal".
    const QStringList entries = QDir(containerDirectory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    for (const QString& entry : entries)
        EXPECT_TRUE(entry == QStringLiteral("account.json") || entry.startsWith(QStringLiteral("cloud.sqlite")))
            << qPrintable(entry);
}

TEST_P(CloudBackendConformanceTest, SaveConditionsUnderIfServerRecordUnchanged)
{
    // Each case starts from a stored record "r" (tag current) and a deleted record "gone".
    const CloudRecord current = save(newRecord(QStringLiteral("r"), QStringLiteral("v1")));
    // Copied before the next save, so it keeps the tag of v1 while the server moves on to v2.
    CloudRecord stale = current;
    save([&] {
        CloudRecord next = current;
        next.setField(QStringLiteral("text"), QStringLiteral("v2"));
        return next;
    }());
    // The returned copy keeps its tag after the record is deleted. That tag is what separates this
    // case from a new record: the server answers unknownItem instead of creating it again.
    const CloudRecord deleted = save(newRecord(QStringLiteral("gone"), QStringLiteral("x")));
    wait(db().modifyRecords({}, {id(QStringLiteral("gone"))}, CloudSavePolicy::ifServerRecordUnchanged, {}));

    struct Case {
        const char* name;
        CloudRecord record;
        // Absent means that the save must succeed.
        std::optional<Code> code;
    };
    const Case cases[] = {
        {"untagged new record", newRecord(QStringLiteral("fresh"), QStringLiteral("n")), std::nullopt},
        {"untagged save of an existing record", newRecord(QStringLiteral("r"), QStringLiteral("n")),
         Code::serverRecordChanged},
        {"tagged save with a stale tag", stale, Code::serverRecordChanged},
        {"tagged save of a record deleted on the server", deleted, Code::unknownItem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudRecord record = c.record;
        // A recognisable text, so that a save of "r" accepted by mistake would replace "v2" and be
        // caught by the check after the loop.
        record.setField(QStringLiteral("text"), QStringLiteral("attempt"));
        if (!c.code) {
            const CloudRecord saved = save(record);
            EXPECT_FALSE(saved.recordChangeTag().isEmpty());
            continue;
        }
        // Even a batch of one reports partialFailure for the call; the reason is in the entry for
        // the record's id.
        const CloudError error = modifyError({record});
        EXPECT_EQ(error.errorCase(), Code::partialFailure);
        ASSERT_NE(error.partialError(record.recordID()), nullptr);
        EXPECT_EQ(error.partialError(record.recordID())->errorCase(), *c.code);
    }
    EXPECT_EQ(
        wait(db().fetchRecords({id(QStringLiteral("r"))}, {})).at(0).record()->stringField(QStringLiteral("text")),
        QStringLiteral("v2"));
}

TEST_P(CloudBackendConformanceTest, TaggedSaveSucceedsWhileTheTagIsCurrentAndReturnsANewTag)
{
    const CloudRecord first = save(newRecord(QStringLiteral("r"), QStringLiteral("v1")));
    CloudRecord change = first;
    change.setField(QStringLiteral("text"), QStringLiteral("v2"));
    // The new tag arrives only in the returned record. `change` itself keeps the tag of v1, which
    // is why it can serve as the stale save at the end.
    const CloudRecord second = save(change);
    EXPECT_NE(second.recordChangeTag(), first.recordChangeTag());
    EXPECT_EQ(second.stringField(QStringLiteral("text")), QStringLiteral("v2"));
    // The new tag is the current one now, the old one is stale.
    CloudRecord again = second;
    again.setField(QStringLiteral("text"), QStringLiteral("v3"));
    EXPECT_NO_THROW(save(again));
    EXPECT_EQ(modifyError({change}).partialError(change.recordID())->errorCase(), Code::serverRecordChanged);
}

TEST_P(CloudBackendConformanceTest, AtomicBatchWithOneStaleTagSavesNothing)
{
    const CloudRecord a = save(newRecord(QStringLiteral("a"), QStringLiteral("a1")));
    // Stays at the tag of b1, because only the copy `bump` is saved as b2. This makes "b" the one
    // entry in the batch that has a fault of its own.
    CloudRecord staleB = save(newRecord(QStringLiteral("b"), QStringLiteral("b1")));
    CloudRecord bump = staleB;
    bump.setField(QStringLiteral("text"), QStringLiteral("b2"));
    save(bump);
    // Read after the preparing saves, so anything the feed shows beyond this token would have to
    // come from the refused batch.
    const CloudServerChangeToken before = changes(std::nullopt).token;

    CloudRecord changeA = a;
    changeA.setField(QStringLiteral("text"), QStringLiteral("a2"));
    staleB.setField(QStringLiteral("text"), QStringLiteral("b3"));
    const CloudRecord c = newRecord(QStringLiteral("c"), QStringLiteral("c1"));
    const CloudError error = modifyError({changeA, staleB, c}, {id(QStringLiteral("a-del"))});

    EXPECT_EQ(error.errorCase(), Code::partialFailure);
    // Three saves and one deletion give four entries. Only "b" carries the real cause,
    // serverRecordChanged; the other three would have been held back by it and say
    // batchRequestFailed. Code that looks for the cause must therefore look past that code, as
    // containsCode does here.
    ASSERT_EQ(error.partialErrors().size(), 4u);
    EXPECT_EQ(error.partialError(id(QStringLiteral("a")))->errorCase(), Code::batchRequestFailed);
    EXPECT_EQ(error.partialError(id(QStringLiteral("b")))->errorCase(), Code::serverRecordChanged);
    EXPECT_EQ(error.partialError(id(QStringLiteral("c")))->errorCase(), Code::batchRequestFailed);
    EXPECT_EQ(error.partialError(id(QStringLiteral("a-del")))->errorCase(), Code::batchRequestFailed);
    EXPECT_TRUE(error.containsCode(Code::serverRecordChanged));

    // Nothing of the batch may remain: "a" still reads a1 although its tag was current, "c" was
    // never created, and the feed has no new changes.
    const auto stored = wait(db().fetchRecords({id(QStringLiteral("a")), id(QStringLiteral("c"))}, {}));
    EXPECT_EQ(stored[0].record()->stringField(QStringLiteral("text")), QStringLiteral("a1"));
    EXPECT_EQ(stored[1].error()->errorCase(), Code::unknownItem);
    EXPECT_TRUE(changes(before).changedRecords.empty());
}

TEST_P(CloudBackendConformanceTest, ABatchNamingOneRecordTwiceIsRefused)
{
    const CloudRecord r = newRecord(QStringLiteral("r"), QStringLiteral("1"));
    // The duplicate is an error of the request itself, so the call fails with invalidArguments and
    // not with a partialFailure. A save and a deletion of the same id count as a duplicate just as
    // two saves do.
    EXPECT_EQ(modifyError({r, r}).errorCase(), Code::invalidArguments);
    EXPECT_EQ(modifyError({r}, {r.recordID()}).errorCase(), Code::invalidArguments);
}

TEST_P(CloudBackendConformanceTest, RebuiltRecordChangesOnlyTheFieldsItSetsOrRemoves)
{
    CloudRecord original = newRecord(QStringLiteral("r"), QStringLiteral("t"));
    original.setField(QStringLiteral("payload"), QByteArray("p"));
    original.setField(QStringLiteral("expiresAt"), Date(10));
    const CloudRecord stored = save(original);

    // The record is rebuilt from its encoded system fields alone, then given one new field and one
    // removal, without setting `text` or `expiresAt` again.
    auto rebuilt = CloudRecord::fromSystemFields(stored.encodeSystemFields());
    ASSERT_TRUE(rebuilt.has_value());
    rebuilt->setField(QStringLiteral("retired"), qint64(1));
    rebuilt->removeField(QStringLiteral("payload"));
    const CloudRecord saved = save(*rebuilt);

    // Stored were text, payload and expiresAt; adding retired and removing payload leaves text,
    // expiresAt and retired. Whole maps are compared, so a lost or leftover field fails too, and
    // the save's answer must agree with a fresh fetch.
    const std::map<QString, CloudRecordValue> expected{{QStringLiteral("text"), QStringLiteral("t")},
                                                       {QStringLiteral("expiresAt"), Date(10)},
                                                       {QStringLiteral("retired"), qint64(1)}};
    EXPECT_EQ(saved.fields(), expected);
    EXPECT_EQ(wait(db().fetchRecords({id(QStringLiteral("r"))}, {})).at(0).record()->fields(), expected);
}

TEST_P(CloudBackendConformanceTest, FeedPagesHoldAtMostTheLimitWithMoreComing)
{
    std::vector<CloudRecord> batch;
    for (int i = 0; i < 250; ++i) {
        // Padding to three digits gives r000 to r249, names of equal length whose sorted order is
        // also the order of saving.
        batch.push_back(newRecord(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')), QString::number(i)));
        // Sends 50 records at a time; std::exchange hands over the full batch and leaves an empty
        // one behind. Since 250 is a multiple of 50, nothing is left unsaved after the loop.
        // Another total would need a last save here.
        if (batch.size() == 50)
            save(std::exchange(batch, {}));
    }
    std::optional<CloudServerChangeToken> token;
    std::vector<std::pair<size_t, bool>> pages;
    QStringList seen;
    do {
        const CloudZoneChanges page = changes(token);
        pages.emplace_back(page.changedRecords.size(), page.moreComing);
        seen << names(page);
        token = page.token;
        // moreComing ends the loop in the expected case. The bound of five pages stops it if a
        // backend never clears that flag, and the comparison of pages then fails instead of the
        // test running forever.
        if (!page.moreComing)
            break;
    } while (pages.size() < 5);
    // With the default limit of 100, 250 changes make pages of 100, 100 and 50, and only the last
    // says that nothing more is coming.
    EXPECT_EQ(pages, (std::vector<std::pair<size_t, bool>>{{100, true}, {100, true}, {50, false}}));
    EXPECT_EQ(seen.size(), 250);
    EXPECT_EQ(seen.front(), QStringLiteral("r000"));
    EXPECT_EQ(seen.back(), QStringLiteral("r249"));

    // An empty page still brings a token, from which the feed goes on.
    const CloudZoneChanges empty = changes(token);
    EXPECT_TRUE(empty.changedRecords.empty());
    EXPECT_FALSE(empty.moreComing);
    save(newRecord(QStringLiteral("late"), QStringLiteral("x")));
    EXPECT_EQ(names(changes(empty.token)), QStringList{QStringLiteral("late")});
}

TEST_P(CloudBackendConformanceTest, FeedGivesTheLatestStateOfEachChangedRecordAndDeletedIds)
{
    const CloudRecord a = save(newRecord(QStringLiteral("a"), QStringLiteral("a1")));
    save(newRecord(QStringLiteral("b"), QStringLiteral("b1")));
    // The starting point for both reads below: "a" and "b" are already known at this token, "c" is
    // not.
    const CloudServerChangeToken start = changes(std::nullopt).token;

    CloudRecord changeA = a;
    changeA.setField(QStringLiteral("text"), QStringLiteral("a2"));
    // Takes over the returned record for its new tag; a second save with the tag of a1 would be a
    // conflict.
    changeA = save(changeA);
    changeA.setField(QStringLiteral("text"), QStringLiteral("a3"));
    const CloudRecord latestA = save(changeA);
    wait(db().modifyRecords({}, {id(QStringLiteral("b"))}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    // Created and deleted after the start token, so a reader from there never saw "c". The feed
    // reports its deletion all the same, and readers must accept deletions of ids they do not
    // know.
    save(newRecord(QStringLiteral("c"), QStringLiteral("c1")));
    wait(db().modifyRecords({}, {id(QStringLiteral("c"))}, CloudSavePolicy::ifServerRecordUnchanged, {}));

    const CloudZoneChanges page = changes(start);
    // "a" was saved twice since the token but is listed once, in its a3 state. Asserted because
    // the next line takes the first element.
    ASSERT_EQ(names(page), QStringList{QStringLiteral("a")});
    EXPECT_EQ(*page.changedRecords[0].record(), latestA);
    // Deletions come in the order they were made, and the list of types runs parallel to the list
    // of ids.
    EXPECT_EQ(page.deletedRecordIDs, (std::vector<CloudRecordID>{id(QStringLiteral("b")), id(QStringLiteral("c"))}));
    EXPECT_EQ(page.deletedRecordTypes,
              (std::vector<QString>{QStringLiteral("TestRecord"), QStringLiteral("TestRecord")}));

    // A record deleted and saved anew shows as changed, not as deleted.
    save(newRecord(QStringLiteral("b"), QStringLiteral("b2")));
    // Reading from the same token again is allowed and gives the state as it is now: "b" has moved
    // from the deleted ids to the changed records, while "c" stays deleted.
    const CloudZoneChanges again = changes(start);
    EXPECT_EQ(names(again), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(again.deletedRecordIDs, (std::vector<CloudRecordID>{id(QStringLiteral("c"))}));
}

TEST_P(CloudBackendConformanceTest, TokenSurvivesARestartAndExpiresOnDemand)
{
    save(newRecord(QStringLiteral("a"), QStringLiteral("1")));
    // Only the encoded bytes are kept across the restart, as a client would store them.
    const QByteArray stored = changes(std::nullopt).token.encoded();
    // The old container is destroyed before the new one is made, so the two never overlap and
    // nothing held in its memory can help the token.
    container.reset();
    container = makeContainer();
    save(newRecord(QStringLiteral("b"), QStringLiteral("2")));

    const auto token = CloudServerChangeToken::decode(stored);
    ASSERT_TRUE(token.has_value());
    // "a" was covered by the token before the restart, so only "b" is new.
    EXPECT_EQ(names(changes(token)), QStringList{QStringLiteral("b")});

    // Expiry affects tokens already handed out, not the records: the old token is refused, and a
    // read without a token gives both records again.
    wait(db().expireChangeTokens(zone, {}));
    EXPECT_EQ(cloudErrorOf(db().fetchZoneChanges(zone, token, 100, {})).errorCase(), Code::changeTokenExpired);
    EXPECT_EQ(names(changes(std::nullopt)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_P(CloudBackendConformanceTest, ATokenOfAnotherZoneIsRefused)
{
    const CloudZoneID other{QStringLiteral("Other"), CloudZoneID::defaultOwnerName()};
    wait(db().saveZone(other, {}));
    // A genuine, current token whose only fault is its zone. The answer is invalidArguments, not
    // changeTokenExpired, so this misuse can be told from a token that has aged.
    const CloudServerChangeToken otherToken = wait(db().fetchZoneChanges(other, std::nullopt, 100, {})).token;
    EXPECT_EQ(cloudErrorOf(db().fetchZoneChanges(zone, otherToken, 100, {})).errorCase(), Code::invalidArguments);
}

TEST_P(CloudBackendConformanceTest, EachAccountHasItsOwnPrivateData)
{
    save(newRecord(QStringLiteral("mine"), QStringLiteral("A")));
    signIn(QStringLiteral("_userB"));
    // Zones are kept per account as well, so the second account first lacks the zone itself. Only
    // once it has its own zone does the same fetch get as far as unknownItem for the record.
    EXPECT_EQ(cloudErrorOf(db().fetchRecords({id(QStringLiteral("mine"))}, {})).errorCase(), Code::zoneNotFound);
    ensureZone();
    EXPECT_EQ(wait(db().fetchRecords({id(QStringLiteral("mine"))}, {})).at(0).error()->errorCase(), Code::unknownItem);
    // Switching back finds the first account's record still there; a change of account hides data
    // but does not delete it.
    signIn(QStringLiteral("_userA"));
    EXPECT_TRUE(wait(db().fetchRecords({id(QStringLiteral("mine"))}, {})).at(0).succeeded());
}

TEST_P(CloudBackendConformanceTest, ASecondWriterBetweenFetchAndSaveMakesTheSaveConflict)
{
    save(newRecord(QStringLiteral("r"), QStringLiteral("v1")));
    // Holds the tag of v1, which is current until the hook below runs.
    CloudRecord fetched = *wait(db().fetchRecords({id(QStringLiteral("r"))}, {})).at(0).record();

    auto other = makeContainer();
    CloudDatabase otherDatabase = other->privateCloudDatabase();
    const CloudRecordID rid = id(QStringLiteral("r"));
    // Runs once the save has been called but before it is carried out, which places the rival
    // write exactly between fetch and save. It writes through the other container, while the hook
    // is set on this one. The database handle and the id are captured by value, but captures live
    // in the lambda object and not in the coroutine's frame, so that object must last until the
    // task ends.
    container->faults().beforeNextCall(CloudOperation::modifyRecords, [otherDatabase, rid]() -> QCoro::Task<void> {
        const auto fetched = co_await otherDatabase.fetchRecords(std::vector<CloudRecordID>(1, rid), std::stop_token());
        CloudRecord record = *fetched.at(0).record();
        record.setField(QStringLiteral("text"), QStringLiteral("other"));
        co_await otherDatabase.modifyRecords(std::vector<CloudRecord>(1, record), std::vector<CloudRecordID>(),
                                             CloudSavePolicy::ifServerRecordUnchanged, std::stop_token());
    });
    fetched.setField(QStringLiteral("text"), QStringLiteral("mine"));
    const CloudError error
        = cloudErrorOf(db().modifyRecords({fetched}, {}, CloudSavePolicy::ifServerRecordUnchanged, {}));
    // The rival's save renewed the tag, so the save with v1's tag is refused and the stored text
    // remains "other".
    EXPECT_EQ(error.partialError(rid)->errorCase(), Code::serverRecordChanged);
    EXPECT_EQ(wait(db().fetchRecords({rid}, {})).at(0).record()->stringField(QStringLiteral("text")),
              QStringLiteral("other"));
}

TEST_P(CloudBackendConformanceTest, RawWriteOverwritesWhateverIsStored)
{
    save(newRecord(QStringLiteral("r"), QStringLiteral("v1")));
    // Built without a tag and with another type. Under ifServerRecordUnchanged an untagged save
    // over an existing record is a conflict; allKeys skips that condition.
    CloudRecord raw(QStringLiteral("OtherType"), id(QStringLiteral("r")));
    raw.setField(QStringLiteral("x"), qint64(7));
    const auto result = wait(db().modifyRecords({raw}, {}, CloudSavePolicy::allKeys, {}));
    const CloudRecord stored = *wait(db().fetchRecords({id(QStringLiteral("r"))}, {})).at(0).record();
    // The record is replaced, not merged: the old `text` field is gone, the type has changed, and
    // the single field left is `x`.
    EXPECT_EQ(stored, result.savedRecords.at(0));
    EXPECT_EQ(stored.recordType(), QStringLiteral("OtherType"));
    EXPECT_EQ(stored.fields().size(), 1u);
}

TEST_P(CloudBackendConformanceTest, AccountSwitchNotifiesOnceOnTheMainThread)
{
    auto watched = makeContainer(10ms);
    // Connected before the account is touched, so no notification can be missed.
    QSignalSpy spy(watched.get(), &CloudContainer::accountChanged);
    Qt::HANDLE mainThread = QThread::currentThreadId();
    Qt::HANDLE deliveredOn = nullptr;
    // Connected without a context object, so the lambda runs directly in the thread that emits the
    // signal. With a receiver object Qt could queue the call to that object's thread, and the
    // check would no longer show where the signal came from.
    QObject::connect(watched.get(), &CloudContainer::accountChanged, [&] { deliveredOn = QThread::currentThreadId(); });

    signIn(QStringLiteral("_userA"));  // same account written again: no change
    signIn(QStringLiteral("_userB"));
    ASSERT_TRUE(spy.wait(5000));
    QTest::qWait(100);  // ten poll intervals: a duplicate would show by now
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(deliveredOn, mainThread);

    // Losing the account is a change as well. The spy keeps counting from the start, hence two in
    // total.
    setStatus(CloudAccountStatus::noAccount);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.count(), 2);
}

// Each test above runs once for every kind listed here. Another backend joins the suite by adding
// its kind to the list, provided backendName can name it.
INSTANTIATE_TEST_SUITE_P(Backends, CloudBackendConformanceTest,
                         ::testing::Values(CloudBackendKind::embedded, CloudBackendKind::postgres), backendName);
