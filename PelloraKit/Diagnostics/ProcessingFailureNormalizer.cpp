/*
 * Turns a failed or insufficient attempt into a record made of fixed words, size buckets and
 * checked type names. normalize chooses the phase to report, maps its error names to a type and
 * case, reads the latest metrics of each kind and copies the input context. hasAllowedValues then
 * tests the result against the word lists here, and only a record that passes gets a fingerprint.
 * A word that the mapping writes but its list lacks therefore loses the whole record, so both have
 * to change together. The tables are local statics, built on first use.
 */
#include "PelloraKit/Diagnostics/ProcessingFailureNormalizer.h"

#include "PelloraKit/Diagnostics/ProcessingAttempt.h"
#include "platform/foundation/Text.h"

#include <algorithm>

namespace pellora::ProcessingFailureNormalizer {

namespace {

using Vocabulary = QSet<QString>;

QSet<QString> setOf(std::initializer_list<const char*> names)
{
    QSet<QString> result;
    for (const char* name : names)
        result.insert(QLatin1String(name));
    return result;
}

// "none" is needed because an insufficient attempt may have no phases at all, which leaves
// normalize with no phase to name.
const Vocabulary& failedPhases()
{
    static const Vocabulary v = setOf({"fetching", "analyzing", "summarizing", "none"});
    return v;
}
const Vocabulary& operations()
{
    static const Vocabulary v = setOf({"summarization", "classification", "replacement", "none"});
    return v;
}
const Vocabulary& statusClasses()
{
    static const Vocabulary v = setOf({"2xx", "3xx", "4xx", "5xx", "none"});
    return v;
}
// These words do not come from toRaw: normalize writes "usable" for ExtractionQuality::sufficient
// and "insufficient" for any other quality.
const Vocabulary& qualities()
{
    static const Vocabulary v = setOf({"usable", "insufficient", "none"});
    return v;
}
const Vocabulary& profiles()
{
    static const Vocabulary v = setOf({"default", "concise", "incomplete", "none"});
    return v;
}
const Vocabulary& origins()
{
    static const Vocabulary v = setOf({"webPageCapture", "webURL", "textWithURL", "unknown"});
    return v;
}
const Vocabulary& dispositions()
{
    static const Vocabulary v = setOf({"adopted", "insufficientThenFetched", "absent", "decodeFailed"});
    return v;
}
// Holds the same words as rawNames(ProcessingSourceKind). A kind added there but not here would
// make normalize refuse the records that use it.
const Vocabulary& sources()
{
    static const Vocabulary v = setOf({"capturedDOM", "networkReadability", "sharedText", "storedText", "unknown"});
    return v;
}
// Serves three checks: the capture text size, the summarization input size and the last part of a
// ladder entry.
const Vocabulary& sizes()
{
    static const Vocabulary v = setOf({"none", "short", "medium", "long"});
    return v;
}
const Vocabulary& counts()
{
    static const Vocabulary v = setOf({"none", "few", "many"});
    return v;
}
const Vocabulary& triggers()
{
    static const Vocabulary v = setOf({"automatic", "manualRetry", "manualResummarization", "reprocessAll"});
    return v;
}
const Vocabulary& ladderModes()
{
    static const Vocabulary v = setOf({"structured", "plain", "plainCategory"});
    return v;
}
const Vocabulary& ladderOutcomes()
{
    static const Vocabulary v = setOf({"succeeded", "inputTooLarge", "unsupportedLanguage", "refused", "other"});
    return v;
}

const QString unknownFailure = QStringLiteral("UnknownFailure");
const QString noneText = QStringLiteral("none");
const QString truncatedMarker = QStringLiteral("truncated");
// Counted in UTF-8 bytes with commas and marker included; ladderSignature writes within it and
// isValidLadderSignature checks against it.
constexpr qsizetype signatureBudget = 1024;
// Limit for the writer only. isValidLadderSignature repeats it as the literals 32 and 33 (with the
// marker), so they have to change along with it.
constexpr size_t signatureEntries = 32;

qsizetype bytes(const QString& text)
{
    return Text::utf8ByteCount(text);
}

// Plain ranges instead of QChar::isLetter, which also accepts letters outside ASCII and would let
// them into type names.
bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Drops arguments printed after a name, so "httpStatus(404)" becomes "httpStatus" and can be found
// in the tables. Text that starts with the parenthesis becomes empty.
QString beforeParenthesis(const QString& name)
{
    const qsizetype open = name.indexOf(QLatin1Char('('));
    return open < 0 ? name : name.left(open);
}

// A missing count is bucketed as 0, so absent and zero cannot be told apart in the record.
QString sizeText(std::optional<qint64> characters)
{
    return toRaw(sizeBucket(characters.value_or(0)));
}

// Integer division keeps the hundreds digit: 404 / 100 is 4, which gives "4xx". A missing status,
// or one outside 200 to 599 such as 101, gives "none".
QString statusClass(std::optional<qint64> status)
{
    if (!status || *status < 200 || *status > 599)
        return noneText;
    return QString::number(*status / 100) + QStringLiteral("xx");
}

// Searches from the back, so the latest phase with this kind of metrics wins. get_if yields null
// for a phase that holds another kind, and the search moves on. The result points into phases, so
// it is valid only while that vector lives unchanged; null means that no phase has such metrics.
template <class Metrics>
const Metrics* lastMetrics(const std::vector<PhaseRecord>& phases)
{
    for (auto it = phases.rbegin(); it != phases.rend(); ++it)
        if (it->metrics)
            if (const auto* found = std::get_if<Metrics>(&it->metrics->value))
                return found;
    return nullptr;
}

}  // namespace

// The stage "upload" gives "upload_modelUnavailable" through "upload_unknown". The stage itself is
// not checked here; knownFailureCases decides which ones count.
QStringList workerFailureCases(const QString& stage)
{
    static const char* const kinds[] = {"modelUnavailable",
                                        "emptyInput",
                                        "invalidOutput",
                                        "generationFailed",
                                        "busy",
                                        "cancelled",
                                        "categoriesUnavailable",
                                        "accountUnavailable",
                                        "quotaExceeded",
                                        "conflict",
                                        "retryAfter",
                                        "transitionRejected",
                                        "storageFailure",
                                        "unknown"};
    QStringList result;
    for (const char* kind : kinds)
        result << stage + QLatin1Char('_') + QLatin1String(kind);
    return result;
}

// Keys are bare type names without a module prefix and values are case names without arguments,
// the form in which failureTypeAndCase looks them up.
const QHash<QString, QSet<QString>>& knownFailureCases()
{
    static const QHash<QString, QSet<QString>> table = [] {
        QSet<QString> worker;
        // Six stages with 14 kinds each give 84 names, such as "claim_busy".
        for (const char* stage : {"claim", "preparation", "generation", "validation", "upload", "failureUpload"})
            for (const QString& name : workerFailureCases(QLatin1String(stage)))
                worker.insert(name);
        return QHash<QString, QSet<QString>>{
            {QStringLiteral("CompanionWorkerFailure"), worker},
            {QStringLiteral("PageFetchError"),
             setOf({"invalidURL", "addressNotPublic", "dnsResolutionFailed", "dnsResolutionTimedOut", "invalidResponse",
                    "httpStatus", "unsupportedMIMEType", "responseTooLarge", "tooManyRedirects", "emptyBody",
                    "decodingFailed"})},
            {QStringLiteral("EnrichmentError"), setOf({"invalidURL", "emptyExtractedText"})},
            {QStringLiteral("ReadabilityExtractionError"), setOf({"nullResult"})},
            {QStringLiteral("ReadabilityHTMLDocumentBuilderError"), setOf({"htmlTooLarge"})},
            {QStringLiteral("ReadabilityEngineError"), setOf({"timedOut", "navigationFailed", "cleanupFailed"})},
            {QStringLiteral("ReadabilityBridgeError"), setOf({"invalidJSON", "invalidPayload", "javascriptError"})},
            {QStringLiteral("SummarizerError"),
             setOf({"unavailable", "emptySourceText", "safetyPolicyRefused", "generationFailed"})},
            {QStringLiteral("BookmarkResummarizationError"), setOf({"ineligible", "insufficientContent"})},
            {QStringLiteral("BookmarkSummarizationServiceError"),
             setOf({"noAvailableCategories", "invalidCategorySelection"})},
            {QStringLiteral("RepositoryError"), setOf({"emptyTagName"})},
            {QStringLiteral("CategoryRepositoryError"),
             setOf({"emptyName", "nameTooLong", "duplicateName", "invalidSymbol", "invalidEmoji",
                    "categoryLimitReached", "lastCategory", "invalidReplacement", "missingCategory",
                    "invalidBookmarkContext"})},
        };
    }();
    return table;
}

// Brings several spellings of a platform error to one name. The lookup uses the full type name, so
// a module-qualified spelling is found only if it is listed itself. Each target also needs its
// entry in allowedFailureCases, or the case "unknown" that goes with it would be refused.
const QHash<QString, QString>& platformErrorAliases()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("URLError"), QStringLiteral("URLError")},
        {QStringLiteral("Foundation.URLError"), QStringLiteral("URLError")},
        {QStringLiteral("NSURLError"), QStringLiteral("URLError")},
        {QStringLiteral("_NSURLError"), QStringLiteral("URLError")},
        {QStringLiteral("CocoaError"), QStringLiteral("CocoaError")},
        {QStringLiteral("Foundation.CocoaError"), QStringLiteral("CocoaError")},
        {QStringLiteral("NSCocoaError"), QStringLiteral("CocoaError")},
        {QStringLiteral("WKError"), QStringLiteral("WKError")},
        {QStringLiteral("WebKit.WKError"), QStringLiteral("WKError")},
        {QStringLiteral("NSError"), QStringLiteral("NSError")},
        {QStringLiteral("Foundation.NSError"), QStringLiteral("NSError")},
        {QStringLiteral("__NSCFError"), QStringLiteral("NSError")},
        {QStringLiteral("SwiftDataError"), QStringLiteral("PersistenceError")},
        {QStringLiteral("SwiftData.SwiftDataError"), QStringLiteral("PersistenceError")},
    };
    return table;
}

