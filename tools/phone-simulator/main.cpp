// A command-line phone on the cloud stand-in, for tests and manual runs against a companion:
//   pellora-phone [--root DIR] [--container ID] --state DIR [--time-offset S] CMD [options]
//     init --name N [--language L] [--categories FILE]
//     publish-context
//     pair (--qr TEXT | --code CODE)
//     sync
//     submit --bookmark B --url U --title T --text-file F [--profile P] [--language L]
//     cancel --bookmark B
//     set-automatic on|off
//     set-language L
//     disconnect
//     share --bookmark B --url U [--title T] [--capture FILE]
//     show [--bookmark B]
//     wait --bookmark B --state S [--timeout SECONDS]
//     inject (--companion KEY | --intake NAME) ([--payload FILE] [--field K=TYPE:V]… | --delete)
// Prints one JSON object per line; errors go to stderr as "Type.case". Exit codes: 0 done,
// 2 usage, 3 refused or not written, 4 transport or storage failure, 5 timed out.
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Json.h"
#include "tools/phone-simulator/PhoneCommandLine.h"
#include "tools/phone-simulator/PhoneExitCode.h"
#include "tools/phone-simulator/PhoneSimulator.h"

#include <QCoreApplication>
#include <cstdio>

using namespace pellora;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    try {
        const PhoneCommandLine line = PhoneCommandLine::parse(app.arguments().mid(1));
        if (line.wantsHelp()) {
            std::fputs(PhoneCommandLine::helpText, stdout);
            return PhoneExitCode::done;
        }
        PhoneSimulator phone(line.options(), [](const JsonValue& value) {
            const QByteArray text = Json::write(value) + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        });
        blockingWait(phone.run(line, {}));
        return PhoneExitCode::done;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString description = errorDescription(error);
        const QString name = PhoneExitCode::errorName(error);
        std::fprintf(stderr, "%s\n", qPrintable(name));
        if (description != name)
            std::fprintf(stderr, "%s\n", qPrintable(description));
        const int code = PhoneExitCode::of(error);
        if (code == PhoneExitCode::usage)
            std::fprintf(stderr,
                         "usage: pellora-phone [--root DIR] [--container ID] --state DIR "
                         "[--time-offset S] CMD [options] (--help lists the commands)\n");
        return code;
    }
}
