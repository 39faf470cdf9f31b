/*
 * Searches the raw bytes of a page for the encoding label declared by a meta tag. The methods
 * share one cursor, position_, which only moves forward: whatever recognises a construct leaves
 * the cursor just behind it, and the main loop goes on from there. Comments, scripts, raw text
 * elements and templates are passed over as a whole, so a meta tag written inside them does not
 * count. Start tags are read into lower-cased names and attribute maps, and the first meta tag
 * that yields a label ends the search. The label is returned as text, without a check that it
 * names a known encoding.
 */
#include "PelloraKit/Extraction/MetaCharsetScanner.h"

#include "platform/foundation/Text.h"

#include <QStringList>
#include <array>

namespace pellora {

namespace {

bool isWhiteSpace(char byte)
{
    // The vertical tab is not white space in HTML, which is why it is absent.
    return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

bool isNameByte(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == ':'
        || byte == '-';
}

char lowered(char byte)
{
    // Folds ASCII letters only, independent of locale, so bytes of multi-byte characters pass
    // through unchanged.
    return byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : byte;
}

QByteArray lowercasedASCII(QByteArrayView bytes)
{
    QByteArray out(bytes.data(), bytes.size());
    for (char& byte : out)
        byte = lowered(byte);
    return out;
}

}  // namespace

bool MetaCharsetScanner::at(qsizetype index, QByteArrayView text) const
{
    // The range test has to come first, because sliced() requires a range inside the bytes.
    return index >= 0 && index + text.size() <= bytes_.size() && bytes_.sliced(index, text.size()) == text;
}

// Only the page's bytes are folded, so lowerText must be lower case already or it can never match.
bool MetaCharsetScanner::atLowercased(qsizetype index, QByteArrayView lowerText) const
{
    if (index < 0 || index + lowerText.size() > bytes_.size())
        return false;
    for (qsizetype i = 0; i < lowerText.size(); ++i) {
        if (lowered(bytes_[index + i]) != lowerText[i])
            return false;
    }
    return true;
}

// A name delimiter at `index`, or the end of the bytes.
bool MetaCharsetScanner::endsTagName(qsizetype index) const
{
    if (index >= bytes_.size())
        return true;
    const char byte = bytes_[index];
    return isWhiteSpace(byte) || byte == '>' || byte == '/';
}

qsizetype MetaCharsetScanner::skipWhiteSpace(qsizetype index) const
{
    while (index < bytes_.size() && isWhiteSpace(bytes_[index]))
        ++index;
    return index;
}

// Returns the index just after the first ">" outside quotes, so in </a title="x>y"> the inner ">"
// is passed over. If a quote or the tag is never closed, the result is the end of the bytes.
qsizetype MetaCharsetScanner::skipToTagEnd(qsizetype from) const
{
    char quote = 0;
    for (qsizetype i = from; i < bytes_.size(); ++i) {
        const char byte = bytes_[i];
        if (quote) {
            if (byte == quote)
                quote = 0;
        } else if (byte == '"' || byte == '\'') {
            quote = byte;
        } else if (byte == '>') {
            return i + 1;
        }
    }
    return bytes_.size();
}

// Needs position_ inside the bytes. False means the cursor stands on a "<" that does not open a
// comment and has not moved, so the caller must deal with it.
bool MetaCharsetScanner::skipTextOrComment()
{
    if (bytes_[position_] != '<') {
        ++position_;
        return true;
    }
    if (at(position_, "<!--")) {
        position_ += 4;
        skipComment();
        return true;
    }
    return false;
}

std::optional<QString> MetaCharsetScanner::scan()
{
    while (position_ < bytes_.size()) {
        if (skipTextOrComment())
            continue;
        if (position_ + 1 >= bytes_.size())
            return std::nullopt;
        const char next = bytes_[position_ + 1];
        if (next == '!' || next == '?' || next == '/') {
            // End tags need no matching here, because elements whose content must be ignored are
            // skipped together with their end tags by their own helpers.
            position_ = skipToTagEnd(position_ + 2);
            continue;
        }
        const auto tag = readStartTag();
        if (!tag) {
            // A "<" with no name after it, as in "a < b", is plain text; stepping over it keeps
            // the loop moving.
            ++position_;
            continue;
        }
        if (tag->name == "meta") {
            if (auto label = charset(tag->attributes))
                return label;
        } else if (tag->name == "plaintext") {
            // Nothing closes plaintext, so everything after it is text and cannot hold a tag.
            return std::nullopt;
        } else if (tag->name == "template") {
            skipTemplate();
        } else if (tag->name == "script") {
            skipScript();
        } else if (isRawTextElement(tag->name)) {
            skipRawText(tag->name);
        }
    }
    return std::nullopt;
}

// Without a name it returns nothing and leaves position_ alone, so the caller must advance.
// Otherwise position_ ends up behind the ">" or, for a tag cut off by the end of the bytes, at
// that end, and the attributes read so far are still returned.
std::optional<MetaCharsetScanner::StartTag> MetaCharsetScanner::readStartTag()
{
    qsizetype index = position_ + 1;
    while (index < bytes_.size() && isNameByte(bytes_[index]))
        ++index;
    if (index == position_ + 1)
        return std::nullopt;
    StartTag tag{lowercasedASCII(bytes_.sliced(position_ + 1, index - position_ - 1)), {}};
    for (;;) {
        index = skipWhiteSpace(index);
        if (index >= bytes_.size())
            break;
        const char byte = bytes_[index];
        if (byte == '>') {
            ++index;
            break;
        }
        // A slash between attributes only separates them, so it neither ends the tag nor joins a
        // name.
        if (byte == '/') {
            ++index;
            continue;
        }
        const qsizetype nameStart = index;
        while (index < bytes_.size() && !isWhiteSpace(bytes_[index]) && bytes_[index] != '=' && bytes_[index] != '>'
               && bytes_[index] != '/')
            ++index;
        if (index == nameStart) {
            ++index;  // a lone "="
            continue;
        }
        const QByteArray name = lowercasedASCII(bytes_.sliced(nameStart, index - nameStart));
        // White space is allowed on both sides of the equals sign, so charset = "utf-8" reads the
        // same as without the spaces. An attribute without a value is stored with an empty one.
        index = skipWhiteSpace(index);
        QString value;
        if (index < bytes_.size() && bytes_[index] == '=') {
            index = skipWhiteSpace(index + 1);
            value = readAttributeValue(index);
        }
        tag.attributes.try_emplace(name, std::move(value));  // the first occurrence wins
    }
    position_ = index;
    return tag;
}

// Moves index past the value, including a closing quote. An unquoted value ends only at white
// space or ">", so charset=utf-8/> gives "utf-8/".
QString MetaCharsetScanner::readAttributeValue(qsizetype& index) const
{
    if (index >= bytes_.size())
        return {};
    const char first = bytes_[index];
    if (first == '"' || first == '\'') {
        const qsizetype start = index + 1;
        qsizetype end = start;
        while (end < bytes_.size() && bytes_[end] != first)
            ++end;
        // With no closing quote the value takes all remaining bytes, and the bound keeps index
        // from passing the end.
        index = std::min(end + 1, bytes_.size());
        return QString::fromUtf8(bytes_.sliced(start, end - start));
    }
    const qsizetype start = index;
    while (index < bytes_.size() && !isWhiteSpace(bytes_[index]) && bytes_[index] != '>')
        ++index;
    return QString::fromUtf8(bytes_.sliced(start, index - start));
}

// Expects "</" at position_. An empty result means that no name followed and the cursor did not
// move, so the caller has to step on itself.
QByteArray MetaCharsetScanner::readEndTagName()
{
    const qsizetype start = position_ + 2;
    qsizetype end = start;
    while (end < bytes_.size() && isNameByte(bytes_[end]))
        ++end;
    const QByteArray name = lowercasedASCII(bytes_.sliced(start, end - start));
    if (!name.isEmpty())
        position_ = skipToTagEnd(end);
    return name;
}

namespace {

// The comment states of the HTML tokenizer. `ended` is not a state: the comment ended with the byte.
enum class CommentState {
    start,
    startDash,
    comment,
    lessThan,
    lessThanBang,
    lessThanBangDash,
    lessThanBangDashDash,
    endDash,
    end,
    endBang,
    ended,
};

struct CommentStep {
    CommentState next;
    bool reconsume;  // switch without moving past the byte
};

constexpr CommentStep advance(CommentState next)
{
    return {next, false};
}
constexpr CommentStep reconsume(CommentState next)
{
    return {next, true};
}

// Columns: "-", ">", "<", "!", any other byte.
constexpr std::size_t commentColumn(char byte)
{
    switch (byte) {
    case '-': return 0;
    case '>': return 1;
    case '<': return 2;
    case '!': return 3;
    default: return 4;
    }
}

using S = CommentState;
// The rows must stay in the order of CommentState, which indexes them; "ended" needs no row
// because skipComment() returns on it. For the text a--!> the path is comment, endDash, end,
// endBang, ended, and a ">" straight after the opening ends the comment at once.
constexpr std::array<std::array<CommentStep, 5>, 10> commentTable{{
    // start
    {advance(S::startDash), advance(S::ended), reconsume(S::comment), reconsume(S::comment), reconsume(S::comment)},
    // start dash
    {advance(S::end), advance(S::ended), reconsume(S::comment), reconsume(S::comment), reconsume(S::comment)},
    // comment
    {advance(S::endDash), advance(S::comment), advance(S::lessThan), advance(S::comment), advance(S::comment)},
    // less-than sign
    {reconsume(S::comment), reconsume(S::comment), advance(S::lessThan), advance(S::lessThanBang),
     reconsume(S::comment)},
    // less-than sign bang
    {advance(S::lessThanBangDash), reconsume(S::comment), reconsume(S::comment), reconsume(S::comment),
     reconsume(S::comment)},
    // less-than sign bang dash
    {advance(S::lessThanBangDashDash), reconsume(S::endDash), reconsume(S::endDash), reconsume(S::endDash),
     reconsume(S::endDash)},
    // less-than sign bang dash dash
    {reconsume(S::end), reconsume(S::end), reconsume(S::end), reconsume(S::end), reconsume(S::end)},
    // end dash
    {advance(S::end), reconsume(S::comment), reconsume(S::comment), reconsume(S::comment), reconsume(S::comment)},
    // end
    {advance(S::end), advance(S::ended), reconsume(S::comment), advance(S::endBang), reconsume(S::comment)},
    // end bang
    {advance(S::endDash), advance(S::ended), reconsume(S::comment), reconsume(S::comment), reconsume(S::comment)},
}};

}  // namespace

// Starts just behind "<!--". Steps that do not consume lead within a few turns to a state that
// does, so the loop always ends; an unclosed comment runs to the end of the bytes.
void MetaCharsetScanner::skipComment()
{
    CommentState state = CommentState::start;
    while (position_ < bytes_.size()) {
        const CommentStep step = commentTable[std::size_t(state)][commentColumn(bytes_[position_])];
        if (!step.reconsume)
            ++position_;
        // The table reaches "ended" only by consuming steps, so position_ is already behind the
        // closing ">".
        if (step.next == CommentState::ended)
            return;
        state = step.next;
    }
}

// A script that opens a comment and then a nested script tag is not closed by the next end tag. In
// <!-- <script></script> --></script> the states run escaped, doubleEscaped, escaped, data, and
// only the last end tag returns. A script left open consumes the rest of the bytes.
void MetaCharsetScanner::skipScript()
{
    enum class State { data, escaped, doubleEscaped };
    State state = State::data;
    // The 8 is the length of "</script"; the delimiter test after it keeps "</scripts>" from
    // closing the element.
    const auto atEndTag = [this](qsizetype index) { return atLowercased(index, "</script") && endsTagName(index + 8); };
    while (position_ < bytes_.size()) {
        switch (state) {
        case State::data:
            if (atEndTag(position_)) {
                position_ = skipToTagEnd(position_ + 8);
                return;
            }
            if (at(position_, "<!--")) {
                state = State::escaped;
                position_ += 4;
            } else {
                ++position_;
            }
            break;
        case State::escaped:
            if (atEndTag(position_)) {
                position_ = skipToTagEnd(position_ + 8);
                return;
            }
            if (atLowercased(position_, "<script") && endsTagName(position_ + 7)) {
                state = State::doubleEscaped;
                position_ += 7;
            } else if (at(position_, "-->")) {
                state = State::data;
                position_ += 3;
            } else {
                ++position_;
            }
            break;
        case State::doubleEscaped:
            if (atEndTag(position_)) {
                state = State::escaped;
                position_ += 8;
            } else if (at(position_, "-->")) {
                state = State::data;
                position_ += 3;
            } else {
                ++position_;
            }
            break;
        }
    }
}

// Only an end tag of the same name closes the element; comments and other tags inside are plain
// text.
void MetaCharsetScanner::skipRawText(const QByteArray& name)
{
    for (qsizetype i = position_; i + 2 < bytes_.size(); ++i) {
        if (bytes_[i] == '<' && bytes_[i + 1] == '/' && atLowercased(i + 2, name) && endsTagName(i + 2 + name.size())) {
            position_ = skipToTagEnd(i + 2 + name.size());
            return;
        }
    }
    // Without an end tag the rest of the page belongs to the element, so scan() finds nothing
    // more.
    position_ = bytes_.size();
}

void MetaCharsetScanner::skipTemplate()
{
    // Starts at 1 because the caller has already read the opening tag. A nested pair takes the
    // depth to 2 and back to 1, and the next end tag returns.
    int depth = 1;
    while (position_ < bytes_.size()) {
        if (skipTextOrComment())
            continue;
        if (position_ + 1 >= bytes_.size())
            return;
        const char next = bytes_[position_ + 1];
        if (next == '!' || next == '?') {
            position_ = skipToTagEnd(position_ + 2);
            continue;
        }
        if (next == '/') {
            const QByteArray name = readEndTagName();
            if (name.isEmpty()) {
                ++position_;
            } else if (name == "template") {
                if (depth == 1)
                    return;
                --depth;
            }
            continue;
        }
        // A meta tag read here is dropped on purpose of the branches below: none of them looks at
        // its attributes.
        const auto tag = readStartTag();
        if (!tag) {
            ++position_;
        } else if (tag->name == "template") {
            ++depth;
        } else if (tag->name == "script") {
            // Scripts and raw text are skipped inside templates too, so that a template tag quoted
            // in them does not change the depth.
            skipScript();
        } else if (tag->name == "plaintext") {
            position_ = bytes_.size();
        } else if (isRawTextElement(tag->name)) {
            skipRawText(tag->name);
        }
    }
}

std::optional<QString> MetaCharsetScanner::charset(const std::map<QByteArray, QString>& attributes)
{
    // A blank charset attribute does not end the matter; the http-equiv form on the same tag is
    // still tried.
    if (const auto found = attributes.find("charset");
        found != attributes.end() && !Text::trimmed(found->second).isEmpty())
        return found->second;
    const auto httpEquiv = attributes.find("http-equiv");
    const auto content = attributes.find("content");
    if (httpEquiv == attributes.end() || content == attributes.end()
        || Text::trimmed(httpEquiv->second).toLower() != QLatin1String("content-type"))
        return std::nullopt;
    // For "text/html; charset=utf-8" the first piece has no equals sign and is passed over, and
    // the second gives "utf-8". The first charset piece decides, even when its label is blank.
    for (const QString& piece : content->second.split(u';')) {
        const qsizetype equals = piece.indexOf(u'=');
        if (equals < 0 || Text::trimmed(piece.left(equals)).toLower() != QLatin1String("charset"))
            continue;
        const QString label = Text::trimmed(piece.mid(equals + 1));
        if (label.isEmpty())
            return std::nullopt;
        return label;
    }
    return std::nullopt;
}

bool MetaCharsetScanner::isRawTextElement(const QByteArray& name)
{
    // Names must arrive in lower case, as readStartTag() delivers them. Script and plaintext are
    // absent because their endings follow other rules.
    for (const char* element : {"style", "xmp", "iframe", "noembed", "noframes", "title", "textarea", "noscript"}) {
        if (name == element)
            return true;
    }
    return false;
}

}  // namespace pellora
