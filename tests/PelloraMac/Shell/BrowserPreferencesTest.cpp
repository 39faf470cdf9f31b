/*
 * Checks how browser preferences interpret whatever sits in the defaults store, including missing
 * values and values of the wrong type. Each case rewrites one key in a scratch store and reads it
 * through a newly built preferences object.
 */
#include "PelloraMac/Shell/BrowserPreferences.h"

#include "platform/foundation/TypedDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The match is case-sensitive and falls back to in-app for the rest: an absent value, unknown text
// or a boolean.
TEST(BrowserPreferencesTest, OnlyTheExactSafariTextOpensInTheSystemBrowser)
{
    test::ScratchDirectory scratch;
    auto defaults = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
    struct Case {
        std::optional<DefaultsValue> stored;
        BrowserOpenMode expected;
    };
    for (const Case& c :
         {Case{std::nullopt, BrowserOpenMode::inApp}, Case{DefaultsValue("inApp"), BrowserOpenMode::inApp},
          Case{DefaultsValue("Safari"), BrowserOpenMode::inApp}, Case{DefaultsValue("chrome"), BrowserOpenMode::inApp},
          Case{DefaultsValue(true), BrowserOpenMode::inApp}, Case{DefaultsValue("safari"), BrowserOpenMode::safari}}) {
        // The store is shared by all cases, so the key is cleared first; otherwise the absent case
        // could see a value left by an earlier one.
        defaults->remove(QStringLiteral("browserOpenMode"));
        if (c.stored)
            defaults->set(QStringLiteral("browserOpenMode"), *c.stored);
        EXPECT_EQ(BrowserPreferences(defaults).openMode(), c.expected);
    }
}

// Absent and unreadable differ here: with nothing stored prewarming is on, but a stored text such
// as "yes" reads as off. Numbers count as booleans, so 0 is off and 2 is on.
TEST(BrowserPreferencesTest, PrewarmingReadsTheStoredValueAsABoolean)
{
    test::ScratchDirectory scratch;
    auto defaults = std::make_shared<TypedDefaults>(scratch.file(QStringLiteral("defaults.json")));
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        bool expected;
    };
    for (const Case& c : {Case{"absent", std::nullopt, true}, Case{"false", DefaultsValue(false), false},
                          Case{"true", DefaultsValue(true), true}, Case{"zero", DefaultsValue(0), false},
                          Case{"two", DefaultsValue(2), true}, Case{"text", DefaultsValue("yes"), false}}) {
        // Names the case in a failure message, since the expected and actual booleans alone would
        // not tell which one failed.
        SCOPED_TRACE(c.name);
        defaults->remove(QStringLiteral("browserPrewarmingEnabled"));
        if (c.stored)
            defaults->set(QStringLiteral("browserPrewarmingEnabled"), *c.stored);
        EXPECT_EQ(BrowserPreferences(defaults).isPrewarmingEnabled(), c.expected);
    }
}

}  // namespace
}  // namespace pellora
