/*
 * Feeds page bodies to SharePageHeadReader in chunks and checks how many bytes it keeps before it
 * stops. The reader looks for markers at fixed byte positions, so where it stops depends on the
 * body and not on how the chunks fall. append() returns false once no more data is wanted, and the
 * caller then stops delivering.
 */
#include "PelloraShareCore/ShareSupport/SharePageHeadReader.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Each marker overwrites as many bytes as it has, so the body keeps its size as long as the marker
// ends within it.
QByteArray bodyWith(qsizetype size, std::initializer_list<std::pair<qsizetype, QByteArray>> markers)
{
    QByteArray body(size, 'a');
    for (const auto& [at, marker] : markers)
        body.replace(at, marker.size(), marker);
    return body;
}

// What the reader keeps of `body` delivered in chunks of `chunk` bytes.
qsizetype kept(const QByteArray& body, qsizetype chunk)
{
    SharePageHeadReader reader;
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        if (!reader.append(QByteArrayView(body).sliced(at, std::min(chunk, body.size() - at))))
            break;
    }
    return reader.bytes().size();
}

TEST(SharePageHeadReaderTest, StopsWhereAByteAtATimeReaderWould)
{
    const qsizetype MiB = 1024 * 1024;
    struct Case {
        const char* name;
        QByteArray body;
        qsizetype expected;
    };
    // A "</head" at 8,189 ends past 8,192, so it is first seen whole at 16,384. The three og
    // markers stop the reader at 16,384 or 32,768: with the last one ending at 20,008, it does not
    // stop at 24,576. Mixed-case tags match nothing, so those bodies run to the 1 MiB cap.
    const Case cases[] = {
        {"head end early", bodyWith(50'000, {{100, "</head"}}), 8'192},
        {"short body", bodyWith(5'000, {{100, "</head"}}), 5'000},
        {"head end across the first scan", bodyWith(20'000, {{8'189, "</head"}}), 16'384},
        {"across the first scan, body ends first", bodyWith(12'000, {{8'189, "</head"}}), 12'000},
        {"upper-case body", bodyWith(40'000, {{30'000, "<BODY"}}), 32'768},
        {"primary markers early", bodyWith(200'000, {{10, "og:title"}, {40, "og:description"}, {90, "og:image"}}),
         16'384},
        {"primary markers across scans",
         bodyWith(200'000, {{10, "og:title"}, {8'190, "og:description"}, {20'000, "og:image"}}), 32'768},
        {"mixed-case markers only", bodyWith(3 * MiB, {{50, "</Head"}, {90, "<Body"}}), MiB},
        {"no markers", QByteArray(3 * MiB, 'a'), MiB},
        {"exactly the cap", QByteArray(MiB, 'a'), MiB},
    };
    for (const Case& c : cases) {
        // Chunks of 65,536 bytes make the reader cut inside a chunk, and chunks of 7 split the
        // markers. The large bodies skip size 7, which would need about 150,000 appends to reach 1
        // MiB.
        for (qsizetype chunk : {qsizetype(1'000), qsizetype(8'192), qsizetype(65'536), qsizetype(7)}) {
            if (chunk == 7 && c.body.size() > 100'000)
                continue;
            EXPECT_EQ(kept(c.body, chunk), c.expected) << c.name << ", chunks of " << chunk;
        }
    }
}

TEST(SharePageHeadReaderTest, AMarkerSplitBetweenChunksIsFound)
{
    const QByteArray body = bodyWith(30'000, {{4'000, "</head"}});
    SharePageHeadReader reader;
    // The first chunk ends after "</h". It stays below the first scan at 8,192 bytes, so the
    // reader still asks for more.
    EXPECT_TRUE(reader.append(QByteArrayView(body).first(4'003)));
    EXPECT_FALSE(reader.append(QByteArrayView(body).sliced(4'003)));
    EXPECT_TRUE(reader.isDone());
    EXPECT_EQ(reader.bytes(), body.left(8'192));
}

}  // namespace
}  // namespace pellora
