// Reading and writing of records through JsonReader and JsonObjectBuilder, with a small record
// type shaped like the companion records (UUIDs, dates, raw-text enumerations, optionals, arrays,
// an enumeration with payloads).
#include "platform/foundation/JsonCoding.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <functional>
#include <limits>

using namespace pellora;

namespace {

// Stands for an enumeration stored as text. phaseFromRaw and toRaw have to agree on the three
// texts, or the round trips through Job fail.
enum class Phase { queued, running, done };

// The match is exact and case-sensitive, so "Running" gives nullopt. A strict read through
// JsonDecode::raw reports that nullopt as dataCorrupted, while a lenient read passes it on as an
// absent value.
std::optional<Phase> phaseFromRaw(const QString& raw)
{
    if (raw == u"queued")
        return Phase::queued;
    if (raw == u"running")
        return Phase::running;
    if (raw == u"done")
        return Phase::done;
    return std::nullopt;
}

QString toRaw(Phase phase)
{
    // With no default label, a compiler can warn when an enumerator is added without a text. The
    // last enumerator breaks out to the final return, so the function returns a value on every
    // path.
    switch (phase) {
    case Phase::queued: return QStringLiteral("queued");
    case Phase::running: return QStringLiteral("running");
    case Phase::done: break;
    }
    return QStringLiteral("done");
}

// sampleJob fills this aggregate by position and fromJson by designators, and both depend on the
// order of the members. Moving a member here means changing both.
struct Job {
    QUuid id;
    QString title;
    qint64 revision = 0;
    Date createdAt;
    std::optional<Date> finishedAt;
    Phase phase = Phase::queued;
    std::optional<Phase> previousPhase;
    std::vector<QString> tags;
    std::optional<bool> urgent;

    static Job fromJson(const JsonReader& in)
    {
        // Members are read in the order written here, because a braced list is evaluated left to
        // right. The first one that fails decides the error: {"id":"x"} is reported at id,
        // although title and others are missing as well.
        return {
            .id = in.required<QUuid>("id"),
            .title = in.required<QString>("title"),
            .revision = in.required<qint64>("revision"),
            .createdAt = in.required<Date>("createdAt"),
            .finishedAt = in.optional<Date>("finishedAt"),
            .phase = in.required("phase", JsonDecode::raw(phaseFromRaw)),
            .previousPhase = in.optional("previousPhase", JsonDecode::raw(phaseFromRaw)),
            .tags = in.required<std::vector<QString>>("tags"),
            .urgent = in.optional<bool>("urgent"),
        };
    }

    JsonValue toJson() const
    {
        // Each member is set whether or not it holds a value; the builder drops an empty optional
        // instead of writing null. The keys have to match those in fromJson.
        return JsonObjectBuilder()
            .set("id", id)
            .set("title", title)
            .set("revision", revision)
            .set("createdAt", createdAt)
            .set("finishedAt", finishedAt)
            .set("phase", phase)
            .set("previousPhase", previousPhase)
            .set("tags", tags)
            .set("urgent", urgent)
            .build();
    }

    // Defaulted, so a member added later takes part in the round-trip checks without further work.
    friend bool operator==(const Job&, const Job&) = default;
};

// An enumeration with payloads: {"job":{"_0":{...}}} or {"note":{"_0":"text"}}.
struct Record {
    // fromJson fills exactly one of these two. toJson depends on that: with job empty it
    // dereferences note, so a Record built by hand needs one of them set.
    std::optional<Job> job;
    std::optional<QString> note;

    static Record fromJson(const JsonReader& in)
    {
        // decodeCase throws unless exactly one of the two names is a key of the object, so once
        // job is ruled out the case can only be note. The payload is read from under "_0", and
        // that step shows up in the path of an error.
        const JsonCase found = in.decodeCase({"job", "note"});
        if (found.name == "job")
            return {found.payload<Job>(), std::nullopt};
        return {std::nullopt, found.payload<QString>()};
    }

    JsonValue toJson() const
    {
        return job ? JsonEncode::payloadCase("job", job->toJson())
                   : JsonEncode::payloadCase("note", JsonEncode::value(*note));
    }
};

const QUuid jobID = QUuid::fromString(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));

