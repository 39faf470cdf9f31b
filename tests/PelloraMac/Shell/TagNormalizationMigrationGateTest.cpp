/*
 * Checks that a gate runs the duplicate consolidation only while no sufficient policy version is
 * stored, and stores the version only after it succeeds. Each case uses a fresh defaults file in a
 * scratch directory, and a counting consolidator shows whether the gate called it.
 */
#include "PelloraMac/Shell/TagNormalizationMigrationGate.h"

#include "PelloraKit/StoreSync/SyncedDuplicateConsolidating.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

class CountingConsolidator final : public SyncedDuplicateConsolidating {
public:
    int runs = 0;
    bool fails = false;
    SyncedDuplicateConsolidateResult consolidate() override
    {
        // Counted before the throw, so a failing run is counted too.
        ++runs;
        if (fails)
            throw test::SampleError();
        return {};
    }
};

TEST(TagNormalizationMigrationGateTest, RunsUntilAnIntegerVersionOfOneIsStored)
{
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        int runs;
    };
    // The stored value must be an integer: the text "1" doesn't count and the consolidation runs.
    // A higher version, such as 2, holds it back just as 1 does.
    for (const Case& c :
         {Case{"absent", std::nullopt, 1}, Case{"zero", DefaultsValue(0), 1}, Case{"the text 1", DefaultsValue("1"), 1},
          Case{"one", DefaultsValue(1), 0}, Case{"two", DefaultsValue(2), 0}}) {
        SCOPED_TRACE(c.name);
        test::ScratchDirectory scratch;
        auto defaults = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
        if (c.stored)
            defaults->set(QStringLiteral("tagNormalizationPolicyVersion"), *c.stored);
        auto consolidator = std::make_shared<CountingConsolidator>();
        TagNormalizationMigrationGate{consolidator, defaults}.run();
        EXPECT_EQ(consolidator->runs, c.runs);
        // After a run the key holds the integer 1, also where a zero or a text stood before.
        if (c.runs == 1) {
            EXPECT_EQ(defaults->integerValue(QStringLiteral("tagNormalizationPolicyVersion")), 1);
        }
    }
}

TEST(TagNormalizationMigrationGateTest, AFailedConsolidationStoresNothing)
{
    test::ScratchDirectory scratch;
    auto defaults = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
    auto consolidator = std::make_shared<CountingConsolidator>();
    consolidator->fails = true;
    // The error leaves run() and the key stays absent, the state in which the gate runs again. The
    // extra parentheses keep the macro from splitting its argument at the comma inside the braces.
    EXPECT_THROW((TagNormalizationMigrationGate{consolidator, defaults}.run()), test::SampleError);
    EXPECT_FALSE(defaults->contains(QStringLiteral("tagNormalizationPolicyVersion")));
}

}  // namespace
}  // namespace pellora
