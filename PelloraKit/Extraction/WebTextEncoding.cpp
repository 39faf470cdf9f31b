/*
 * Turns the encoding labels of web pages into converters and decodes page bytes with them. The
 * first lookup parses the bundled JSON into one static table; a WebTextEncoding is then just an
 * index into the table's entries, so it copies cheaply and compares by index. forLabel() leads
 * from a label to an index, while name(), canConvert() and decode() lead from the index back to
 * the entry. The table is not changed once loaded, which keeps indexes and the references name()
 * returns valid. A missing or unparsable resource ends the process instead of leaving a partial
 * table.
 */
#include "PelloraKit/Extraction/WebTextEncoding.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Json.h"

#include <QFile>
#include <QHash>
#include <string_view>

namespace pellora {

namespace {

// Selects the branch in decode(): `converter` passes the bytes to the entry's converter, the other
// two are handled by decode() itself and need none.
enum class Kind { converter, replacement, userDefined };

struct Entry {
    QString name;
    Kind kind = Kind::converter;
    // Empty for the other two kinds, and for an encoding without a row in converterNames.
    std::optional<TextEncoding> converter;
};

struct Table {
    std::vector<Entry> encodings;
    // From label to position in `encodings`. Keys stay as the resource spells them, so it must
    // list labels in lower case: forLabel() lower-cases only what it is asked for.
    QHash<QString, std::size_t> labels;
};

// The converter of each encoding of the table, by the table's name; the converter's canonical
// names, so that its own alias table cannot pick another repertoire.
struct ConverterName {
    std::string_view encoding;
    std::string_view converter;
};
constexpr ConverterName converterNames[] = {
    {"UTF-8", "UTF-8"},
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ibm-912_P100-1995"},
    {"ISO-8859-3", "ibm-913_P100-2000"},
    {"ISO-8859-4", "ibm-914_P100-1995"},
    {"ISO-8859-5", "ibm-915_P100-1995"},
    {"ISO-8859-6", "ibm-1089_P100-1995"},
    {"ISO-8859-7", "ibm-9005_X110-2007"},
    {"ISO-8859-8", "ibm-5012_P100-1999"},
    // The same bytes as ISO-8859-8; only the direction of the text differs.
    {"ISO-8859-8-I", "ibm-5012_P100-1999"},
    {"ISO-8859-10", "iso-8859_10-1998"},
    {"ISO-8859-13", "ibm-921_P100-1995"},
    {"ISO-8859-14", "iso-8859_14-1998"},
    {"ISO-8859-15", "ibm-923_P100-1998"},
    {"KOI8-R", "ibm-878_P100-1996"},
    {"KOI8-U", "ibm-1168_P100-2002"},
    {"macintosh", "macos-0_2-10.2"},
    {"windows-874", "windows-874-2000"},
    {"windows-1250", "ibm-5346_P100-1998"},
    {"windows-1251", "ibm-5347_P100-1998"},
    {"windows-1252", "ibm-5348_P100-1997"},
    {"windows-1253", "ibm-5349_P100-1998"},
    {"windows-1254", "ibm-5350_P100-1998"},
    {"windows-1255", "ibm-9447_P100-2002"},
    {"windows-1256", "ibm-9448_X100-2005"},
    {"windows-1257", "ibm-9449_P100-2002"},
    {"windows-1258", "ibm-5354_P100-1998"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
};

Entry entry(const QString& name)
{
    Entry result;
    result.name = name;
    if (name == QLatin1String("replacement")) {
        result.kind = Kind::replacement;
    } else if (name == QLatin1String("x-user-defined")) {
        result.kind = Kind::userDefined;
    } else if (name == QLatin1String("GBK") || name == QLatin1String("gb18030")) {
        // Browsers decode both with the GB 18030 decoder.
        result.converter = TextEncoding::gb18030WithLoneEuroByte();
    } else {
        // A name without a row is no error: its labels still resolve and name() works, but
        // canConvert() is false and decode() returns nothing.
        for (const ConverterName& known : converterNames) {
            if (name == QLatin1String(known.encoding.data(), qsizetype(known.encoding.size())))
                result.converter = TextEncoding::fromName(
                    QString::fromLatin1(known.converter.data(), qsizetype(known.converter.size())));
        }
    }
    return result;
}

[[noreturn]] void invalidResource(const char* what)
{
    qFatal("the embedded EncodingLabels.json %s", what);
}

Table load()
{
    QFile file(KitLocalization::kitBundlePath() + QStringLiteral("/EncodingLabels.json"));
    if (!file.open(QIODevice::ReadOnly))
        invalidResource("is missing");
    Table table;
    try {
        const JsonValue document = Json::parse(file.readAll());
        for (const JsonValue& group : document) {
            for (const JsonValue& encoding : group.at("encodings")) {
                // Taken before the push, so it is the position the new entry gets. Labels keep a
                // position, not a pointer, because growing the vector moves the entries.
                const std::size_t index = table.encodings.size();
                table.encodings.push_back(entry(QString::fromStdString(encoding.at("name").get<std::string>())));
                for (const JsonValue& label : encoding.at("labels"))
                    table.labels.insert(QString::fromStdString(label.get<std::string>()), index);
            }
        }
    } catch (const std::exception&) {
        invalidResource("is not the table of labels");
    }
    return table;
}

const Table& table()
{
    // A function-local static is initialised once even if several threads make the first call
    // together; the others wait for load() to finish.
    static const Table loaded = load();
    return loaded;
}

// An encoding the decoder itself relies on, by one of its labels.
WebTextEncoding required(QStringView label)
{
    const auto encoding = WebTextEncoding::forLabel(label);
    if (!encoding)
        invalidResource("lacks an encoding the decoder needs");
    return *encoding;
}

// Narrower than QChar::isSpace(): a vertical tab or a no-break space stays in the label, which
// then matches nothing unless the table lists it that way.
bool isLabelWhiteSpace(QChar c)
{
    return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r' || c == u' ';
}

}  // namespace

std::optional<WebTextEncoding> WebTextEncoding::forLabel(QStringView label)
{
    // For " UTF-8\n" (7 characters) start stops at 1 and end at 6, which leaves the 5 characters
    // of "UTF-8". For a label of white space alone start reaches end, the second loop does not run
    // and the slice is empty.
    qsizetype start = 0;
    qsizetype end = label.size();
    while (start < end && isLabelWhiteSpace(label[start]))
        ++start;
    while (end > start && isLabelWhiteSpace(label[end - 1]))
        --end;
    // ASCII lower-casing only: no other character may turn into a listed label.
    QString key = label.sliced(start, end - start).toString();
    // QString::toLower() would turn the Kelvin sign U+212A into "k", so that a label spelled with
    // it could match one such as "koi8-r".
    for (QChar& c : key) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    const auto found = table().labels.constFind(key);
    if (found == table().labels.constEnd())
        return std::nullopt;
    return WebTextEncoding(*found);
}

std::vector<WebTextEncoding> WebTextEncoding::all()
{
    std::vector<WebTextEncoding> encodings;
    for (std::size_t i = 0; i < table().encodings.size(); ++i)
        encodings.push_back(WebTextEncoding(i));
    return encodings;
}

WebTextEncoding WebTextEncoding::utf8()
{
    static const WebTextEncoding encoding = required(u"utf-8");
    return encoding;
}

WebTextEncoding WebTextEncoding::windows1252()
{
    static const WebTextEncoding encoding = required(u"windows-1252");
    return encoding;
}

const QString& WebTextEncoding::name() const
{
    return table().encodings[index_].name;
}

// True for "replacement" and "x-user-defined" although they have no converter. A true result
// therefore does not promise text: decode() still refuses non-empty input for "replacement" and
// invalid bytes elsewhere.
bool WebTextEncoding::canConvert() const
{
    const Entry& entry = table().encodings[index_];
    return entry.kind != Kind::converter || entry.converter.has_value();
}

std::optional<QString> WebTextEncoding::decode(const QByteArray& bytes) const
{
    const Entry& entry = table().encodings[index_];
    switch (entry.kind) {
    case Kind::replacement:
        // No bytes means nothing to refuse: the result is present but empty, unlike the absent one
        // below.
        if (bytes.isEmpty())
            return QString();
        return std::nullopt;
    case Kind::userDefined: {
        // Each byte gives exactly one UTF-16 unit, so the loop fills the whole uninitialised
        // buffer and no more.
        QString text(bytes.size(), Qt::Uninitialized);
        QChar* out = text.data();
        for (const char byte : bytes) {
            // Plain char may be signed, which would make bytes from 0x80 up negative and send them
            // down the ASCII branch. Byte 0x41 stays U+0041; 0xE9 becomes 0xF780 + 0x69 = U+F7E9.
            const auto value = static_cast<unsigned char>(byte);
            *out++ = QChar(value < 0x80 ? char16_t(value) : char16_t(0xF780 + value - 0x80));
        }
        return text;
    }
    case Kind::converter: break;
    }
    // The caller gets the same absent result as for invalid bytes; canConvert() tells the two
    // apart.
    if (!entry.converter)
        return std::nullopt;
    return entry.converter->decode(bytes);
}

WebTextEncoding WebTextEncoding::declaredInMeta() const
{
    // Compares the table's name, not the declared label, so every label of these encodings is
    // covered.
    const QString& encoding = name();
    if (encoding == QLatin1String("UTF-16BE") || encoding == QLatin1String("UTF-16LE"))
        return utf8();
    if (encoding == QLatin1String("x-user-defined"))
        return windows1252();
    return *this;
}

}  // namespace pellora