Job sampleJob()
{
    // The three nullopts are, in order, finishedAt, previousPhase and urgent. The title carries a
    // non-ASCII letter and a slash, so one record covers both raw UTF-8 output and slash escaping.
    return {jobID,        QStringLiteral("Caf\u00e9 / news"),
            42,           Date(731290020.123456),
            std::nullopt, Phase::running,
            std::nullopt, {QStringLiteral("a"), QStringLiteral("b")},
            std::nullopt};
}

// The exact bytes expected for sampleJob with sorted keys and escaped slashes, so the two have to
// change together. The text also serves as input for sampleDocument and as the payload in the
// Record test.
const char* const sampleJobText
    = R"({"createdAt":731290020.123456,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","phase":"running",)"
      R"("revision":42,"tags":["a","b"],"title":"Café \/ news"})";

// Returns a copy of the error so that the caller can check its parts one by one. Only
// DecodingError is caught; another exception type travels on and fails the test in GoogleTest.
DecodingError decodingError(const std::function<void()>& read)
{
    try {
        read();
    } catch (const DecodingError& error) {
        return error;
    }
    // FAIL would not compile here, because it returns without a value. The test is already marked
    // as failed at this point, and the error built below only satisfies the return type.
    ADD_FAILURE() << "no DecodingError";
    return DecodingError(DecodingError::Case::dataCorrupted, {}, {});
}

template <class T>
DecodingError decodingErrorOf(const QByteArray& text)
{
    // The true admits a bare number or string as the whole text. Without it the parser would
    // refuse a quoted "731290020" before the decoder for T could report the mismatch.
    return decodingError([&] { (void)Json::decode<T>(text, true); });
}

JsonValue sampleDocument()
{
    // Parsed anew on each call, so a test may alter its document without affecting another one.
    return Json::parse(sampleJobText);
}

}  // namespace

TEST(JsonCodingTest, RecordWritesSortedCompactBytesAndReadsBack)
{
    const Job job = sampleJob();
    const QByteArray written = Json::encode(job, {.sortedKeys = true});
    EXPECT_EQ(written.toStdString(), sampleJobText);  // absent optionals left out, UUID upper-case
    EXPECT_EQ(Json::decode<Job>(written), job);

    // Now the three optionals are filled. urgent is false rather than true to show that a present
    // false is kept apart from an absent value. Key order is left open, since members are looked
    // up by name on reading.
    Job full = job;
    full.finishedAt = Date(731290080);
    full.previousPhase = Phase::queued;
    full.urgent = false;
    EXPECT_EQ(Json::decode<Job>(Json::encode(full)), full);
}

TEST(JsonCodingTest, DateRoundTripsBitExactly)
{
    Job job = sampleJob();
    // 0.1 + 0.2 is 0.30000000000000004, which takes 17 significant digits to tell from 0.3, so a
    // writer that stops at fewer digits fails here.
    for (double seconds : {731290020.123456, 731290020.0, -978307200.5, 1e-7, 63113904000.0, 0.1 + 0.2}) {
        job.createdAt = Date(seconds);
        const Job back = Json::decode<Job>(Json::encode(job));
        // Comparing the bits leaves no tolerance and would also tell 0.0 from -0.0, which == does
        // not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.createdAt.secondsSinceReferenceDate),
                  std::bit_cast<std::uint64_t>(seconds))
            << seconds;
    }
}

TEST(JsonCodingTest, DatesReadIntegerFractionAndExponentForms)
{
    struct Case {
        const char* text;
        double seconds;
    };
    // A date is a plain JSON number, and the spelling of that number must not matter: 731290020,
    // 7.3129002e8 and 7.3129002E+8 all give the same seconds, whether the parser stores an integer
    // or a double.
    const Case cases[] = {
        {"731290020", 731290020.0},
        {"731290020.5", 731290020.5},
        {"7.3129002e8", 731290020.0},
        {"7.3129002E+8", 731290020.0},
        {"-1.5e-3", -0.0015},
        {"0", 0.0},
        {"731290020.123456", 731290020.123456},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Json::decode<Date>(c.text, true).secondsSinceReferenceDate, c.seconds) << c.text;
    // The same digits in quotes are a string, and a string is not converted to a date.
    EXPECT_EQ(decodingErrorOf<Date>("\"731290020\"").errorCase(), DecodingError::Case::typeMismatch);
}