const QHash<QString, QString>& codingErrorAliases()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("DecodingError"), QStringLiteral("DecodingError")},
        {QStringLiteral("Foundation.DecodingError"), QStringLiteral("DecodingError")},
        {QStringLiteral("Swift.DecodingError"), QStringLiteral("DecodingError")},
        {QStringLiteral("EncodingError"), QStringLiteral("EncodingError")},
        {QStringLiteral("Foundation.EncodingError"), QStringLiteral("EncodingError")},
        {QStringLiteral("Swift.EncodingError"), QStringLiteral("EncodingError")},
    };
    return table;
}

// Keys are the targets of codingErrorAliases, not the raw spellings.
const QHash<QString, QSet<QString>>& codingErrorCases()
{
    static const QHash<QString, QSet<QString>> table{
        {QStringLiteral("DecodingError"), setOf({"dataCorrupted", "keyNotFound", "typeMismatch", "valueNotFound"})},
        {QStringLiteral("EncodingError"), setOf({"invalidValue"})},
    };
    return table;
}

const QHash<QString, QSet<QString>>& allowedFailureCases()
{
    static const QHash<QString, QSet<QString>> table = [] {
        QHash<QString, QSet<QString>> result;
        // Adds the two fallback words to a copy of each set, so knownFailureCases keeps only real
        // case names and failureTypeAndCase can still tell a known case from an unknown one.
        for (auto it = knownFailureCases().begin(); it != knownFailureCases().end(); ++it)
            result.insert(it.key(), QSet<QString>(it.value()) << unknownFailure << noneText);
        // The first two cases are written by normalize itself when the chosen phase carries no
        // failure; the other two are fallbacks for an error whose own type name is
        // "ProcessingFailure".
        result.insert(QStringLiteral("ProcessingFailure"),
                      setOf({"InsufficientContent", "UnclassifiedProcessingFailure", "UnknownFailure", "none"}));
        result.insert(unknownFailure, setOf({"UnknownFailure", "none"}));
        for (const char* platform : {"URLError", "CocoaError", "WKError", "NSError", "PersistenceError"})
            result.insert(QLatin1String(platform), setOf({"unknown", "UnknownFailure", "none"}));
        // "none" is left out, because failureTypeAndCase answers an empty case of a listed coding
        // error with "UnknownFailure".
        for (auto it = codingErrorCases().begin(); it != codingErrorCases().end(); ++it)
            result.insert(it.key(), QSet<QString>(it.value()) << unknownFailure);
        return result;
    }();
    return table;
}

