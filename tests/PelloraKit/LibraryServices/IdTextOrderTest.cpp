/*
 * Compares the id sort with a plain stable sort on the ids' texts, which serves as the reference.
 * Both get the same shared items, first ascending and then descending, and must return them in the
 * same order.
 */
#include "PelloraKit/LibraryServices/IdTextOrder.h"

#include "platform/foundation/Uuid.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace pellora {
namespace {

struct Item {
    QUuid identifier;
    int position;
    const QUuid& id() const { return identifier; }
};

TEST(IdTextOrder, SortsAsTheIdTextsDoAndKeepsEqualIdsInOrder)
{
    // Random ids, ids that differ only in their variant or version bits (where QUuid's own order
    // differs from the text's), ones that differ in the last byte, and a repeated id.
    QList<QUuid> ids;
    // The fixed seed gives the same ids on each run, so a failure can be repeated.
    QRandomGenerator random(34);
    for (int i = 0; i < 200; ++i) {
        quint8 bytes[16];
        for (quint8& byte : bytes)
            byte = quint8(random.bounded(256));
        ids.append(QUuid::fromRfc4122(QByteArrayView(bytes, 16)));
    }
    for (const char* text : {"00000000-0000-4000-8000-000000000000", "00000000-0000-4000-C000-000000000000",
                             "00000000-0000-4000-0000-000000000000", "00000000-0000-1000-E000-000000000000",
                             "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFE", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
                             "0A000000-0000-4000-8000-000000000000", "A0000000-0000-4000-8000-000000000000"})
        ids.append(*Uuid::parse(QString::fromLatin1(text)));
    // This copy becomes item 208 and must stay behind item 0 in both directions.
    ids.append(ids.first());

    QList<std::shared_ptr<Item>> items;
    for (int i = 0; i < ids.size(); ++i)
        items.append(std::make_shared<Item>(Item{ids[i], i}));
    for (const bool descending : {false, true}) {
        QList<std::shared_ptr<Item>> expected = items;
        // Descending swaps the operands instead of reversing the result. Reversing would also turn
        // round the two items with equal ids.
        std::stable_sort(expected.begin(), expected.end(), [descending](const auto& a, const auto& b) {
            const QString x = Uuid::text(a->id());
            const QString y = Uuid::text(b->id());
            return descending ? y < x : x < y;
        });
        // The lists hold shared pointers, which compare by address, so swapping two items with the
        // same id is noticed.
        EXPECT_EQ(IdTextOrder::sorted(items, descending), expected) << descending;
    }
}

}  // namespace
}  // namespace pellora