TEST(JsonCodingTest, Int64IsExactOverTheWholeRange)
{
    Job job = sampleJob();
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold. If the value
    // passed through a double on the way, it would come back as 9007199254740992.
    for (qint64 revision : {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), qint64(0),
                            qint64(9007199254740993)}) {
        job.revision = revision;
        EXPECT_EQ(Json::decode<Job>(Json::encode(job)).revision, revision);
    }
}

TEST(JsonCodingTest, IntegersMustFitExactly)
{
    struct Case {
        const char* text;
        std::optional<qint64> value;  // absent: dataCorrupted
    };
    // What counts is the value, not the spelling: 1.0 and 1e3 are whole and fit, 1.5 is not whole,
    // and 1e19 is past the limit of about 9.22e18. The last row rounds to exactly -2^63 as a
    // double, which is in range, and is still expected to be refused.
    const Case cases[] = {
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"1.0", 1},
        {"1e3", 1000},
        {"-0", 0},
        {"1.5", std::nullopt},
        {"1e19", std::nullopt},
        {"9223372036854775807.0", std::nullopt},  // the nearest double is 2^63
        {"-9223372036854775808.5", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.value)
            EXPECT_EQ(Json::decode<qint64>(c.text, true), *c.value) << c.text;
        else
            EXPECT_EQ(decodingErrorOf<qint64>(c.text).errorCase(), DecodingError::Case::dataCorrupted) << c.text;
    }
    // 2147483648 is 2^31, one more than the largest int. The message quotes the number and names
    // the target by its width, not by its C++ type.
    EXPECT_EQ(decodingErrorOf<int>("2147483648").contextDescription(),
              "Parsed JSON number <2147483648> does not fit in Int32.");
    // A negative number is refused for an unsigned target instead of wrapping round to a huge
    // value. The next check takes the other end, a number too large for qint64.
    EXPECT_EQ(decodingErrorOf<quint64>("-1").errorCase(), DecodingError::Case::dataCorrupted);
    EXPECT_EQ(Json::decode<quint64>("18446744073709551615", true), std::numeric_limits<quint64>::max());
}

