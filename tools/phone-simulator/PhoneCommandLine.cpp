/*
 * Splits a command line into the options before the command, the command word, and the options and
 * plain words after it. parse knows the leading options by name, but stores whatever names follow
 * the command; expect is what checks those against the list a command allows. The lookups search
 * the stored name and value pairs, with required built on value and value on values. Failures go
 * through refuse, which throws a usage error.
 */
#include "tools/phone-simulator/PhoneCommandLine.h"

#include "tools/phone-simulator/PhoneSimulatorError.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pellora {

namespace {

[[noreturn]] void refuse(const QString& reason)
{
    throw PhoneSimulatorError(PhoneSimulatorError::Case::usage, reason);
}

// Tells parse whether an option stands alone. An option without a value has to be listed in flags,
// or parse would take the next word as its value.
bool isFlag(const QString& name)
{
    return std::any_of(std::begin(PhoneCommandLine::flags), std::end(PhoneCommandLine::flags),
                       [&](const char* flag) { return name == QLatin1String(flag); });
}

}  // namespace

const char* const PhoneCommandLine::helpText
    = "usage: pellora-phone [--root DIR] [--container ID] --state DIR [--time-offset S] CMD [options]\n"
      "A phone on the cloud stand-in, for tests and manual runs against a companion.\n"
      "\n"
      "Options before the command:\n"
      "  --root DIR         the cloud stand-in's folder (default: the companion's)\n"
      "  --container ID     the cloud container\n"
      "  --state DIR        this phone's own folder (required)\n"
      "  --time-offset S    seconds added to the phone's clock\n"
      "  --help             this text\n"
      "\n"
      "Commands:\n"
      "  init --name N [--language L] [--categories FILE]\n"
      "  publish-context\n"
      "  pair (--qr TEXT | --code CODE)\n"
      "  sync\n"
      "  submit --bookmark B --url U --title T --text-file F [--profile P] [--language L]\n"
      "  cancel --bookmark B\n"
      "  set-automatic on|off\n"
      "  set-language L\n"
      "  disconnect\n"
      "  share --bookmark B --url U [--title T] [--capture FILE]\n"
      "  show [--bookmark B]\n"
      "  wait --bookmark B --state S [--timeout SECONDS]\n"
      "  inject (--companion KEY | --intake NAME) ([--payload FILE] [--field K=TYPE:V]... | --delete)\n"
      "\n"
      "Prints one JSON object per line; errors go to stderr as \"Type.case\". Exit codes: 0 done,\n"
      "2 usage, 3 refused or not written, 4 transport or storage failure, 5 timed out.\n";

PhoneCommandLine PhoneCommandLine::parse(const QStringList& arguments)
{
    PhoneCommandLine line;
    qsizetype at = 0;
    // A single dash is enough to mark an option here, so the first word without one is the
    // command.
    while (at < arguments.size() && arguments[at].startsWith(QLatin1Char('-'))) {
        const QString option = arguments[at];
        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            line.wantsHelp_ = true;
            return line;
        }
        // Checked before the name, so an unknown option at the very end is reported as needing a
        // value.
        if (at + 1 >= arguments.size())
            refuse(option + QStringLiteral(" needs a value"));
        const QString value = arguments[at + 1];
        at += 2;
        if (option == QLatin1String("--root")) {
            line.options_.rootDirectory = value;
        } else if (option == QLatin1String("--container")) {
            line.options_.containerIdentifier = value;
        } else if (option == QLatin1String("--state")) {
            line.options_.stateDirectory = value;
        } else if (option == QLatin1String("--time-offset")) {
            bool ok = false;
            line.options_.timeOffset = value.toDouble(&ok);
            if (!ok || !std::isfinite(line.options_.timeOffset))
                refuse(QStringLiteral("--time-offset takes a number of seconds"));
        } else {
            refuse(QStringLiteral("unknown option ") + option);
        }
    }
    // Comes after the loop so that --help can return without a state folder. An empty value counts
    // as missing.
    if (line.options_.stateDirectory.isEmpty())
        refuse(QStringLiteral("--state DIR is required"));
    if (at >= arguments.size())
        refuse(QStringLiteral("no command"));
    line.command_ = arguments[at++];
    while (at < arguments.size()) {
        const QString word = arguments[at++];
        // Only two dashes mark an option after the command: "-5" is kept as a plain word.
        if (!word.startsWith(QLatin1String("--"))) {
            line.positional_.append(word);
        } else if (isFlag(word)) {
            line.arguments_.emplace_back(word, QString());
        } else {
            if (at >= arguments.size())
                refuse(word + QStringLiteral(" needs a value"));
            // The next word is taken whatever it looks like: "--title --delete" gives --title the
            // value "--delete" and sets no flag.
            line.arguments_.emplace_back(word, arguments[at++]);
        }
    }
    return line;
}

// A repeated option is refused here, while for the options before the command the last one given
// wins.
std::optional<QString> PhoneCommandLine::value(const QString& name) const
{
    const QStringList given = values(name);
    if (given.size() > 1)
        refuse(name + QStringLiteral(" is given more than once"));
    if (given.isEmpty())
        return std::nullopt;
    return given.first();
}

QString PhoneCommandLine::required(const QString& name) const
{
    const std::optional<QString> given = value(name);
    if (!given)
        refuse(command_ + QStringLiteral(" needs ") + name);
    return *given;
}

QStringList PhoneCommandLine::values(const QString& name) const
{
    QStringList given;
    for (const auto& [option, value] : arguments_) {
        if (option == name)
            given.append(value);
    }
    return given;
}

// Compares names only, so it is also true for an option that was given with a value.
bool PhoneCommandLine::flag(const QString& name) const
{
    return std::any_of(arguments_.begin(), arguments_.end(), [&](const auto& entry) { return entry.first == name; });
}

// The number of plain words must match exactly: with positional at 1, none is refused just as two
// are.
void PhoneCommandLine::expect(const QStringList& allowed, qsizetype positional) const
{
    for (const auto& entry : arguments_) {
        if (!allowed.contains(entry.first))
            refuse(command_ + QStringLiteral(" takes no ") + entry.first);
    }
    if (positional_.size() != positional)
        refuse(command_ + QStringLiteral(" takes %1 plain argument(s)").arg(positional));
}

}  // namespace pellora