// The length tests demand something before the suffix: "Error" alone fails and "AError" passes.
// Empty input is turned away before name[0] is read. Dots are refused, so a module prefix has to
// be removed first.
bool isValidTypeName(const QString& name)
{
    const qsizetype length = name.size();
    if (length < 1 || bytes(name) > 80)
        return false;
    if (!isAsciiLetter(name[0]) && name[0] != u'_')
        return false;
    for (QChar c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_' && c != u'-')
            return false;
    return (name.endsWith(QLatin1String("Error")) && length > 5)
        || (name.endsWith(QLatin1String("Failure")) && length > 7);
}

// Checks the whole dotted name but returns only its last part, so "Some.Module.ParseError" gives
// "ParseError". A trailing dot leaves an empty last part, which isValidTypeName refuses. Since the
// characters are known to be ASCII by the time the parts are measured, size() there equals the
// byte count.
std::optional<QString> sanitizedTypeName(const QString& name)
{
    if (name.isEmpty() || bytes(name) > 320)
        return std::nullopt;
    for (QChar c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'.' && c != u'_' && c != u'-')
            return std::nullopt;
    const QStringList pieces = name.split(QLatin1Char('.'));
    for (const QString& piece : pieces)
        if (piece.size() > 80)
            return std::nullopt;
    if (!isValidTypeName(pieces.last()))
        return std::nullopt;
    return pieces.last();
}

// Tries the most specific table first: known types, then platform errors, then coding errors. An
// unfamiliar but well-formed type keeps its name, and anything else becomes "UnknownFailure" for
// both type and case.
std::pair<QString, QString> failureTypeAndCase(const QString& rawTypeName, const QString& rawCaseName)
{
    const QString typeName = beforeParenthesis(rawTypeName);
    const QString caseName = beforeParenthesis(rawCaseName);
    // An empty case means that none was given. Any other case that is not recognised is replaced,
    // so its text does not reach the record.
    const QString fallback = caseName.isEmpty() ? noneText : unknownFailure;

    // An empty name, or one made of dots only, yields no pieces, and last() must not be called on
    // an empty list.
    const QStringList pieces = typeName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QString lastPiece = pieces.isEmpty() ? typeName : pieces.last();
    // A known type counts only when it is bare or directly under "PelloraKit.". So
    // "PelloraKit.PageFetchError" with "httpStatus(404)" gives PageFetchError and httpStatus,
    // while "Other.PageFetchError" falls through to sanitizedTypeName and gives PageFetchError
    // with UnknownFailure.
    const auto known = knownFailureCases().constFind(lastPiece);
    if (known != knownFailureCases().constEnd()
        && (typeName == lastPiece || typeName == QStringLiteral("PelloraKit.") + lastPiece))
        return {lastPiece, known->contains(caseName) ? caseName : fallback};

    // The raw case is dropped whatever it was; "unknown" is the case that allowedFailureCases
    // lists for these types.
    if (const auto platform = platformErrorAliases().constFind(typeName); platform != platformErrorAliases().constEnd())
        return {*platform, QStringLiteral("unknown")};
    if (const auto coding = codingErrorAliases().constFind(typeName); coding != codingErrorAliases().constEnd())
        return {*coding, codingErrorCases().value(*coding).contains(caseName) ? caseName : unknownFailure};

    if (const auto sanitized = sanitizedTypeName(typeName))
        return {*sanitized, fallback};
    return {unknownFailure, unknownFailure};
}

// A type in the table accepts its listed cases and nothing else. A type outside it needs a
// well-formed name and one of the two fallback words, which is what failureTypeAndCase produces
// for unfamiliar types.
bool isAllowedFailure(const QString& type, const QString& caseName)
{
    if (bytes(type) > 80 || bytes(caseName) > 80)
        return false;
    if (const auto allowed = allowedFailureCases().constFind(type); allowed != allowedFailureCases().constEnd())
        return allowed->contains(caseName);
    return isValidTypeName(type) && (caseName == unknownFailure || caseName == noneText);
}

QString ladderSignature(const std::vector<LadderAttempt>& attempts)
{
    if (attempts.empty())
        return noneText;
    const size_t considered = std::min(attempts.size(), signatureEntries);
    const bool overflow = attempts.size() > signatureEntries;
    QStringList taken;
    qsizetype takenBytes = 0;  // of the taken entries joined by ","
    // Adds whole entries while they fit. With 40-byte entries, 25 of them and their 24 commas fill
    // 1024 bytes exactly, so a list of 25 is kept complete. In a list of 26 the 25th must also
    // leave 10 bytes for ",truncated", which would make 1034, so the loop stops after 24.
    for (size_t i = 0; i < considered; ++i) {
        const LadderAttempt& attempt = attempts[i];
        const QString entry = toRaw(attempt.mode) + QLatin1Char(':') + toRaw(attempt.outcome) + QLatin1Char(':')
            + sizeText(attempt.inputCharacters);
        // Only the last entry of a list that is not over the entry limit may use the full budget.
        // All earlier ones reserve room for the marker, so it still fits if the next entry does
        // not.
        const bool markerNeeded = overflow || i + 1 < considered;
        qsizetype candidate = takenBytes + (taken.isEmpty() ? 0 : 1) + bytes(entry);
        if (markerNeeded)
            candidate += 1 + truncatedMarker.size();
        if (candidate > signatureBudget)
            break;
        takenBytes += (taken.isEmpty() ? 0 : 1) + bytes(entry);
        taken << entry;
    }
    // Covers both kinds of cut: more attempts than the entry limit, and a stop at the byte budget.
    if (overflow || size_t(taken.size()) < considered)
        taken << truncatedMarker;
    return taken.join(QLatin1Char(','));
}

bool isValidLadderSignature(const QString& signature)
{
    if (signature == noneText)
        return true;
    const qsizetype length = bytes(signature);
    if (length < 1 || length > signatureBudget)
        return false;
    QStringList elements = signature.split(QLatin1Char(','));
    if (elements.size() > 33)
        return false;
    // The marker is accepted only at the end and only after a real entry:
    // "structured:refused:short,truncated" passes, "truncated" alone does not.
    if (elements.last() == truncatedMarker) {
        elements.removeLast();
        if (elements.isEmpty())
            return false;
    }
    if (elements.size() > 32)
        return false;
    // A doubled or trailing comma leaves an empty element, which splits into one part instead of
    // three and fails here.
    return std::all_of(elements.begin(), elements.end(), [](const QString& element) {
        const QStringList parts = element.split(QLatin1Char(':'));
        return parts.size() == 3 && ladderModes().contains(parts[0]) && ladderOutcomes().contains(parts[1])
            && sizes().contains(parts[2]);
    });
}

// Uppercase digits are refused, so a given value has a single accepted spelling.
bool isValidFingerprint(const QString& text)
{
    return text.size() == 64
        && std::all_of(text.begin(), text.end(), [](QChar c) { return isAsciiDigit(c) || (c >= u'a' && c <= u'f'); });
}

std::optional<NormalizedProcessingFailure> normalize(const ProcessingAttempt& attempt)
{
    if (attempt.outcome != ProcessingAttemptOutcome::insufficient
        && attempt.outcome != ProcessingAttemptOutcome::failed)
        return std::nullopt;
    const std::vector<PhaseRecord>& phases = attempt.phases;
    // An insufficient attempt without phases goes on, and chosen then stays null.
    if (attempt.outcome == ProcessingAttemptOutcome::failed && phases.empty())
        return std::nullopt;

    const PhaseRecord* chosen = phases.empty() ? nullptr : &phases.back();
    // The latest phase with a failure or a failed outcome wins over later phases that ended well:
    // a failed fetching followed by a clean analyzing reports fetching. Without such a phase the
    // last one stays chosen.
    for (auto it = phases.rbegin(); it != phases.rend(); ++it)
        if (it->failure || it->outcome == PhaseOutcome::failed) {
            chosen = &*it;
            break;
        }

    NormalizedProcessingFailure failure;
    if (chosen && chosen->failure) {
        std::tie(failure.failureType, failure.failureCase)
            = failureTypeAndCase(chosen->failure->typeName, chosen->failure->caseName);
    } else {
        // Also reached when the chosen phase failed without recording an error; failures of
        // earlier phases are not consulted.
        failure.failureType = QStringLiteral("ProcessingFailure");
        failure.failureCase = attempt.outcome == ProcessingAttemptOutcome::insufficient
            ? QStringLiteral("InsufficientContent")
            : QStringLiteral("UnclassifiedProcessingFailure");
    }
    failure.failedPhase = chosen ? toRaw(chosen->phase) : noneText;

    const FetchMetrics* fetch = lastMetrics<FetchMetrics>(phases);
    failure.httpStatusClass = statusClass(fetch ? fetch->httpStatus : std::nullopt);

    const ExtractionMetrics* extraction = lastMetrics<ExtractionMetrics>(phases);
    failure.extractionQuality = noneText;
    failure.processingProfile = noneText;
    if (extraction && extraction->quality)
        failure.extractionQuality = *extraction->quality == ExtractionQuality::sufficient
            ? QStringLiteral("usable")
            : QStringLiteral("insufficient");
    if (extraction && extraction->processingProfile) {
        // There is no default branch, so a profile not listed here keeps the "none" set above.
        switch (*extraction->processingProfile) {
        case ContentProcessingProfile::standardArticle: failure.processingProfile = QStringLiteral("default"); break;
        case ContentProcessingProfile::conciseBulletin: failure.processingProfile = QStringLiteral("concise"); break;
        case ContentProcessingProfile::incompleteBlurb: failure.processingProfile = QStringLiteral("incomplete"); break;
        }
    }

    const SummarizationMetrics* summarization = lastMetrics<SummarizationMetrics>(phases);
    failure.summarizationInputSize = sizeText(summarization ? summarization->inputCharacters : std::nullopt);
    failure.operation = noneText;
    // The operation is given only when summarizing is the phase being reported. Input size and
    // ladder signature come from the latest summarization metrics even if another phase was
    // chosen.
    if (chosen && chosen->phase == BookmarkProcessingPhase::summarizing && summarization && summarization->operation)
        failure.operation = toRaw(*summarization->operation);
    failure.ladderSignature = ladderSignature(summarization ? summarization->attempts : std::vector<LadderAttempt>{});

    // Both branches refer to objects that outlive this call, the attempt's own context or the
    // shared static one, so nothing is copied.
    const ProcessingInputContext& context
        = attempt.inputContext ? *attempt.inputContext : ProcessingInputContext::unknown();
    failure.inputOrigin = toRaw(context.origin);
    failure.captureDisposition = toRaw(context.captureDisposition);
    failure.processingSource = toRaw(context.processingSource);
    failure.captureTextSize = toRaw(context.captureTextSize);
    failure.captureBlockCount = toRaw(context.captureBlockCount);
    failure.captureFeatures = context.captureFeatures().rawValue & SharedCaptureFeatures::allMembers;

    failure.firstSeenTrigger = toRaw(attempt.trigger);
    // hasAllowedValues does not look at this field, so its range is enforced here. A version
    // outside 0 to 7 is not copied, yet the record still goes through.
    if (attempt.extractionPolicyVersion && *attempt.extractionPolicyVersion >= 0
        && *attempt.extractionPolicyVersion <= 7)
        failure.extractionPolicyVersion = attempt.extractionPolicyVersion;

    // Must follow the last assignment above, because the fingerprint is taken from the finished
    // fields.
    if (!failure.hasAllowedValues())
        return std::nullopt;
    failure.fingerprint = failure.canonicalPayload().fingerprint();
    return failure;
}

}  // namespace pellora::ProcessingFailureNormalizer

namespace pellora {

// The using-directive also makes the unnamed namespace's lists visible, which works only while
// this definition stays in the same source file as they do.
bool NormalizedProcessingFailure::hasAllowedValues() const
{
    using namespace ProcessingFailureNormalizer;
    return failedPhases().contains(failedPhase) && operations().contains(operation)
        && isAllowedFailure(failureType, failureCase) && statusClasses().contains(httpStatusClass)
        && qualities().contains(extractionQuality) && profiles().contains(processingProfile)
        && origins().contains(inputOrigin) && dispositions().contains(captureDisposition)
        && sources().contains(processingSource) && sizes().contains(captureTextSize)
        && counts().contains(captureBlockCount) && captureFeatures >= 0 && captureFeatures < 32
        && sizes().contains(summarizationInputSize) && isValidLadderSignature(ladderSignature)
        && triggers().contains(firstSeenTrigger);
}

}  // namespace pellora