// One change to the sample document per row, and what reading the record then gives.
TEST(JsonCodingTest, MissingNullAndMistypedMembers)
{
    // Two kinds of nothing are told apart: an absent value removes the key and leads to
    // keyNotFound, while nullptr writes a JSON null and leads to valueNotFound. With no failure
    // given, the record has to be readable and path is not looked at.
    struct Case {
        const char* key;
        std::optional<JsonValue> value;  // absent: remove the key
        std::optional<DecodingError::Case> failure;
        const char* path;
    };
    using C = DecodingError::Case;
    const Case cases[] = {
        {"title", std::nullopt, C::keyNotFound, "title"},
        {"title", nullptr, C::valueNotFound, "title"},
        {"title", 5, C::typeMismatch, "title"},
        {"revision", "42", C::typeMismatch, "revision"},
        {"revision", true, C::typeMismatch, "revision"},
        {"createdAt", std::nullopt, C::keyNotFound, "createdAt"},
        {"id", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", std::nullopt, ""},  // either case is read
        {"id", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", C::dataCorrupted, "id"},
        {"id", "E621E1F8C36C495A93FC0C247A3E6E5F", C::dataCorrupted, "id"},
        {"phase", "paused", C::dataCorrupted, "phase"},
        {"phase", "Running", C::dataCorrupted, "phase"},
        {"previousPhase", nullptr, std::nullopt, ""},                     // null optional: absent
        {"previousPhase", "unknown", C::dataCorrupted, "previousPhase"},  // unknown raw text fails even when optional
        {"finishedAt", "soon", C::typeMismatch, "finishedAt"},
        {"urgent", 1, C::typeMismatch, "urgent"},
        {"tags", JsonValue::array({"a", nullptr}), C::valueNotFound, "tags[1]"},
        {"tags", JsonValue::array({"a", 2}), C::typeMismatch, "tags[1]"},
        {"tags", "a", C::typeMismatch, "tags"},
        {"somethingNew", JsonValue::object({{"x", 1}}), std::nullopt, ""},  // unknown keys are ignored
    };
    // Padded with unknown keys, the record is read through the member index of large objects.
    for (const Case& c : cases)
        for (const bool padded : {false, true}) {
            // Each row and each padding pass starts from a fresh document, so changes do not pile
            // up.
            JsonValue document = sampleDocument();
            // Without padding the condition is false at once and nothing is added. With it, 40
            // keys join the six of the sample.
            for (int i = 0; padded && i < 40; ++i)
                document["pad" + std::to_string(i)] = i;
            // Assignment replaces a member of the sample, such as title, or adds one that the
            // sample lacks, such as previousPhase or urgent.
            if (c.value)
                document[c.key] = *c.value;
            else
                document.erase(c.key);
            const QByteArray text = Json::write(document);
            if (!c.failure) {
                EXPECT_NO_THROW(Json::decode<Job>(text)) << text.toStdString();
                continue;
            }
            const DecodingError error = decodingErrorOf<Job>(text);
            EXPECT_EQ(error.errorCase(), *c.failure) << text.toStdString();
            EXPECT_EQ(jsonCodingPathText(error.codingPath()), c.path) << text.toStdString();
            EXPECT_EQ(error.typeName(), "DecodingError");
        }
}

TEST(JsonCodingTest, LenientReadsFallBackPerMemberButNeedAnObject)
{
    const JsonValue document = Json::parse(R"({"phase":"running","unknown":"paused","number":3,"null":null,
        "text":"t","nested":{"id":"not a uuid"}})");
    const JsonReader in(document);
    // The same decoder that makes a strict read throw is passed to lenient below, so the fallback
    // comes from lenient and not from the decoder.
    const auto phase = JsonDecode::raw(phaseFromRaw);
    EXPECT_EQ(in.lenient("phase", phase), Phase::running);
    EXPECT_EQ(in.lenient("unknown", phase), std::nullopt);  // unknown raw text
    EXPECT_EQ(in.lenient("number", phase), std::nullopt);   // wrong type
    EXPECT_EQ(in.lenient("null", phase), std::nullopt);
    EXPECT_EQ(in.lenient("missing", phase), std::nullopt);
    EXPECT_EQ(in.lenient<QString>("text"), QStringLiteral("t"));
    EXPECT_EQ(in.lenient<QString>("number"), std::nullopt);
    EXPECT_EQ(in.lenient<qint64>("number"), 3);
    // The error arises one level down, at nested.id, and still turns the whole member into
    // nullopt.
    EXPECT_EQ(in.lenient("nested", [](const JsonReader& n) { return n.required<QUuid>("id"); }), std::nullopt);

    const JsonValue array = Json::parse("[]");
    // The fallback covers a member's value only. Here the reader itself stands on an array, so
    // there is no object to look in and the read throws.
    EXPECT_THROW(JsonReader(array).lenient<QString>("text"), DecodingError);
}

TEST(JsonCodingTest, ErrorTextsNameTheProblem)
{
    JsonValue document = sampleDocument();
    document.erase("title");
    const DecodingError missing = decodingErrorOf<Job>(Json::write(document));
    EXPECT_EQ(missing.caseName(), "keyNotFound");
    // The description ends with the coding path in parentheses. The mismatch below happens at the
    // root, where the path is empty, and that part is left out.
    EXPECT_EQ(missing.debugDescription(), "No value associated with key \"title\". (coding path: title)");

    const DecodingError mismatch = decodingErrorOf<Job>("[]");
    EXPECT_EQ(mismatch.caseName(), "typeMismatch");
    EXPECT_EQ(mismatch.debugDescription(), "Expected to decode Dictionary<String, Any> but found an array instead.");
}

TEST(JsonCodingTest, EnumerationWithPayloads)
{
    struct Case {
        const char* text;
        std::optional<DecodingError::Case> failure;
        const char* description;  // checked when not empty
    };
    using C = DecodingError::Case;
    const std::string job = sampleJobText;
    const std::string both = R"({"job":{"_0":{}},"head":{"_0":{}}})";
    // Only keys that name a case are counted, and the count must be one. The first row has two,
    // the empty object has none, and head alone also counts as none because Record does not know
    // it.
    const Case cases[] = {
        {R"({"job":{"_0":{}},"note":{"_0":"x"}})", C::typeMismatch, "Invalid number of keys found, expected one."},
        {"{}", C::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"head":{"_0":{}}})", C::typeMismatch, "Invalid number of keys found, expected one."},
        {R"({"note":{"_0":"x"},"head":{"_0":{}}})", std::nullopt, ""},  // keys that are no case are ignored
        {R"({"note":{}})", C::keyNotFound, "No value associated with key \"_0\"."},
        {R"({"note":{"_0":null}})", C::valueNotFound, ""},
        {R"({"note":"x"})", C::typeMismatch, ""},
        {R"({"note":{"_0":1}})", C::typeMismatch, ""},
        {"[]", C::typeMismatch, ""},
    };
    for (const Case& c : cases) {
        if (!c.failure) {
            EXPECT_EQ(Json::decode<Record>(c.text).note, QStringLiteral("x"));
            continue;
        }
        const DecodingError error = decodingErrorOf<Record>(c.text);
        EXPECT_EQ(error.errorCase(), *c.failure) << c.text;
        if (*c.description) {
            EXPECT_EQ(error.contextDescription(), c.description) << c.text;
        }
    }

    // The exact document of the record model: two known cases at once.
    struct Companion {
        static Companion fromJson(const JsonReader& in)
        {
            // Here head is a known case, unlike in Record, so the text in both now holds two known
            // keys and has to be refused. The result of decodeCase is dropped because only the
            // throw matters.
            static constexpr std::string_view cases[] = {"control", "head", "job", "result", "status"};
            in.decodeCase(cases);
            return {};
        }
    };
    const DecodingError error = decodingErrorOf<Companion>(QByteArray::fromStdString(both));
    EXPECT_EQ(error.errorCase(), DecodingError::Case::typeMismatch);
    EXPECT_EQ(error.contextDescription(), "Invalid number of keys found, expected one.");

    // Round trip, and the path of an error inside the payload.
    const Record record{sampleJob(), std::nullopt};
    // Sorting and slash escaping have to be on, since the expected text is built around the bytes
    // of sampleJobText.
    const QByteArray written = Json::encode(record, {.pretty = false, .sortedKeys = true, .escapeSlashes = true});
    EXPECT_EQ(written.toStdString(), R"({"job":{"_0":)" + job + "}}");
    EXPECT_EQ(Json::decode<Record>(written).job, record.job);
    // The payload lacks nearly everything, but id is read first and its bad text is what gets
    // reported.
    const DecodingError inner = decodingErrorOf<Record>(R"({"job":{"_0":{"id":"x"}}})");
    EXPECT_EQ(jsonCodingPathText(inner.codingPath()), "job._0.id");
}

