/*
 * Checks lengths, variation and range of the random source, and that a forked child does not
 * repeat its parent's bytes. The checks on variation are statistical, with sizes chosen so that a
 * failure by pure chance is negligible.
 */
#include "platform/foundation/SecureRandom.h"

#include <gtest/gtest.h>

#include <QSet>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellora;

TEST(SecureRandomTest, BytesHaveTheAskedLengthAndDiffer)
{
    for (qsizetype count : {0, 1, 3, 4, 5, 32, 1001})
        EXPECT_EQ(SecureRandom::bytes(count).size(), count);
    EXPECT_NE(SecureRandom::bytes(32), SecureRandom::bytes(32));
    EXPECT_NE(SecureRandom::uint64(), SecureRandom::uint64());
    // Short draws share blocks read at once: none repeats another, across many blocks.
    QSet<QByteArray> drawn;
    // Alternating 7 and 16 bytes takes 200 * 23 = 4600 bytes in all, with draws starting at
    // shifting offsets.
    for (int i = 0; i < 400; ++i)
        drawn.insert(SecureRandom::bytes(i % 2 ? 16 : 7));
    EXPECT_EQ(drawn.size(), 400);
}

TEST(SecureRandomTest, AForkedChildDrawsOtherBytesThanItsParent)
{
    SecureRandom::bytes(16);  // this thread's block now holds bytes not yet drawn
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const QByteArray drawn = SecureRandom::bytes(32);
        const bool written = write(fds[1], drawn.constData(), size_t(drawn.size())) == drawn.size();
        // _exit skips the exit handlers and the stdio buffers the child inherited, so the test
        // program's own shutdown does not run twice.
        _exit(written ? 0 : 1);
    }
    // With this end closed, read returns 0 once the child has gone, so a child that dies early
    // ends the loop below instead of hanging it.
    close(fds[1]);
    const QByteArray mine = SecureRandom::bytes(32);
    QByteArray theirs(32, '\0');
    qsizetype got = 0;
    while (got < theirs.size()) {
        // A pipe may deliver fewer bytes than asked, so each read continues at the offset reached.
        const ssize_t n = read(fds[0], theirs.data() + got, size_t(theirs.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, theirs.size());
    EXPECT_NE(mine, theirs);
}

TEST(SecureRandomTest, UniformStaysInRangeAndReachesEveryValue)
{
    EXPECT_EQ(SecureRandom::uniform(1), 0u);
    std::set<quint32> seen;
    for (int i = 0; i < 2000; ++i) {
        const quint32 value = SecureRandom::uniform(31);
        ASSERT_LT(value, 31u);
        seen.insert(value);
    }
    EXPECT_EQ(seen.size(), 31u);
    // The bound is one above 2^31, so nearly half of all 32-bit values lie outside it and an
    // unreduced draw would soon fail.
    for (int i = 0; i < 100; ++i)
        ASSERT_LT(SecureRandom::uniform(0x80000001u), 0x80000001u);
}
