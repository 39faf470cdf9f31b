/*
 * Exercises the companion's command line in stages: switches are parsed into a command, status
 * JSON becomes text or a pairing verdict, and a command is run against an answer supplied by the
 * test. Two small helpers build the status objects, so a case spells out just the phones and the
 * pairing code it varies. Where a test walks a table, the case is printed on failure. A further
 * test compares the pairing code drawn as terminal text with the image of the same payload, module
 * by module.
 */
#include "PelloraMac/CompanionCommandLine.h"

#include "PelloraMac/UI/CompanionQRImage.h"

#include <QJsonArray>
#include <QTextStream>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using CompanionCommandLine::Command;
using CompanionCommandLine::PairingOutcome;

TEST(CompanionCommandLineTest, ParsesTheCommandSwitchesAndRefusesWhatDoesNotFit)
{
    // The defaults describe a line with neither command nor error, which is what empty arguments
    // and a lone -uiTesting must give. A row names only what differs from that.
    struct Case {
        QStringList arguments{};
        std::optional<Command> command = std::nullopt;
        bool error = false;
    };
    // The order of switches does not matter, as --json before --status shows. Refused are two
    // commands at once, --wait with --status or on its own, --json with --pairing-code, and
    // -uiTesting beside a command.
    const Case cases[] = {
        {.arguments = {}},
        {.arguments = {QStringLiteral("-uiTesting")}},
        {.arguments = {QStringLiteral("--pairing-code")}, .command = Command{.kind = Command::Kind::pairingCode}},
        {.arguments = {QStringLiteral("--pairing-code"), QStringLiteral("--wait")},
         .command = Command{.kind = Command::Kind::pairingCode, .wait = true}},
        {.arguments = {QStringLiteral("--json"), QStringLiteral("--status")},
         .command = Command{.kind = Command::Kind::status, .json = true}},
        {.arguments = {QStringLiteral("--pause")}, .command = Command{.kind = Command::Kind::pause}},
        {.arguments = {QStringLiteral("--resume")}, .command = Command{.kind = Command::Kind::resume}},
        {.arguments = {QStringLiteral("--pause"), QStringLiteral("--resume")}, .error = true},
        {.arguments = {QStringLiteral("--status"), QStringLiteral("--wait")}, .error = true},
        {.arguments = {QStringLiteral("--pairing-code"), QStringLiteral("--json")}, .error = true},
        {.arguments = {QStringLiteral("--wait")}, .error = true},
        {.arguments = {QStringLiteral("--status"), QStringLiteral("-uiTesting")}, .error = true},
    };
    for (const Case& c : cases) {
        // The program name goes first because parse takes the whole argument list, as the process
        // receives it.
        const CompanionCommandLine::Parsed parsed
            = CompanionCommandLine::parse(QStringList{QStringLiteral("pellora-companion")} + c.arguments);
        EXPECT_EQ(parsed.command, c.command) << c.arguments.join(u' ').toStdString();
        // Only the presence of an error text is compared, not its wording. Error rows leave the
        // command empty, so a refused line must not yield a half-parsed command either.
        EXPECT_EQ(!parsed.error.isEmpty(), c.error) << c.arguments.join(u' ').toStdString();
    }
}

// The pairing is a plain JSON value so that a caller can pass a code object or Null for no code.
QJsonObject statusWith(QJsonArray phones, QJsonValue pairing)
{
    return {{QStringLiteral("phones"), phones}, {QStringLiteral("pairing"), pairing}};
}

// The probe's figure is shown when the companion sent one; older answers lack it.
TEST(CompanionCommandLineTest, StatusTextShowsTheLongestMainThreadStallWhenGiven)
{
    const QJsonObject without = statusWith({}, QJsonValue::Null);
    EXPECT_FALSE(CompanionCommandLine::statusText(without).contains(QStringLiteral("Main thread")));
    QJsonObject with = without;
    // A fractional figure shows that the text keeps the decimal and does not round to whole
    // milliseconds.
    with.insert(QStringLiteral("mainThread"), QJsonObject{{QStringLiteral("longestStallMs"), 12.5}});
    EXPECT_TRUE(CompanionCommandLine::statusText(with).contains(QStringLiteral("Main thread: longest stall 12.5 ms\n")))
        << CompanionCommandLine::statusText(with).toStdString();
}

// The approval is an identifier string, or Null for a phone that has approved nothing here.
QJsonObject phone(const char* name, bool selects, QJsonValue approval)
{
    return {{QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("selectsThisMac"), selects},
            {QStringLiteral("approval"), approval}};
}