TEST(JsonCodingTest, Iso8601DatesAreWholeSecondsInUtc)
{
    struct Stamp {
        Date at;
        static Stamp fromJson(const JsonReader& in) { return {in.required("at", JsonDecode::iso8601Date)}; }
        JsonValue toJson() const { return JsonObjectBuilder().set("at", at, JsonEncode::iso8601Date).build(); }
    };
    // The fraction is dropped, not rounded: 731290020.75 is 8464 days and 420.75 seconds after the
    // start of 2001, which is written as 00:07:00. Reading that text back therefore gives
    // 731290020 without the .75.
    EXPECT_EQ(Json::encode(Stamp{Date(731290020.75)}, {.pretty = false, .sortedKeys = true, .escapeSlashes = false}),
              R"({"at":"2024-03-05T00:07:00Z"})");
    EXPECT_EQ(Json::decode<Stamp>(R"({"at":"2024-03-05T00:07:00Z"})").at, Date(731290020));

    // Fractional seconds are refused rather than cut off on reading, although writing cuts them
    // off.
    const DecodingError fractional = decodingErrorOf<Stamp>(R"({"at":"2024-01-01T00:00:00.5Z"})");
    EXPECT_EQ(fractional.errorCase(), DecodingError::Case::dataCorrupted);
    EXPECT_EQ(fractional.contextDescription(), "Expected date string to be ISO8601-formatted.");
    EXPECT_EQ(jsonCodingPathText(fractional.codingPath()), "at");
    EXPECT_EQ(decodingErrorOf<Stamp>(R"({"at":731290020})").errorCase(), DecodingError::Case::typeMismatch);

    struct Log {
        std::vector<Stamp> stamps;
        JsonValue toJson() const { return JsonObjectBuilder().set("stamps", stamps).build(); }
    };
    // The first stamp can be written and the second cannot, because NaN has no calendar date. The
    // error has to name both the array index and the member inside the element.
    try {
        (void)Json::encode(Log{{Stamp{Date(0)}, Stamp{Date(std::nan(""))}}});
        ADD_FAILURE() << "no EncodingError";
    } catch (const EncodingError& error) {
        EXPECT_EQ(jsonCodingPathText(error.codingPath()), "stamps[1].at");
    }
}

