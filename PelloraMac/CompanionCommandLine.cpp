/*
 * Turns the program's arguments into one command and carries it out by asking the running
 * companion. parse first decides whether this is a client launch at all; run then sends the
 * command through Io::ask and prints from the JSON that comes back. With --wait it keeps asking
 * for the status, and pairingOutcome compares each one with the status that came with the code.
 * Output, requests and pauses go through Io, so the logic here opens no connection itself.
 */
#include "PelloraMac/CompanionCommandLine.h"

#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"
#include "PelloraMac/UI/CompanionQRImage.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <set>

namespace pellora::CompanionCommandLine {

namespace {

// Applies to each request on its own, so a run with --wait can last longer; ask receives it as
// 60000 ms.
constexpr std::chrono::seconds commandTimeout{60};

const QString program = QStringLiteral("pellora-companion: ");

// Gives an empty string when the key is absent or holds another type, so callers see both cases
// alike.
QString str(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// Gives an empty object when the key is absent or holds no object, which lets lookups be nested
// without checks.
QJsonObject obj(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toObject();
}

// The approvals under which phones select this Mac.
std::set<QString> approvals(const QJsonObject& status)
{
    std::set<QString> found;
    for (const QJsonValue& phone : status.value(QStringLiteral("phones")).toArray()) {
        const QJsonObject entry = phone.toObject();
        // str would turn a missing approval into an empty string; isString keeps such a phone out
        // of the set.
        if (entry.value(QStringLiteral("selectsThisMac")).toBool()
            && entry.value(QStringLiteral("approval")).isString())
            found.insert(str(entry, "approval"));
    }
    return found;
}

QString localTime(const QString& iso)
{
    // Text that does not parse as a date is returned unchanged, so the user still sees what was
    // sent.
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : iso;
}

// The answer, or the exit code after telling the user why there is none.
std::optional<QJsonObject> request(const Io& io, const QString& command, int& exitCode)
{
    const std::optional<QJsonObject> answer = io.ask({{QStringLiteral("command"), command}}, commandTimeout);
    if (!answer) {
        io.err << program << "no companion is running for this user (nothing answered); start pellora-companion "
               << "first\n";
        exitCode = exitUnavailable;
        return std::nullopt;
    }
    // An answer without "ok" counts as a refusal too. With no message and the error "busy", the
    // line ends in "the companion refused: busy (busy)".
    if (!answer->value(QStringLiteral("ok")).toBool()) {
        const QString message = str(*answer, "message");
        io.err << program << "the companion refused: " << (message.isEmpty() ? str(*answer, "error") : message) << " ("
               << str(*answer, "error") << ")\n";
        exitCode = exitUnavailable;
        return std::nullopt;
    }
    return answer;
}

}  // namespace

Parsed parse(const QStringList& arguments)
{
    const std::map<QString, Command::Kind> commands{{QStringLiteral("--pairing-code"), Command::Kind::pairingCode},
                                                    {QStringLiteral("--status"), Command::Kind::status},
                                                    {QStringLiteral("--pause"), Command::Kind::pause},
                                                    {QStringLiteral("--resume"), Command::Kind::resume}};
    const QString wait = QStringLiteral("--wait");
    const QString json = QStringLiteral("--json");
    const QStringList given = arguments.mid(1);
    // Settled before any argument is judged: "--foo" alone is left to the app, while "--foo
    // --status" is an error because a command is present.
    const bool any = std::any_of(given.begin(), given.end(), [&](const QString& argument) {
        return commands.contains(argument) || argument == wait || argument == json;
    });
    if (!any)
        return {};
    Command command;
    // Needed beside command.kind, whose default is status: without it a bare --json would pass as
    // a status command.
    bool named = false;
    for (const QString& argument : given) {
        if (const auto found = commands.find(argument); found != commands.end()) {
            if (named)
                return {std::nullopt, QStringLiteral("give one command at a time (") + argument + u')'};
            command.kind = found->second;
            named = true;
        } else if (argument == wait) {
            command.wait = true;
        } else if (argument == json) {
            command.json = true;
        } else {
            return {std::nullopt,
                    QStringLiteral("unknown argument \"") + argument + QStringLiteral("\" with a command")};
        }
    }
    if (!named)
        return {std::nullopt, QStringLiteral("--wait and --json need a command (--pairing-code, --status)")};
    // Checked after the loop, so the order of the switches does not matter: "--wait
    // --pairing-code" is accepted.
    if (command.wait && command.kind != Command::Kind::pairingCode)
        return {std::nullopt, QStringLiteral("--wait goes only with --pairing-code")};
    if (command.json && command.kind != Command::Kind::status)
        return {std::nullopt, QStringLiteral("--json goes only with --status")};
    return {command, {}};
}

PairingOutcome pairingOutcome(const QJsonObject& first, const QJsonObject& now, const QString& nonce,
                              const QDateTime& clock, QString* phoneName)
{
    const std::set<QString> before = approvals(first);
    // Phones are looked at before the code, so a new pairing counts even when the same status
    // shows the code gone or expired.
    for (const QJsonValue& phone : now.value(QStringLiteral("phones")).toArray()) {
        const QJsonObject entry = phone.toObject();
        if (entry.value(QStringLiteral("selectsThisMac")).toBool() && entry.value(QStringLiteral("approval")).isString()
            && !before.contains(str(entry, "approval"))) {
            if (phoneName)
                *phoneName = str(entry, "name");
            return PairingOutcome::paired;
        }
    }
    const QJsonObject pairing = obj(now, "pairing");
    if (pairing.isEmpty()) {
        // The session drops a code it no longer offers; it lasts until its own expiry at most.
        const QDateTime expiry = QDateTime::fromString(str(obj(first, "pairing"), "expiresAt"), Qt::ISODateWithMs);
        // An unreadable expiry counts as expired, as there would be no moment at which to stop
        // waiting. With an expiry of 12:00:00, a clock at 11:59:59 still waits and one at 12:00:00
        // ends it.
        return !expiry.isValid() || clock >= expiry ? PairingOutcome::expired : PairingOutcome::waiting;
    }
    // Another nonce means the code shown to the user has been replaced, even if the new one is
    // valid. A missing "valid" reads as false and so as expired.
    if (str(pairing, "nonce") != nonce || !pairing.value(QStringLiteral("valid")).toBool())
        return PairingOutcome::expired;
    return PairingOutcome::waiting;
}

QString statusText(const QJsonObject& status)
{
    QString text;
    QTextStream out(&text);
    const QJsonObject account = obj(status, "account");
    out << "Account: " << str(account, "connection");
    if (!str(account, "messageKey").isEmpty())
        out << " (" << str(account, "messageKey") << ')';
    out << '\n';
    const QJsonArray phones = status.value(QStringLiteral("phones")).toArray();
    if (phones.isEmpty())
        out << "Phones: none\n";
    for (const QJsonValue& value : phones) {
        const QJsonObject phone = value.toObject();
        const QString name = str(phone, "name");
        const int open = phone.value(QStringLiteral("openRequests")).toInt();
        out << "Phone: " << (name.isEmpty() ? QStringLiteral("(unnamed)") : name) << " [" << str(phone, "id")
            << "]: " << str(phone, "connection")
            << (phone.value(QStringLiteral("selectsThisMac")).toBool() ? ", works with this computer"
                                                                       : ", works with another computer")
            << ", " << open << (open == 1 ? " open request" : " open requests") << '\n';
    }
    // Ready is tested before busy, so a model that reports both is shown as ready.
    const QJsonObject model = obj(status, "model");
    out << "Model: " << (str(model, "id").isEmpty() ? QStringLiteral("(none chosen)") : str(model, "id")) << ": "
        << (model.value(QStringLiteral("ready")).toBool()      ? "ready"
                : model.value(QStringLiteral("busy")).toBool() ? "preparing"
                                                               : "not ready")
        << " (" << str(model, "stateKey") << ")\n";
    const QJsonObject worker = obj(status, "worker");
    out << "Worker: " << str(worker, "state");
    if (worker.value(QStringLiteral("runningRequest")).isString())
        out << ", running request " << str(worker, "runningRequest");
    out << '\n';
    const QJsonObject jobs = obj(status, "jobs");
    out << "Jobs: " << jobs.value(QStringLiteral("fetching")).toInt() << " fetching, "
        << jobs.value(QStringLiteral("queued")).toInt() << " queued, " << jobs.value(QStringLiteral("running")).toInt()
        << " running, " << jobs.value(QStringLiteral("completed")).toInt() << " completed lately, "
        << jobs.value(QStringLiteral("attention")).toInt() << " need attention\n";
    // Left out when the status has no such object, unlike the account, phones, model, worker and
    // jobs parts, which are always written.
    if (const QJsonObject mainThread = obj(status, "mainThread"); !mainThread.isEmpty())
        out << "Main thread: longest stall " << mainThread.value(QStringLiteral("longestStallMs")).toDouble()
            << " ms\n";
    const QJsonObject pairing = obj(status, "pairing");
    // An expired code still gets its line for as long as the status carries it; only the wording
    // before the time changes.
    if (!pairing.isEmpty())
        out << "Pairing code: " << str(pairing, "code")
            << (pairing.value(QStringLiteral("valid")).toBool() ? QStringLiteral(", valid until ")
                                                                : QStringLiteral(", expired at "))
            << localTime(str(pairing, "expiresAt")) << '\n';
    out.flush();
    return text;
}

int run(const Command& command, const Io& io)
{
    int exitCode = exitDone;
    // Status, pause and resume need one request and one answer and return from inside the switch;
    // the pairing code breaks out and goes on below.
    switch (command.kind) {
    case Command::Kind::status:
    case Command::Kind::pause:
    case Command::Kind::resume: {
        const QString name = command.kind == Command::Kind::status ? QStringLiteral("status")
            : command.kind == Command::Kind::pause                 ? QStringLiteral("pause")
                                                                   : QStringLiteral("resume");
        const std::optional<QJsonObject> answer = request(io, name, exitCode);
        if (!answer)
            return exitCode;
        const QJsonObject status = obj(*answer, "status");
        // Prints the status object alone, without the answer around it, on one compact line; a
        // missing status comes out as {}.
        if (command.json)
            io.out << QJsonDocument(status).toJson(QJsonDocument::Compact) << '\n';
        else if (command.kind == Command::Kind::status)
            io.out << statusText(status);
        else
            io.out << "Worker: " << str(obj(status, "worker"), "state") << '\n';
        io.out.flush();
        return exitDone;
    }
    case Command::Kind::pairingCode: break;
    }

    const std::optional<QJsonObject> answer = request(io, QStringLiteral("pairingCode"), exitCode);
    if (!answer)
        return exitCode;
    const QJsonObject pairing = obj(*answer, "pairing");
    // Kept as the baseline for --wait, so that phones already approved in it are not mistaken for
    // the new one.
    const QJsonObject first = obj(*answer, "status");
    io.out << "Pairing code: " << str(pairing, "code") << '\n';
    io.out << "Valid until: " << localTime(str(pairing, "expiresAt")) << '\n';
    io.out << "On the phone, scan this code or type the pairing code:\n";
    // The code is already printed as text, so a payload that throws here costs only the picture.
    // When terminalText gives nothing, nothing is printed in its place.
    try {
        const CompanionPairingQR payload = CompanionPairingQR::fromPayloadString(str(pairing, "payload"));
        if (const std::optional<QString> drawn = CompanionQRImage::terminalText(payload, io.colours))
            io.out << *drawn;
    } catch (...) {
        io.out << "(the QR code cannot be drawn; type the code instead)\n";
    }
    // The stream may hold text back, and the user needs to see the code before the wait starts,
    // not after it.
    io.out.flush();
    if (!command.wait)
        return exitDone;

    io.out << "Waiting for a phone to pair…\n";
    io.out.flush();
    const QString nonce = str(pairing, "nonce");
    // Ends by a pairing, an expiry or a failed request. Each round pauses first, since the status
    // that came with the code is still fresh.
    for (;;) {
        io.pause();
        const std::optional<QJsonObject> now = request(io, QStringLiteral("status"), exitCode);
        // A single failed request ends the wait with exitUnavailable; request has already told the
        // user why.
        if (!now)
            return exitCode;
        QString phone;
        // The phone's name is filled in only for a pairing, and may be empty even then, which the
        // message below allows for.
        switch (pairingOutcome(first, obj(*now, "status"), nonce, QDateTime::currentDateTimeUtc(), &phone)) {
        case PairingOutcome::paired:
            io.out << "Paired with " << (phone.isEmpty() ? QStringLiteral("a phone") : phone) << ".\n";
            io.out.flush();
            return exitDone;
        case PairingOutcome::expired:
            io.out << "The pairing code expired before a phone paired; ask for a new one.\n";
            io.out.flush();
            return exitExpired;
        case PairingOutcome::waiting: break;
        }
    }
}

}  // namespace pellora::CompanionCommandLine
