#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace pellora {

// The phone's options before the command: where the cloud stand-in and the phone's files are.
struct PhoneSimulatorOptions {
    QString rootDirectory;        // empty: the stand-in's default root
    QString containerIdentifier;  // empty: the product's cloud container
    QString stateDirectory;       // required; every file of the phone lives below it
    double timeOffset = 0;        // seconds added to the system's wall clock
};

// One parsed command line:
//   pellora-phone [--root DIR] [--container ID] --state DIR [--time-offset S] CMD [--option VALUE | --flag]…
// Every failure is PhoneSimulatorError(usage) with a short reason.
class PhoneCommandLine {
public:
    // Options of the command that take no value.
    static constexpr const char* flags[] = {"--delete"};

    // What --help prints: the commands and their options.
    static const char* const helpText;

    // "--help" (or "-h") anywhere before the command asks for the help text; nothing else is read.
    static PhoneCommandLine parse(const QStringList& arguments);

    bool wantsHelp() const { return wantsHelp_; }

    const PhoneSimulatorOptions& options() const { return options_; }
    const QString& command() const { return command_; }
    const QStringList& positional() const { return positional_; }

    // The value of an option given at most once; absent when not given.
    std::optional<QString> value(const QString& name) const;
    QString required(const QString& name) const;
    // Every value of an option that may repeat, in order.
    QStringList values(const QString& name) const;
    bool flag(const QString& name) const;
    // Refuses options outside `allowed` and more than `positional` plain words.
    void expect(const QStringList& allowed, qsizetype positional = 0) const;

private:
    PhoneSimulatorOptions options_;
    QString command_;
    QStringList positional_;
    std::vector<std::pair<QString, QString>> arguments_;
    bool wantsHelp_ = false;
};

}  // namespace pellora