TEST(JsonCodingTest, ArraysOfRawTextEnumerations)
{
    const std::vector<Phase> phases{Phase::done, Phase::queued};
    // Each element is written as its raw text, in the order of the vector.
    const QByteArray written = Json::encode(phases);
    EXPECT_EQ(written, R"(["done","queued"])");
    const JsonValue document = Json::parse(written);
    EXPECT_EQ(JsonReader(document).decode(JsonDecode::arrayOf(JsonDecode::raw(phaseFromRaw))), phases);
    // The first element is readable, so the error has to carry index 1 and the key of the array
    // around it.
    const DecodingError error = decodingError([] {
        const JsonValue bad = Json::parse(R"({"p":["done","later"]})");
        (void)JsonReader(bad).required("p", JsonDecode::arrayOf(JsonDecode::raw(phaseFromRaw)));
    });
    EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted);
    EXPECT_EQ(jsonCodingPathText(error.codingPath()), "p[1]");
}

TEST(JsonCodingTest, DictionariesAndOpaqueValues)
{
    const JsonValue document = Json::parse(R"({"b":{"x":1},"a":[2]})");
    // Members come in document order, so b stays ahead of a. Each one pairs the key with a reader
    // that already knows its path, which is why the last check finds a[0] without any error being
    // raised.
    const auto members = JsonReader(document).members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].first, "b");
    EXPECT_EQ(members[1].second.decode<std::vector<int>>(), std::vector<int>{2});
    // Asking for JsonValue hands back the subtree as it stands, for content whose shape is not
    // known.
    EXPECT_EQ(JsonReader(document).required<JsonValue>("b"), JsonValue({{"x", 1}}));
    EXPECT_EQ(jsonCodingPathText(members[1].second.elements()[0].codingPath()), "a[0]");
}

// Truncations and random byte changes of a valid record: reading yields a record or a
// DecodingError, never another exception or a crash.
TEST(JsonCodingTest, FuzzedRecordsGiveARecordOrATypedError)
{
    const Record record{sampleJob(), std::nullopt};
    const QByteArray valid = Json::encode(record, {.pretty = false, .sortedKeys = true, .escapeSlashes = true});
    QRandomGenerator random(7);
    int decoded = 0;
    // Only DecodingError is swallowed. Another exception leaves the lambda and fails the test,
    // which is the property being checked.
    auto attempt = [&](const QByteArray& input) {
        try {
            (void)Json::decode<Record>(input, true);
            ++decoded;
        } catch (const DecodingError&) {}
    };
    // Runs from the empty text up to and including the full length, so the last input is the
    // unchanged record.
    for (qsizetype length = 0; length <= valid.size(); ++length)
        attempt(valid.left(length));
    for (int round = 0; round < 4000; ++round) {
        QByteArray changed = valid;
        // Makes one to three edits at random positions. The literal has 14 characters, so an index
        // below 15 can also pick its closing NUL. An edit may hit the same place twice or put back
        // the byte that was there.
        for (int edits = 1 + int(random.bounded(3)); edits > 0; --edits)
            changed[random.bounded(int(changed.size()))] = "{}[]\":,0-.en\\u"[random.bounded(15)];
        attempt(changed);
    }
    EXPECT_GT(decoded, 0);  // some edits keep the record readable, so both outcomes were exercised
}
