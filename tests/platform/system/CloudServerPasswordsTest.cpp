/*
 * Checks that passwords for cloud database accounts are kept in a device secret store, one item
 * per account on a server. The fixture shares a single in-memory store with the object under test,
 * so a test can make that store fail or lose a race and then see how storing and reading react.
 * Storing is a removal followed by an add, which is why the race and failure cases aim at the gap
 * between those two steps.
 */
#include "platform/system/CloudServerPasswords.h"

#include "platform/system/MemoryDeviceSecretStore.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

CloudServerAddress alice()
{
    CloudServerAddress address;
    address.host = QStringLiteral("db.example");
    address.port = 5432;
    address.database = QStringLiteral("pellora");
    address.user = QStringLiteral("alice");
    return address;
}

struct PasswordsFixture : ::testing::Test {
    // Declared before passwords because members are initialised in declaration order and passwords
    // takes this pointer.
    std::shared_ptr<MemoryDeviceSecretStore> secrets = std::make_shared<MemoryDeviceSecretStore>();
    CloudServerPasswords passwords{secrets};
};

TEST_F(PasswordsFixture, StoreReplacesAndRemoveForgets)
{
    // Taken before anything is stored: the same source object must see later stores and the
    // removal, so it may not capture a password up front.
    const CloudServerPasswordSource source = passwords.source();
    EXPECT_FALSE(source(alice()));
    ASSERT_TRUE(passwords.store(alice(), "first"));
    ASSERT_TRUE(passwords.store(alice(), "second"));
    EXPECT_EQ(source(alice()), QByteArray("second"));
    // Another writer's password landing between the removal and the add is replaced too.
    secrets->loseNextAddTo("theirs");
    // The add meets an item that the removal did not see, so removing once and adding once would
    // not be enough here.
    ASSERT_TRUE(passwords.store(alice(), "third"));
    EXPECT_EQ(passwords.password(alice()), QByteArray("third"));
    EXPECT_TRUE(passwords.remove(alice()));
    EXPECT_FALSE(passwords.remove(alice()));
    EXPECT_FALSE(source(alice()));
}

TEST_F(PasswordsFixture, OneItemPerAccountOnAServerRegardlessOfHowItIsTrusted)
{
    ASSERT_TRUE(passwords.store(alice(), "secret"));
    const DeviceSecretItem item = CloudServerPasswords::item(alice());
    EXPECT_EQ(item.service, QStringLiteral("pellora-cloud-server"));
    // The account string carries user, host, port and database, and these four alone tell
    // passwords apart in the cases below.
    EXPECT_EQ(item.account, QStringLiteral("alice@db.example:5432/pellora"));
    EXPECT_TRUE(item.accessGroup.isEmpty());

    struct Case {
        const char* name;
        void (*change)(CloudServerAddress&);
        bool samePassword;
    };
    const Case cases[] = {
        {.name = "CA file",
         .change = [](CloudServerAddress& a) { a.caFile = QStringLiteral("/ca.pem"); },
         .samePassword = true},
        {.name = "TLS mode",
         .change = [](CloudServerAddress& a) { a.sslMode = CloudServerAddress::disable(); },
         .samePassword = true},
        {.name = "user",
         .change = [](CloudServerAddress& a) { a.user = QStringLiteral("bob"); },
         .samePassword = false},
        {.name = "host",
         .change = [](CloudServerAddress& a) { a.host = QStringLiteral("db2.example"); },
         .samePassword = false},
        {.name = "port", .change = [](CloudServerAddress& a) { a.port = 5433; }, .samePassword = false},
        {.name = "database",
         .change = [](CloudServerAddress& a) { a.database = QStringLiteral("other"); },
         .samePassword = false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        CloudServerAddress changed = alice();
        c.change(changed);
        EXPECT_EQ(passwords.password(changed).has_value(), c.samePassword) << c.name;
    }
}

TEST_F(PasswordsFixture, AFailingStoreGivesNoPassword)
{
    ASSERT_TRUE(passwords.store(alice(), "secret"));
    // The first flag makes reading fail, the second makes adding fail. A read failure shows up as
    // no password, just like a missing item.
    secrets->setFailing(true, false);
    EXPECT_FALSE(passwords.password(alice()));
    secrets->setFailing(false, true);
    EXPECT_FALSE(passwords.store(alice(), "new"));
    secrets->setFailing(false, false);
    // The old password went before the add failed, so a failed store leaves neither "secret" nor
    // "new" behind.
    EXPECT_FALSE(passwords.password(alice()));
}

}  // namespace
}  // namespace pellora
