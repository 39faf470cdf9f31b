#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

class QTextStream;

namespace pellora {

// `pellora-companion` as a client of the running companion: the switches --pairing-code [--wait],
// --status [--json], --pause and --resume, each sent as one request over the single-instance
// socket (CompanionRemoteCommands answers them). Exit codes: 0 done, 1 the pairing code expired
// before a phone paired (--wait), 2 bad arguments, 3 no companion answered or it refused.
namespace CompanionCommandLine {

constexpr int exitDone = 0;
constexpr int exitExpired = 1;
constexpr int exitUsage = 2;
constexpr int exitUnavailable = 3;

struct Command {
    enum class Kind { pairingCode, status, pause, resume };
    Kind kind = Kind::status;
    bool wait = false;  // --pairing-code only
    bool json = false;  // --status only

    friend bool operator==(const Command&, const Command&) = default;
};

struct Parsed {
    std::optional<Command> command;  // absent, with no error: an ordinary launch
    QString error;                   // non-empty: bad arguments, said for the user

    friend bool operator==(const Parsed&, const Parsed&) = default;
};

// `arguments` as the process got them, program first. Without any of the command switches (and
// without --wait or --json) the launch is an ordinary one and the other arguments are the app's.
// With one, it must be the only command, --wait goes only with --pairing-code, --json only with
// --status, and no other argument may follow.
Parsed parse(const QStringList& arguments);

enum class PairingOutcome { waiting, paired, expired };
// Where a pairing started at `first` (the status the pairing code came with) stands in `now`:
// paired when a phone selects this Mac under an approval it did not have at `first`; expired when
// the published code is another than the one with `nonce` or no longer valid, or when none is
// published and `clock` has passed the expiry of the first; else waiting.
PairingOutcome pairingOutcome(const QJsonObject& first, const QJsonObject& now, const QString& nonce,
                              const QDateTime& clock, QString* phoneName = nullptr);

// The status one line each: account, phones, model, worker, jobs, main-thread stall, pairing code.
QString statusText(const QJsonObject& status);

struct Io {
    QTextStream& out;
    QTextStream& err;
    // Sends a request to the running companion; absent when nobody answered in time.
    std::function<std::optional<QJsonObject>(const QJsonObject& request, std::chrono::milliseconds timeout)> ask;
    // Waits between two looks at the pairing (--wait).
    std::function<void()> pause;
    // Whether to colour the terminal QR code.
    bool colours = false;
};

// Runs `command`; returns the exit code.
int run(const Command& command, const Io& io);

}  // namespace CompanionCommandLine

}  // namespace pellora
