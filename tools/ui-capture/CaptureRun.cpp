/*
 * Turns the JSON text of a run into a checked CaptureRun. fromJson() parses the document, reads
 * the arguments and tray setting, then passes the steps one by one to readStep(), which uses
 * readMatch() for steps that look for an object. Checks within a single step sit in those helpers;
 * checks that depend on the tray setting or on earlier steps sit in fromJson(). Decoding errors
 * are turned into CaptureError, with the step number where one applies.
 */
#include "tools/ui-capture/CaptureRun.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonReader.h"
#include "tools/ui-capture/CaptureError.h"

#include <QRegularExpression>
#include <QSet>

namespace pellora::capture {

namespace {

ControlMatch readMatch(const JsonReader& in)
{
    ControlMatch match;
    match.role = in.optional<QString>("role").value_or(QString());
    match.key = in.optional<QString>("key").value_or(QString());
    match.suffix = in.optional<QString>("suffix").value_or(QString());
    match.name = in.optional<QString>("name").value_or(QString());
    // The two sides are equal when both texts are empty or both are given, so this one test
    // refuses a match with neither and a match with both.
    if (match.key.isEmpty() == match.name.isEmpty())
        throw CaptureError(QStringLiteral("a match needs either \"key\" or \"name\""));
    return match;
}

// The single member's name selects the kind and its value is the operand, as in {"palette":
// "dark"}. Requiring exactly one member keeps a step from being ambiguous.
CaptureStep readStep(const JsonReader& in)
{
    const auto members = in.members();
    if (members.size() != 1)
        throw CaptureError(QStringLiteral("a step is an object with one member"));
    const auto& [kind, value] = members.front();
    CaptureStep step;
    if (kind == QLatin1String("open")) {
        const QString what = value.decode<QString>();
        if (what == QLatin1String("popup"))
            step.kind = CaptureStep::Kind::openPopup;
        else if (what == QLatin1String("window"))
            step.kind = CaptureStep::Kind::openWindow;
        else
            throw CaptureError(QStringLiteral("\"open\" takes \"popup\" or \"window\""));
    } else if (kind == QLatin1String("press")) {
        step.kind = CaptureStep::Kind::press;
        step.match = value.decode(readMatch);
    } else if (kind == QLatin1String("waitFor")) {
        step.kind = CaptureStep::Kind::waitFor;
        step.match = value.decode(readMatch);
    } else if (kind == QLatin1String("capture")) {
        step.kind = CaptureStep::Kind::capture;
        step.name = value.decode<QString>();
        // Leaves out slashes and dots, so the name cannot lead into another folder or bring its
        // own extension: "settings-general" passes, "a/b" and "x.png" do not.
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
        if (!plain.match(step.name).hasMatch())
            throw CaptureError(QStringLiteral("capture name \"%1\" is not a plain file name").arg(step.name));
    } else if (kind == QLatin1String("palette")) {
        step.kind = CaptureStep::Kind::palette;
        step.name = value.decode<QString>();
        if (step.name != QLatin1String("light") && step.name != QLatin1String("dark"))
            throw CaptureError(QStringLiteral("\"palette\" takes \"light\" or \"dark\""));
    } else {
        throw CaptureError(QStringLiteral("unknown step \"%1\"").arg(kind));
    }
    return step;
}

}  // namespace

CaptureRun CaptureRun::fromJson(const QByteArray& text)
{
    CaptureRun run;
    // Parsed under its own handler, so a syntax error is reported as "not JSON" and kept apart
    // from the decoding errors of a well-formed document.
    const JsonValue document = [&] {
        try {
            return Json::parse(text);
        } catch (const DecodingError& error) {
            throw CaptureError(QStringLiteral("not JSON: %1").arg(error.debugDescription()));
        }
    }();
    const JsonReader in(document);
    QSet<QString> names;
    try {
        if (const auto arguments = in.optional<std::vector<QString>>("arguments"))
            run.arguments = QStringList(arguments->begin(), arguments->end());
        // Read ahead of the steps, because whether "open" may name the popup or the window depends
        // on it.
        run.trayHost = in.optional<bool>("trayHost").value_or(true);
        const auto steps = in.member("steps").elements();
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Steps are counted from 1 in messages: a fault at index 0 reads "step 1: ...".
            const auto failed
                = [i](const QString& why) { return CaptureError(QStringLiteral("step %1: %2").arg(i + 1).arg(why)); };
            try {
                CaptureStep step = steps[i].decode(readStep);
                if (step.kind == CaptureStep::Kind::openPopup && !run.trayHost)
                    throw CaptureError(QStringLiteral("there is no popup to open without a tray host"));
                if (step.kind == CaptureStep::Kind::openWindow && run.trayHost)
                    throw CaptureError(QStringLiteral("with a tray host the app shows no window by itself"));
                if (step.kind == CaptureStep::Kind::capture) {
                    if (names.contains(step.name))
                        throw CaptureError(QStringLiteral("capture name \"%1\" is used twice").arg(step.name));
                    names.insert(step.name);
                }
                run.steps.push_back(std::move(step));
            } catch (const CaptureError& error) {
                // Adds the step number to errors from readStep() and from the checks above. The
                // new CaptureError passes the outer handler, which catches DecodingError alone, so
                // the prefix is not added twice.
                throw failed(error.debugDescription());
            } catch (const DecodingError& error) {
                throw failed(error.debugDescription());
            }
        }
    } catch (const DecodingError& error) {
        // Reached by decoding errors outside a single step, such as "arguments" of the wrong type,
        // hence no step number.
        throw CaptureError(error.debugDescription());
    }
    return run;
}

}  // namespace pellora::capture
