/*
 * Turns a diagnostics event into one line of log text. logDescription() hands the payload to a
 * visitor, whose overload for the stored alternative joins fixed English words with key=value
 * pairs. Small helpers print the optional values, so a missing measurement still leaves its key in
 * the line and the layout stays the same for each kind of event. Failures appear by their
 * qualified name alone.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsEvent.h"

#include <QUrl>

namespace pellora {

namespace {

// An absent count prints as -1, so "status=-1" means that no status was recorded.
QString number(std::optional<qint64> value)
{
    return QString::number(value.value_or(-1));
}
// Only an absent text becomes "-"; a text that is present but empty prints as nothing after its
// key.
QString text(const std::optional<QString>& value)
{
    return value.value_or(QStringLiteral("-"));
}
// Keeps three states apart: "-" for not measured, otherwise "true" or "false".
QString flag(std::optional<bool> value)
{
    if (!value)
        return QStringLiteral("-");
    return *value ? QStringLiteral("true") : QStringLiteral("false");
}
// Works for an enumeration that has a toRaw overload; an absent value prints as "-".
template <class E>
QString raw(const std::optional<E>& value)
{
    return value ? toRaw(*value) : QStringLiteral("-");
}

// Paths and queries can hold tokens: a log line keeps the scheme and host only.
QString schemeAndHost(const std::optional<QString>& url)
{
    if (!url)
        return QStringLiteral("-");
    // Strict mode makes QUrl reject malformed text instead of repairing it, so such input ends as
    // "-" below.
    const QUrl parsed(*url, QUrl::StrictMode);
    // A relative reference can be valid and still lack a scheme, hence the second test.
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return QStringLiteral("-");
    // Port, user name and fragment are dropped along with path and query. A URL without a host
    // leaves just the scheme and "://".
    return parsed.scheme() + QStringLiteral("://") + parsed.host();
}

// std::visit needs a matching overload for each alternative of Payload, so a new kind of event
// does not compile until it gets its own line here.
struct Describe {
    using Event = ProcessingDiagnosticsEvent;

    QString operator()(const Event::AttemptStarted& e) const
    {
        // A missing policy version reads "nil", unlike the -1 that number() would print.
        return QStringLiteral("attempt started trigger=") + toRaw(e.trigger) + QStringLiteral(" policy=")
            + (e.policyVersion ? QString::number(*e.policyVersion) : QStringLiteral("nil"));
    }
    QString operator()(const Event::AttemptFinished& e) const
    {
        return QStringLiteral("attempt finished outcome=") + toRaw(e.outcome);
    }
    QString operator()(const Event::PhaseStarted& e) const
    {
        return QStringLiteral("phase ") + toRaw(e.phase) + QStringLiteral(" started");
    }
    QString operator()(const Event::FetchCompleted& e) const
    {
        const FetchMetrics& m = e.metrics;
        return QStringLiteral("fetch ok status=") + number(m.httpStatus) + QStringLiteral(" mime=") + text(m.mimeType)
            + QStringLiteral(" bytes=") + number(m.receivedBytes) + QStringLiteral(" redirects=")
            + number(m.redirectCount) + QStringLiteral(" url=") + schemeAndHost(m.finalURL);
    }
    QString operator()(const Event::FetchFailed& e) const
    {
        // The status is -1 both when there are no partial metrics and when they carry no status.
        return QStringLiteral("fetch failed ") + e.failure.qualifiedName() + QStringLiteral(" status=")
            + number(e.partial ? e.partial->httpStatus : std::nullopt);
    }
    QString operator()(const Event::ExtractionCompleted& e) const
    {
        const ExtractionMetrics& m = e.metrics;
        return QStringLiteral("extraction ok html=") + number(m.htmlCharacters) + QStringLiteral(" readability=")
            + flag(m.readabilityReturnedResult) + QStringLiteral(" text=") + number(m.textContentCharacters)
            + QStringLiteral(" blocks=") + number(m.textBlockCount) + QStringLiteral(" truncated=")
            + flag(m.textBlocksTruncated) + QStringLiteral(" substantiveBlocks=") + number(m.substantiveTextBlockCount)
            + QStringLiteral(" substantiveText=") + number(m.substantiveTextBlockCharacters)
            + QStringLiteral(" longestBlock=") + number(m.longestTextBlockCharacters) + QStringLiteral(" quality=")
            + raw(m.quality) + QStringLiteral(" profile=") + raw(m.processingProfile) + QStringLiteral(" excerpt=")
            + number(m.excerptCharacters);
    }
    QString operator()(const Event::ExtractionFailed& e) const
    {
        return QStringLiteral("extraction failed ") + e.failure.qualifiedName() + QStringLiteral(" html=")
            + number(e.partial ? e.partial->htmlCharacters : std::nullopt);
    }
    QString operator()(const Event::SummarizationStarted& e) const
    {
        return toRaw(e.operation) + QStringLiteral(" started input=") + QString::number(e.inputCharacters);
    }
    QString operator()(const Event::LadderAttempted& e) const
    {
        // The attempt's detail text is left out; only mode, input size and outcome are logged.
        return QStringLiteral("ladder ") + toRaw(e.attempt.mode) + QStringLiteral(" input=")
            + QString::number(e.attempt.inputCharacters) + QStringLiteral(" outcome=") + toRaw(e.attempt.outcome);
    }
    QString operator()(const Event::SummarizationCompleted& e) const
    {
        return toRaw(e.operation) + QStringLiteral(" ok");
    }
    QString operator()(const Event::SummarizationFailed& e) const
    {
        // The line opens with the operation, for example "classification failed " followed by the
        // qualified name.
        return toRaw(e.operation) + QStringLiteral(" failed ") + e.failure.qualifiedName();
    }
    QString operator()(const Event::ReplacementFailed& e) const
    {
        return QStringLiteral("replacement failed ") + e.failure.qualifiedName();
    }
};

}  // namespace

QString ProcessingDiagnosticsEvent::logDescription() const
{
    return std::visit(Describe{}, payload);
}

}  // namespace pellora