TEST(CompanionCommandLineTest, APairingEndsWhenANewApprovalSelectsThisMacOrTheCodeIsGone)
{
    const QString nonce = QStringLiteral("N1");
    // The code expires at 00:05, so the clock `during` (00:01) lies before that and `after`
    // (00:06) lies past it.
    const QJsonObject code{{QStringLiteral("nonce"), nonce},
                           {QStringLiteral("valid"), true},
                           {QStringLiteral("expiresAt"), QStringLiteral("2030-01-01T00:05:00.000Z")}};
    QJsonObject expiredCode = code;
    expiredCode[QStringLiteral("valid")] = false;
    QJsonObject otherCode = code;
    otherCode[QStringLiteral("nonce")] = QStringLiteral("N2");
    // The baseline already holds a phone that selects this Mac with approval A1. An outcome that
    // looked only for a selecting phone would report the unchanged row as paired; it has to be an
    // approval the first status did not have.
    const QJsonObject first = statusWith({phone("Old", true, QStringLiteral("A1"))}, code);
    const QDateTime during = QDateTime::fromString(QStringLiteral("2030-01-01T00:01:00Z"), Qt::ISODate);
    const QDateTime after = QDateTime::fromString(QStringLiteral("2030-01-01T00:06:00Z"), Qt::ISODate);
    struct Case {
        const char* name = "";
        QJsonObject now{};
        QDateTime clock{};
        PairingOutcome outcome = PairingOutcome::waiting;
        QString phone{};
    };
    // A new approval wins even when the code is already gone. The two dropped rows carry the same
    // status and differ only in the clock: 00:01 keeps waiting, 00:06 expires. That status has no
    // expiry of its own, so the deadline has to come from the first one.
    const Case cases[] = {
        {.name = "unchanged", .now = first, .clock = during, .outcome = PairingOutcome::waiting},
        {.name = "new approval",
         .now = statusWith({phone("Old", true, QStringLiteral("A1")), phone("New", true, QStringLiteral("A2"))}, code),
         .clock = during,
         .outcome = PairingOutcome::paired,
         .phone = QStringLiteral("New")},
        {.name = "new approval, code dropped",
         .now = statusWith({phone("New", true, QStringLiteral("A2"))}, QJsonValue::Null),
         .clock = during,
         .outcome = PairingOutcome::paired,
         .phone = QStringLiteral("New")},
        {.name = "another Mac",
         .now = statusWith({phone("New", false, QJsonValue::Null)}, code),
         .clock = during,
         .outcome = PairingOutcome::waiting},
        {.name = "expired", .now = statusWith({}, expiredCode), .clock = during, .outcome = PairingOutcome::expired},
        {.name = "replaced", .now = statusWith({}, otherCode), .clock = during, .outcome = PairingOutcome::expired},
        {.name = "dropped, in time",
         .now = statusWith({}, QJsonValue::Null),
         .clock = during,
         .outcome = PairingOutcome::waiting},
        {.name = "dropped, past expiry",
         .now = statusWith({}, QJsonValue::Null),
         .clock = after,
         .outcome = PairingOutcome::expired},
    };
    for (const Case& c : cases) {
        // A fresh string for each row, so a name written by an earlier case cannot pass for this
        // one. Rows that are not paired expect it to stay empty.
        QString name;
        EXPECT_EQ(CompanionCommandLine::pairingOutcome(first, c.now, nonce, c.clock, &name), c.outcome) << c.name;
        EXPECT_EQ(name, c.phone) << c.name;
    }
}

TEST(CompanionCommandLineTest, TheTerminalCodeDrawsEveryModuleOfTheImage)
{
    const CompanionPairingQR payload{QUuid::createUuid(), QStringLiteral("Desk"), QUuid::createUuid()};
    const std::optional<QImage> modules = CompanionQRImage::modules(payload);
    const std::optional<QString> text = CompanionQRImage::terminalText(payload, false);
    ASSERT_TRUE(modules && text);
    const QStringList lines = text->split(u'\n', Qt::SkipEmptyParts);
    // One text line carries two rows of modules, rounded up for an odd height: 21 rows need 11
    // lines. This is an assertion that stops the test, because the loops below index into the
    // lines.
    ASSERT_EQ(lines.size(), (modules->height() + 1) / 2);
    for (int y = 0; y < modules->height(); ++y) {
        for (int x = 0; x < modules->width(); ++x) {
            const QChar drawn = lines[y / 2][x];
            const bool dark = y % 2 == 0 ? (drawn == QChar(0x2588) || drawn == QChar(0x2580))
                                         : (drawn == QChar(0x2588) || drawn == QChar(0x2584));
            EXPECT_EQ(dark, modules->pixelColor(x, y).lightness() < 128) << x << "," << y;
        }
    }
    // The escape sequence sets black on white, so the code keeps its contrast whatever colours the
    // terminal uses.
    EXPECT_TRUE(CompanionQRImage::terminalText(payload, true)->startsWith(QStringLiteral("\x1b[30;47m")));
}

TEST(CompanionCommandLineTest, NoAnswerAndARefusalExitWithThreeAndSayWhy)
{
    struct Case {
        const char* name = "";
        std::optional<QJsonObject> answer = std::nullopt;
        const char* said = "";
    };
    // An empty answer stands for no companion replying, while a refusal is a reply whose ok is
    // false. The refusal must be shown as its message followed by the error code in parentheses.
    const Case cases[] = {
        {.name = "nobody", .answer = std::nullopt, .said = "no companion is running"},
        {.name = "refused",
         .answer = QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"), QStringLiteral("cannotPair")},
                               {QStringLiteral("message"), QStringLiteral("No pairing code now: not ready.")}},
         .said = "No pairing code now: not ready. (cannotPair)"},
    };
    for (const Case& c : cases) {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // The request and the timeout are ignored and the prepared answer is returned at once, so
        // run needs no running companion. Output lands in strings the test can search.
        const CompanionCommandLine::Io io{
            outStream, errStream, [&](const QJsonObject&, std::chrono::milliseconds) { return c.answer; }, [] {}};
        EXPECT_EQ(CompanionCommandLine::run(Command{.kind = Command::Kind::pairingCode}, io),
                  CompanionCommandLine::exitUnavailable)
            << c.name;
        errStream.flush();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.said))) << c.name << ": " << err.toStdString();
    }
}

}  // namespace
}  // namespace pellora
