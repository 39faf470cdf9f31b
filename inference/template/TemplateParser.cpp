/*
 * Turns the text of a chat template into a tree of statements and expressions. parseTemplate first
 * runs the Lexer over the whole source, giving a flat list of chunks: plain text, or a tag already
 * cut into tokens. The Parser then walks that list once by recursive descent, with parseBody and
 * parseStatement calling each other for nested blocks and one method per precedence level for
 * expressions. Its methods share a cursor (tokens_, position_, line_) that parseBody points at
 * each new tag, so after a nested body the cursor stands on the tag that closed it. Errors leave
 * as ChatTemplateError, either syntax or unsupported.
 */
#include "inference/template/TemplateParser.h"

#include "inference/template/ChatTemplateError.h"
#include "inference/template/TemplateInterpreter.h"
#include "inference/template/TokenizerUtf8.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace pellora {

namespace {

using Expr = TemplateExpr;
using ExprPtr = std::unique_ptr<TemplateExpr>;

// How deeply statements and expressions may nest, a chain of operators counting one level per
// operator: parsing, rendering and freeing the tree all recurse through it. Real chat templates
// stay under thirty.
constexpr int maxNesting = 128;

// One token of a tag. The text is already processed: strings are decoded without their quotes,
// numbers have lost their underscores, and the end token has no text. The line is that of the
// tag's start, even for tokens further down in a tag of many lines.
struct Token {
    // The lexer puts an end token last in each tag it reads. The parser's peek methods index
    // without a bounds check and rely on it.
    enum class Type { name, string, integer, floating, op, end };
    Type type;
    std::string text;
    int line;
};

// A stretch of the source. Text chunks fill the text and leave the line at 0; variable and block
// chunks fill the tokens instead. Comments leave no chunk, only their effect on the whitespace
// around them.
struct Chunk {
    enum class Kind { text, variable, block };
    Kind kind;
    std::string text;
    std::vector<Token> tokens;
    int line;
};

// For templates that break the grammar. Being noreturn, it lets callers such as parsePrimary end
// on it without a return value.
[[noreturn]] void syntaxError(int line, const std::string& message)
{
    throw ChatTemplateError(ChatTemplateError::Case::syntax, "line " + std::to_string(line) + ": " + message);
}

// For input that is recognised but not offered here, such as an unknown filter or argument
// unpacking, so that callers can tell it from a malformed template by the error's case.
[[noreturn]] void unsupported(int line, const std::string& message)
{
    throw ChatTemplateError(ChatTemplateError::Case::unsupported, "line " + std::to_string(line) + ": " + message);
}

// A fixed ASCII set, independent of the locale. Unlike std::isspace it also accepts a negative
// char, which the bytes of multi-byte UTF-8 text can be.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Splits the source at its tags and settles whitespace control, so the parser sees text exactly as
// it is to be output.
class Lexer {
public:
    explicit Lexer(std::string source) : src_(std::move(source))
    {
        // Drops a single final line break: "a\n\n" becomes "a\n", and "a\r\n" becomes "a".
        if (!src_.empty() && src_.back() == '\n') {
            src_.pop_back();
            if (!src_.empty() && src_.back() == '\r')
                src_.pop_back();
        }
        // Has to come after the trimming above, so that the index describes the source as it is
        // then read.
        for (std::size_t i = src_.find('\n'); i != std::string::npos; i = src_.find('\n', i + 1))
            newlines_.push_back(i);
    }

    // Each pass takes the text up to the next tag, trims it by the marks of the tag before and the
    // tag after, then reads that tag. The two flags carry what the previous tag asks of the text
    // that follows it.
    std::vector<Chunk> run()
    {
        std::vector<Chunk> chunks;
        std::size_t pos = 0;
        bool stripLeading = false, trimNewline = false;
        while (true) {
            std::size_t start = pos;
            // A brace opens a tag only before another brace, a percent sign or a hash. In "a{b{{ c
            // }}" the search passes the brace at 1 and stops at 3.
            while ((start = src_.find('{', start)) != std::string::npos) {
                if (start + 1 < src_.size()
                    && (src_[start + 1] == '{' || src_[start + 1] == '%' || src_[start + 1] == '#'))
                    break;
                ++start;
            }
            std::size_t dataStart = pos;
            // The line break right after a block or comment tag belongs to the tag, so a tag on
            // its own line leaves no empty line in the output.
            if (trimNewline && dataStart < src_.size() && src_[dataStart] == '\n' && dataStart != start)
                ++dataStart;
            std::string text = src_.substr(dataStart, (start == std::string::npos ? src_.size() : start) - dataStart);
            // A closing "-" removes all whitespace up to the next visible character, across
            // several lines if need be.
            if (stripLeading) {
                std::size_t k = 0;
                while (k < text.size() && isSpace(text[k]))
                    ++k;
                text.erase(0, k);
            }
            // Whether the text begins at the start of a line, read from the source because the
            // line break before it may have been skipped just above. In "{% if a %}\n  {% if b %}"
            // the second text is two spaces with no newline of its own; only this flag shows that
            // they are indentation.
            const bool lineStarting = dataStart == 0 || src_[dataStart - 1] == '\n';
            if (start == std::string::npos) {
                push(chunks, std::move(text));
                break;
            }
            const char kind = src_[start + 1];
            std::size_t p = start + 2;
            // The mark directly after the opening delimiter: "-" strips the text before the tag,
            // "+" keeps even the indentation that would otherwise go.
            const bool minus = p < src_.size() && src_[p] == '-';
            const bool plus = p < src_.size() && src_[p] == '+';
            if (minus || plus)
                ++p;
            if (minus) {
                while (!text.empty() && isSpace(text.back()))
                    text.pop_back();
            } else if (kind != '{' && !plus) {
                const std::size_t lineStart = text.rfind('\n');
                const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
                if (lineStart != std::string::npos || lineStarting) {
                    bool blank = true;
                    for (std::size_t k = from; k < text.size(); ++k)
                        blank = blank && isSpace(text[k]);
                    if (blank)
                        text.erase(from);
                }
            }
            push(chunks, std::move(text));
            const int line = lineAt(start);
            if (kind == '#') {
                const std::size_t close = src_.find("#}", p);
                if (close == std::string::npos)
                    syntaxError(line, "unclosed comment");
                // Requiring close > p keeps the dash in "{#-#}" from counting twice: it was
                // consumed as the opening mark, so it does not also strip the text that follows.
                stripLeading = close > p && src_[close - 1] == '-';
                trimNewline = true;
                pos = close + 2;
                continue;
            }
            Chunk chunk{kind == '{' ? Chunk::Kind::variable : Chunk::Kind::block, {}, {}, line};
            // Also sets both flags for the next pass, from the way this tag closes.
            pos = tokenize(p, kind == '{' ? '}' : '%', chunk.tokens, stripLeading, trimNewline);
            // tokenize treats both kinds of tag alike. A line break after a variable is output, so
            // the request to trim it is taken back here.
            if (kind == '{')
                trimNewline = false;
            chunks.push_back(std::move(chunk));
        }
        return chunks;
    }

private:
    // Empty text gets no chunk, so trimming a text away entirely also spares the parser and the
    // interpreter a statement.
    static void push(std::vector<Chunk>& chunks, std::string text)
    {
        if (!text.empty())
            chunks.push_back({Chunk::Kind::text, std::move(text), {}, 0});
    }

    // One more than the newlines before `pos`: a search of the newline index, so that a source of
    // many tags costs no more than its length.
    int lineAt(std::size_t pos) const
    {
        return 1 + int(std::lower_bound(newlines_.begin(), newlines_.end(), pos) - newlines_.begin());
    }

    // Reads expression tokens up to the closing delimiter; returns the position after it.
    std::size_t tokenize(std::size_t p, char closeChar, std::vector<Token>& tokens, bool& stripLeading,
                         bool& trimNewline)
    {
        const int line = lineAt(p);
        while (true) {
            while (p < src_.size() && isSpace(src_[p]))
                ++p;
            if (p >= src_.size())
                syntaxError(line, "unclosed tag");
            const char c = src_[p];
            // Tested before operators; otherwise the sign in "-%}" would become a minus token with
            // no operand after it. A "+" here keeps the line break that a plain close would trim.
            if ((c == '-' || c == '+') && p + 2 < src_.size() + 0 && src_[p + 1] == closeChar && src_[p + 2] == '}') {
                stripLeading = c == '-';
                trimNewline = c != '+';
                tokens.push_back({Token::Type::end, {}, line});
                return p + 3;
            }
            if (c == closeChar && p + 1 < src_.size() && src_[p + 1] == '}') {
                stripLeading = false;
                trimNewline = true;
                tokens.push_back({Token::Type::end, {}, line});
                return p + 2;
            }
            if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
                std::size_t q = p;
                while (q < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[q])) || src_[q] == '_'))
                    ++q;
                tokens.push_back({Token::Type::name, src_.substr(p, q - p), line});
                p = q;
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                // Takes digits and underscores, then a fraction and an exponent if they are
                // complete. A sign is never part of the number; it arrives as an operator of its
                // own.
                std::size_t q = p;
                bool floating = false;
                while (q < src_.size() && (std::isdigit(static_cast<unsigned char>(src_[q])) || src_[q] == '_'))
                    ++q;
                // The dot counts only with a digit after it, so "1.5" is one token while in "1.x"
                // the dot is left for the parser.
                if (q + 1 < src_.size() && src_[q] == '.' && std::isdigit(static_cast<unsigned char>(src_[q + 1]))) {
                    floating = true;
                    ++q;
                    while (q < src_.size() && std::isdigit(static_cast<unsigned char>(src_[q])))
                        ++q;
                }
                if (q < src_.size() && (src_[q] == 'e' || src_[q] == 'E')) {
                    // Looks ahead with r and moves q only once a digit is found. "2e5" and "2e-5"
                    // are floating, but "2e" gives the integer 2 followed by the name "e".
                    std::size_t r = q + 1;
                    if (r < src_.size() && (src_[r] == '+' || src_[r] == '-'))
                        ++r;
                    if (r < src_.size() && std::isdigit(static_cast<unsigned char>(src_[r]))) {
                        floating = true;
                        q = r;
                        while (q < src_.size() && std::isdigit(static_cast<unsigned char>(src_[q])))
                            ++q;
                    }
                }
                std::string number = src_.substr(p, q - p);
                // "1_000" becomes "1000". Left in, the underscore would stop strtoll early and
                // integerLiteral would refuse the number.
                std::erase(number, '_');
                tokens.push_back({floating ? Token::Type::floating : Token::Type::integer, number, line});
                p = q;
            } else if (c == '\'' || c == '"') {
                p = readString(p, tokens, line);
            } else {
                // Two characters win over one, so "<=" is a single token and "a == b" is never
                // taken for a keyword argument's "=". A "!" passes only as part of "!=".
                static const char* const twoCharacter[] = {"//", "**", "==", "!=", "<=", ">="};
                std::string op(1, c);
                for (const char* candidate : twoCharacter)
                    if (src_.compare(p, 2, candidate) == 0)
                        op = candidate;
                if (op.size() == 1 && std::string("+-*/%~<>=()[]{},.:|").find(c) == std::string::npos)
                    syntaxError(line, std::string("unexpected character '") + c + "'");
                tokens.push_back({Token::Type::op, op, line});
                p += op.size();
            }
        }
    }

    // Expects p on the opening quote, decodes the escapes and returns the position after the
    // closing quote. The other kind of quote is an ordinary character inside the string, and so is
    // a closing delimiter such as "}}".
    std::size_t readString(std::size_t p, std::vector<Token>& tokens, int line)
    {
        const char quote = src_[p++];
        std::string value;
        while (true) {
            if (p >= src_.size())
                syntaxError(line, "unclosed string");
            const char c = src_[p++];
            if (c == quote)
                break;
            if (c != '\\') {
                value += c;
                continue;
            }
            if (p >= src_.size())
                syntaxError(line, "unclosed string");
            const char e = src_[p++];
            switch (e) {
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            case 'r': value += '\r'; break;
            case '0': value += '\0'; break;
            case 'b': value += '\b'; break;
            case 'f': value += '\f'; break;
            case 'v': value += '\v'; break;
            case 'a': value += '\a'; break;
            case '\\': value += '\\'; break;
            case '\'': value += '\''; break;
            case '"': value += '"'; break;
            // A backslash at the end of a line joins it to the next: neither of the two reaches
            // the value.
            case '\n': break;
            case 'x':
            case 'u':
            case 'U': {
                // The length is fixed by the letter, and what follows is ordinary text: "\x41B" is
                // "A" and then "B".
                const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                if (p + digits > src_.size())
                    syntaxError(line, "short escape");
                const std::string hex = src_.substr(p, digits);
                // Checked first because strtoul is laxer: it would accept a sign or leading space
                // and stop quietly at a wrong character.
                for (const char h : hex)
                    if (!std::isxdigit(static_cast<unsigned char>(h)))
                        syntaxError(line, "bad escape");
                // At most eight hex digits, so the value fits in 32 bits. All three forms name a
                // code point, not a raw byte.
                const auto codePoint = static_cast<char32_t>(std::strtoul(hex.c_str(), nullptr, 16));
                if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
                    syntaxError(line, "bad escape");
                TokenizerUtf8::append(value, codePoint);
                p += digits;
                break;
            }
            // An unknown escape keeps its backslash, as in Python: "\d" stays two characters.
            default: value += '\\'; value += e;
            }
        }
        tokens.push_back({Token::Type::string, value, line});
        return p;
    }

    std::string src_;
    std::vector<std::size_t> newlines_;  // positions of the source's newlines, ascending
};

// An integer literal; Python's integers are unbounded, ours are 64-bit.
std::int64_t integerLiteral(const std::string& digits, int line)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number. 9223372036854775807 is the largest literal accepted.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (errno == ERANGE || end != digits.c_str() + digits.size())
        unsupported(line, "integer out of range");
    return value;
}

// Builds the tree from the chunks in one forward pass. An instance serves a single parse, since
// text is moved out of the chunks as they are read.
class Parser {
public:
    explicit Parser(std::vector<Chunk> chunks) : chunks_(std::move(chunks)) {}

    std::vector<TemplateStmt> parseAll()
    {
        // With no end tags asked for, parseBody runs to the last chunk. A stray "{% endif %}" at
        // this level reaches parseStatement, which reports it.
        std::string endTag;
        auto body = parseBody({}, endTag);
        return body;
    }

private:
    // Levels entered by one parsing function, given back when it returns.
    class Deeper {
    public:
        explicit Deeper(Parser& parser, int levels = 1) : parser_(parser) { add(levels); }
        ~Deeper() { parser_.nesting_ -= added_; }
        Deeper(const Deeper&) = delete;
        Deeper& operator=(const Deeper&) = delete;
        // Counts before it checks, so the destructor returns the right number when a later add
        // throws. If the constructor itself throws, the levels stay counted, which no longer
        // matters because the error ends the parse.
        void add(int levels = 1)
        {
            parser_.nesting_ += levels;
            added_ += levels;
            if (parser_.nesting_ > maxNesting)
                syntaxError(parser_.line_, "the template nests too deeply");
        }

    private:
        Parser& parser_;
        int added_ = 0;
    };

    // Statements up to one of `endTags` (consumed and reported in `endTag`).
    std::vector<TemplateStmt> parseBody(const std::set<std::string>& endTags, std::string& endTag)
    {
        const Deeper deeper(*this);
        std::vector<TemplateStmt> body;
        while (index_ < chunks_.size()) {
            // Stays valid through the recursion below because chunks_ is never resized during the
            // parse. The token references handed out by next() depend on the same.
            Chunk& chunk = chunks_[index_++];
            if (chunk.kind == Chunk::Kind::text) {
                TemplateStmt stmt;
                stmt.kind = TemplateStmt::Kind::text;
                stmt.text = std::move(chunk.text);
                body.push_back(std::move(stmt));
                continue;
            }
            // Moves the shared cursor to this tag. The methods below read from it, and nothing
            // restores the previous tag's position.
            tokens_ = &chunk.tokens;
            position_ = 0;
            line_ = chunk.line;
            if (chunk.kind == Chunk::Kind::variable) {
                TemplateStmt stmt;
                stmt.kind = TemplateStmt::Kind::output;
                stmt.line = line_;
                stmt.expr = parseExpression();
                expectEnd();
                body.push_back(std::move(stmt));
                continue;
            }
            const Token& tag = next();
            if (tag.type != Token::Type::name)
                syntaxError(line_, "a block tag must start with a name");
            if (endTags.count(tag.text)) {
                endTag = tag.text;
                return body;
            }
            body.push_back(parseStatement(tag.text));
        }
        // The names are sorted, and the real end tag comes last in the sets used here: "elif",
        // "else", "endif" names "endif". The line reported is that of the last tag read.
        if (!endTags.empty())
            syntaxError(line_, "missing {% " + *endTags.rbegin() + " %}");
        return body;
    }

    // Called with the cursor just behind the tag's name. For a block it also reads the bodies and
    // the closing tag, so on return the whole statement is consumed.
    TemplateStmt parseStatement(const std::string& tag)
    {
        TemplateStmt stmt;
        // Taken now, because parsing a body moves line_ on to later tags.
        stmt.line = line_;
        std::string endTag;
        if (tag == "if") {
            auto condition = parseExpression();
            expectEnd();
            // Each pass adds one condition with its body. "if a", "elif b", "else" gives two
            // branches and an elseBody. The chain stays flat, so its length does not count as
            // nesting.
            while (true) {
                auto branch = parseBody({"elif", "else", "endif"}, endTag);
                stmt.branches.emplace_back(std::move(condition), std::move(branch));
                if (endTag == "elif") {
                    condition = parseExpression();
                    expectEnd();
                    continue;
                }
                if (endTag == "else") {
                    expectEnd();
                    // Only "endif" may close the else part; a second "else" or a late "elif" goes
                    // to parseStatement and is an error.
                    stmt.elseBody = parseBody({"endif"}, endTag);
                }
                expectEnd();
                break;
            }
            stmt.kind = TemplateStmt::Kind::ifChain;
        } else if (tag == "for") {
            stmt.kind = TemplateStmt::Kind::forLoop;
            stmt.targets = parseTargets();
            expectName("in");
            // parseOr and not parseExpression, which would take the loop's filter in "for m in
            // list if m.x" for the start of an inline conditional.
            stmt.expr = parseOr();
            if (peekName("if")) {
                next();
                stmt.condition = parseOr();
            }
            if (peekName("recursive"))
                unsupported(line_, "recursive loops");
            expectEnd();
            stmt.body = parseBody({"else", "endfor"}, endTag);
            if (endTag == "else") {
                expectEnd();
                stmt.elseBody = parseBody({"endfor"}, endTag);
            }
            expectEnd();
        } else if (tag == "set") {
            const Token& target = next();
            if (target.type != Token::Type::name)
                syntaxError(line_, "set needs a name");
            stmt.targets.push_back(target.text);
            // "set ns.x = 1" gives the target "ns" with the attribute "x"; "set a, b = 1, 2" gives
            // two targets and a tuple. The two forms do not mix.
            if (peekOp(".")) {
                next();
                const Token& attribute = next();
                if (attribute.type != Token::Type::name)
                    syntaxError(line_, "set needs an attribute name");
                stmt.attribute = attribute.text;
            } else {
                while (peekOp(",")) {
                    next();
                    const Token& more = next();
                    if (more.type != Token::Type::name)
                        syntaxError(line_, "set needs names");
                    stmt.targets.push_back(more.text);
                }
            }
            // No "=" before the end of the tag means the block form, whose value is the body up to
            // "endset".
            if (peekEnd()) {
                if (stmt.targets.size() != 1 || !stmt.attribute.empty())
                    syntaxError(line_, "a set block takes one name");
                expectEnd();
                stmt.kind = TemplateStmt::Kind::setBlock;
                stmt.body = parseBody({"endset"}, endTag);
                expectEnd();
            } else {
                expectOp("=");
                stmt.kind = TemplateStmt::Kind::set;
                stmt.expr = parseTuple();
                expectEnd();
            }
        } else if (tag == "macro") {
            stmt.kind = TemplateStmt::Kind::macro;
            const Token& name = next();
            if (name.type != Token::Type::name)
                syntaxError(line_, "macro needs a name");
            stmt.text = name.text;
            expectOp("(");
            // The defaults run parallel to the targets, with null where a parameter has none:
            // "m(a, b=1)" gives the targets a and b and the defaults null and 1. A trailing comma
            // is accepted.
            while (!peekOp(")")) {
                const Token& parameter = next();
                if (parameter.type != Token::Type::name)
                    syntaxError(line_, "bad macro parameter");
                stmt.targets.push_back(parameter.text);
                if (peekOp("=")) {
                    next();
                    stmt.defaults.push_back(parseExpression());
                } else {
                    stmt.defaults.push_back(nullptr);
                }
                if (!peekOp(")"))
                    expectOp(",");
            }
            next();
            expectEnd();
            stmt.body = parseBody({"endmacro"}, endTag);
            expectEnd();
        } else if (tag == "break" || tag == "continue") {
            stmt.kind = tag == "break" ? TemplateStmt::Kind::breakLoop : TemplateStmt::Kind::continueLoop;
            expectEnd();
        } else if (tag == "generation") {
            // Marks the assistant's part for training masks; renders its body unchanged.
            expectEnd();
            // Expressed as an if whose condition is the literal true, so the tree needs no
            // statement kind of its own for it.
            stmt.kind = TemplateStmt::Kind::ifChain;
            auto always = std::make_unique<Expr>();
            always->literal = TemplateValue::fromBool(true);
            stmt.branches.emplace_back(std::move(always), parseBody({"endgeneration"}, endTag));
            expectEnd();
        } else if (tag == "elif" || tag == "else" || tag.rfind("end", 0) == 0) {
            syntaxError(line_, "unexpected {% " + tag + " %}");
        } else {
            unsupported(line_, "the tag \"" + tag + "\"");
        }
        return stmt;
    }

    // One or more loop variables, in optional parentheses: "k, v" and "(k, v)" give the same list.
    // Nested groups such as "a, (b, c)" are refused.
    std::vector<std::string> parseTargets()
    {
        std::vector<std::string> targets;
        const bool parenthesised = peekOp("(");
        if (parenthesised)
            next();
        // From the second pass on, the first next() consumes the comma that the loop condition
        // only peeked at.
        do {
            if (!targets.empty())
                next();
            const Token& name = next();
            if (name.type != Token::Type::name)
                syntaxError(line_, "loop needs variable names");
            targets.push_back(name.text);
        } while (peekOp(","));
        if (parenthesised)
            expectOp(")");
        return targets;
    }

    // Expressions ------------------------------------------------------------------------------

    ExprPtr make(Expr::Kind kind, std::string name = {})
    {
        auto expr = std::make_unique<Expr>();
        expr->kind = kind;
        expr->name = std::move(name);
        expr->line = line_;
        return expr;
    }

    // A value that may be a tuple without parentheses, as on the right of "set". Without a comma
    // the expression comes back unwrapped; "1," gives a tuple of one.
    ExprPtr parseTuple()
    {
        auto first = parseExpression();
        if (!peekOp(","))
            return first;
        auto tuple = make(Expr::Kind::tupleLiteral);
        tuple->children.push_back(std::move(first));
        while (peekOp(",")) {
            next();
            if (peekEnd())
                break;
            tuple->children.push_back(parseExpression());
        }
        return tuple;
    }

    // The lowest precedence level, including the inline conditional. Its children are stored
    // condition first: "a if c else b" gives c, a, b, and without an else there are only two. The
    // else part recurses, so conditionals chain to the right.
    ExprPtr parseExpression()
    {
        const Deeper deeper(*this);
        auto expr = parseOr();
        if (!peekName("if"))
            return expr;
        next();
        auto conditional = make(Expr::Kind::conditional);
        auto condition = parseOr();
        conditional->children.push_back(std::move(condition));
        conditional->children.push_back(std::move(expr));
        if (peekName("else")) {
            next();
            conditional->children.push_back(parseExpression());
        }
        return conditional;
    }

    ExprPtr parseOr() { return parseLogical("or", Expr::Kind::logicalOr, &Parser::parseAnd); }
    ExprPtr parseAnd() { return parseLogical("and", Expr::Kind::logicalAnd, &Parser::parseNot); }

    // Shared loop for "or" and "and". Operators group to the left: "a or b or c" becomes (a or b)
    // or c.
    ExprPtr parseLogical(const char* keyword, Expr::Kind kind, ExprPtr (Parser::*operand)())
    {
        auto left = (this->*operand)();
        // Starts at zero and grows by one per operator. The loop does not recurse, but each
        // operator puts the tree so far one level deeper. In "{{ a or b or c }}" the body and the
        // expression take one level each and the operators two, so the count peaks at 4.
        Deeper deeper(*this, 0);
        while (peekName(keyword)) {
            next();
            deeper.add();
            auto node = make(kind);
            node->children.push_back(std::move(left));
            node->children.push_back((this->*operand)());
            left = std::move(node);
        }
        return left;
    }

    // Binds more loosely than comparisons: "not a == b" is not (a == b).
    ExprPtr parseNot()
    {
        if (peekName("not")) {
            next();
            const Deeper deeper(*this);
            auto node = make(Expr::Kind::logicalNot);
            node->children.push_back(parseNot());
            return node;
        }
        return parseCompare();
    }

    // The text must equal the rawName of a TemplateOperator. One that matches none would silently
    // leave op at its default, so a new operator has to be added there as well as in the calling
    // method.
    ExprPtr binary(std::string_view text, ExprPtr left, ExprPtr right)
    {
        auto node = make(Expr::Kind::binary);
        for (const auto op : allCases<TemplateOperator>)
            if (rawName(op) == text)
                node->op = op;
        node->children.push_back(std::move(left));
        node->children.push_back(std::move(right));
        return node;
    }

    ExprPtr parseCompare()
    {
        auto left = parseMath1();
        Deeper deeper(*this, 0);
        while (true) {
            std::string op;
            if (peekOp("==") || peekOp("!=") || peekOp("<") || peekOp(">") || peekOp("<=") || peekOp(">=")) {
                op = next().text;
            } else if (peekName("in")) {
                next();
                op = "in";
            } else if (peekName("not") && position_ + 1 < tokens_->size()
                       && (*tokens_)[position_ + 1].type == Token::Type::name
                       && (*tokens_)[position_ + 1].text == "in") {
                next();
                next();
                op = "not in";
            } else {
                return left;
            }
            deeper.add();
            left = binary(op, std::move(left), parseMath1());
        }
    }

    ExprPtr parseMath1()
    {
        auto left = parseConcat();
        Deeper deeper(*this, 0);
        while (peekOp("+") || peekOp("-")) {
            deeper.add();
            const std::string op = next().text;
            left = binary(op, std::move(left), parseConcat());
        }
        return left;
    }

    // Concatenation binds tighter than "+" and "-" but looser than "*": "a ~ b + c" is (a ~ b) +
    // c, and "a ~ b * c" is a ~ (b * c).
    ExprPtr parseConcat()
    {
        auto left = parseMath2();
        Deeper deeper(*this, 0);
        while (peekOp("~")) {
            deeper.add();
            next();
            left = binary("~", std::move(left), parseMath2());
        }
        return left;
    }

    ExprPtr parseMath2()
    {
        auto left = parsePow();
        Deeper deeper(*this, 0);
        while (peekOp("*") || peekOp("/") || peekOp("//") || peekOp("%")) {
            deeper.add();
            const std::string op = next().text;
            left = binary(op, std::move(left), parsePow());
        }
        return left;
    }

    // Groups to the left like the other operators: "2 ** 3 ** 2" is (2 ** 3) ** 2 = 64, where
    // Python gives 512. A sign binds tighter still, so "-2 ** 2" is (-2) ** 2 = 4.
    ExprPtr parsePow()
    {
        auto left = parseUnary(true);
        Deeper deeper(*this, 0);
        while (peekOp("**")) {
            deeper.add();
            next();
            left = binary("**", std::move(left), parseUnary(true));
        }
        return left;
    }

    // A sign applies after attributes, subscripts and calls but before filters and tests. The
    // operand is read with withFilter false, so "-x.y|f" negates x.y and then filters the result.
    ExprPtr parseUnary(bool withFilter)
    {
        ExprPtr node;
        if (peekOp("-") || peekOp("+")) {
            const bool minus = next().text == "-";
            const Deeper deeper(*this);
            node = make(minus ? Expr::Kind::negate : Expr::Kind::plus);
            node->children.push_back(parseUnary(false));
        } else {
            node = parsePrimary();
        }
        node = parsePostfix(std::move(node));
        if (withFilter)
            node = parseFilterExpr(std::move(node));
        return node;
    }

    // Reads one operand, without anything that follows it. Any name that is not a constant becomes
    // a variable, keywords included, so callers have to check for keywords first.
    ExprPtr parsePrimary()
    {
        const Token& token = next();
        switch (token.type) {
        case Token::Type::name: {
            auto node = make(Expr::Kind::literal);
            if (token.text == "true" || token.text == "True")
                node->literal = TemplateValue::fromBool(true);
            else if (token.text == "false" || token.text == "False")
                node->literal = TemplateValue::fromBool(false);
            else if (token.text == "none" || token.text == "None")
                node->literal = TemplateValue::none();
            else {
                node->kind = Expr::Kind::name;
                node->name = token.text;
            }
            return node;
        }
        case Token::Type::string: {
            std::string text = token.text;
            // Adjacent string literals join into one, as in Python: 'a' 'b' is 'ab'.
            while (position_ < tokens_->size() && (*tokens_)[position_].type == Token::Type::string)
                text += next().text;
            auto node = make(Expr::Kind::literal);
            node->literal = TemplateValue::trustedString(std::move(text));
            return node;
        }
        case Token::Type::integer: {
            auto node = make(Expr::Kind::literal);
            node->literal = TemplateValue::fromInt(integerLiteral(token.text, line_));
            return node;
        }
        case Token::Type::floating: {
            auto node = make(Expr::Kind::literal);
            // Python's float(): out of range is infinity (or zero), not an error.
            node->literal = TemplateValue::fromDouble(std::strtod(token.text.c_str(), nullptr));
            return node;
        }
        case Token::Type::op:
            // Parentheses alone only group and leave no node. "()" is an empty tuple and "(a,)" a
            // tuple of one; it is the comma that makes the tuple.
            if (token.text == "(") {
                if (peekOp(")")) {
                    next();
                    return make(Expr::Kind::tupleLiteral);
                }
                auto first = parseExpression();
                if (peekOp(")")) {
                    next();
                    return first;
                }
                auto tuple = make(Expr::Kind::tupleLiteral);
                tuple->children.push_back(std::move(first));
                while (peekOp(",")) {
                    next();
                    if (peekOp(")"))
                        break;
                    tuple->children.push_back(parseExpression());
                }
                expectOp(")");
                return tuple;
            }
            if (token.text == "[") {
                auto list = make(Expr::Kind::listLiteral);
                while (!peekOp("]")) {
                    list->children.push_back(parseExpression());
                    if (!peekOp("]"))
                        expectOp(",");
                }
                next();
                return list;
            }
            if (token.text == "{") {
                // Keys and values alternate in the children, so n entries give 2n children and a
                // key always has an even index.
                auto dict = make(Expr::Kind::dictLiteral);
                while (!peekOp("}")) {
                    dict->children.push_back(parseExpression());
                    expectOp(":");
                    dict->children.push_back(parseExpression());
                    if (!peekOp("}"))
                        expectOp(",");
                }
                next();
                return dict;
            }
            break;
        default: break;
        }
        syntaxError(line_,
                    "unexpected "
                        + (token.type == Token::Type::end ? std::string("end of tag") : "'" + token.text + "'"));
    }

    // Wraps the node once per link, so the last link ends up outermost: "a.b[0]" is an item of an
    // attribute of a.
    ExprPtr parsePostfix(ExprPtr node)
    {
        Deeper deeper(*this, 0);
        while (true) {
            if (peekOp(".") || peekOp("[") || peekOp("("))
                deeper.add();
            if (peekOp(".")) {
                next();
                const Token& attribute = next();
                if (attribute.type == Token::Type::name) {
                    auto access = make(Expr::Kind::attribute, attribute.text);
                    access->children.push_back(std::move(node));
                    node = std::move(access);
                } else if (attribute.type == Token::Type::integer) {
                    auto access = make(Expr::Kind::item);
                    access->children.push_back(std::move(node));
                    auto index = make(Expr::Kind::literal);
                    index->literal = TemplateValue::fromInt(integerLiteral(attribute.text, line_));
                    access->children.push_back(std::move(index));
                    node = std::move(access);
                } else {
                    syntaxError(line_, "expected an attribute name");
                }
            } else if (peekOp("[")) {
                next();
                node = parseSubscript(std::move(node));
            } else if (peekOp("(")) {
                next();
                node = parseCall(std::move(node));
            } else {
                return node;
            }
        }
    }

    // Called behind the "[". Expressions land in the slot given by the number of colons so far:
    // "x[1:]" fills slot 0, "x[::2]" only slot 2. The check on the count keeps the index within
    // the three slots.
    ExprPtr parseSubscript(ExprPtr subject)
    {
        ExprPtr parts[3];
        int colons = 0;
        while (!peekOp("]")) {
            if (peekOp(":")) {
                next();
                if (++colons > 2)
                    syntaxError(line_, "bad slice");
                continue;
            }
            // A second expression without a colon between, as in "x[a b]" or "x[1, 2]".
            if (parts[colons])
                syntaxError(line_, "bad subscript");
            parts[colons] = parseExpression();
        }
        next();
        if (colons == 0) {
            if (!parts[0])
                syntaxError(line_, "empty subscript");
            auto item = make(Expr::Kind::item);
            item->children.push_back(std::move(subject));
            item->children.push_back(std::move(parts[0]));
            return item;
        }
        auto slice = make(Expr::Kind::slice);
        slice->children.push_back(std::move(subject));
        // A slice has four children: the subject, start, stop and step, with null for a part left
        // out. Readers of the tree must check for null.
        for (auto& part : parts)
            slice->children.push_back(std::move(part));
        return slice;
    }

    // After "(": arguments up to ")".
    // After "(": a call of `callee` with its arguments.
    ExprPtr parseCall(ExprPtr callee)
    {
        auto call = make(Expr::Kind::call);
        call->children.push_back(std::move(callee));
        // An empty name for the callee, so that argumentNames and children share their indexes.
        // Filters and tests do the same for their subject.
        call->argumentNames.push_back({});
        parseArguments(*call);
        return call;
    }

    // Reads up to and including the ")" and appends to both lists in step: "f(1, sep='x')" ends
    // with the children f, 1, 'x' and the names "", "", "sep".
    void parseArguments(Expr& call)
    {
        while (!peekOp(")")) {
            if (peekOp("*") || peekOp("**"))
                unsupported(line_, "argument unpacking");
            std::string keyword;
            // A name directly followed by "=" is a keyword; anything else is an expression that
            // may merely begin with a name.
            if (position_ + 1 < tokens_->size() && (*tokens_)[position_].type == Token::Type::name
                && (*tokens_)[position_ + 1].type == Token::Type::op && (*tokens_)[position_ + 1].text == "=") {
                keyword = next().text;
                next();
            }
            call.children.push_back(parseExpression());
            call.argumentNames.push_back(keyword);
            if (!peekOp(")"))
                expectOp(",");
        }
        next();
    }

    // Applies filters, tests and calls from left to right, so "x|f|g" is g of f of x. It works at
    // operand level, hence "a + b|f" filters only b.
    ExprPtr parseFilterExpr(ExprPtr node)
    {
        Deeper deeper(*this, 0);
        while (true) {
            if (peekOp("|") || peekName("is") || peekOp("("))
                deeper.add();
            if (peekOp("|")) {
                next();
                const Token& name = next();
                if (name.type != Token::Type::name)
                    syntaxError(line_, "expected a filter name");
                // Refused while parsing, so an unknown filter is reported even in a branch that
                // would not be rendered.
                if (!isTemplateFilter(name.text))
                    unsupported(line_, "the filter \"" + name.text + "\"");
                auto filter = make(Expr::Kind::filter, name.text);
                filter->children.push_back(std::move(node));
                filter->argumentNames.push_back({});
                if (peekOp("(")) {
                    next();
                    parseArguments(*filter);
                }
                node = std::move(filter);
            } else if (peekName("is")) {
                next();
                auto test = make(Expr::Kind::test);
                if (peekName("not")) {
                    next();
                    test->negated = true;
                }
                const Token& name = next();
                if (name.type != Token::Type::name && name.type != Token::Type::op)
                    syntaxError(line_, "expected a test name");
                if (!isTemplateTest(name.text))
                    unsupported(line_, "the test \"" + name.text + "\"");
                test->name = name.text;
                test->children.push_back(std::move(node));
                test->argumentNames.push_back({});
                if (peekOp("(")) {
                    next();
                    parseArguments(*test);
                } else if (position_ < tokens_->size()) {
                    const Token& following = (*tokens_)[position_];
                    // A test may take one argument without parentheses, as in "x is divisibleby
                    // 3". The excluded words continue the surrounding expression; without them the
                    // "and" in "x is defined and y" would be read as a variable and passed as the
                    // argument.
                    const bool startsArgument = following.type == Token::Type::string
                        || following.type == Token::Type::integer || following.type == Token::Type::floating
                        || (following.type == Token::Type::op && (following.text == "[" || following.text == "{"))
                        || (following.type == Token::Type::name && following.text != "else" && following.text != "or"
                            && following.text != "and" && following.text != "if" && following.text != "not"
                            && following.text != "in" && following.text != "is");
                    if (startsArgument) {
                        // Only a primary with its postfixes, so operators stay outside: "x is
                        // divisibleby 3 + 1" adds 1 to the result of the test.
                        test->children.push_back(parsePostfix(parsePrimary()));
                        test->argumentNames.push_back({});
                    }
                }
                node = std::move(test);
            } else if (peekOp("(")) {
                next();
                node = parseCall(std::move(node));
            } else {
                return node;
            }
        }
    }

    // Tokens -----------------------------------------------------------------------------------

    const Token& next()
    {
        if (position_ >= tokens_->size())
            syntaxError(line_, "unexpected end of tag");
        const Token& token = (*tokens_)[position_];
        if (token.type != Token::Type::end)
            ++position_;
        else if (position_ + 1 < tokens_->size())
            ++position_;
        return token;
    }
    bool peekOp(const char* op) const
    {
        const Token& token = (*tokens_)[position_];
        return token.type == Token::Type::op && token.text == op;
    }
    bool peekName(const char* name) const
    {
        const Token& token = (*tokens_)[position_];
        return token.type == Token::Type::name && token.text == name;
    }
    bool peekEnd() const { return (*tokens_)[position_].type == Token::Type::end; }
    void expectOp(const char* op)
    {
        if (!peekOp(op))
            syntaxError(line_, std::string("expected '") + op + "'");
        next();
    }
    void expectName(const char* name)
    {
        if (!peekName(name))
            syntaxError(line_, std::string("expected \"") + name + "\"");
        next();
    }
    // Checks without consuming; parseBody moves the cursor when it takes up the next chunk.
    // Catches leftovers such as the "b" in "{{ a b }}".
    void expectEnd()
    {
        if (!peekEnd())
            syntaxError(line_, "unexpected '" + (*tokens_)[position_].text + "' before the end of the tag");
    }

    // Must keep its size and its token lists during the parse, since tokens_ and the references
    // from next() point into it.
    std::vector<Chunk> chunks_;
    std::size_t index_ = 0;
    // Null until parseBody meets the first tag, so the expression methods may only run from within
    // a tag.
    std::vector<Token>* tokens_ = nullptr;
    std::size_t position_ = 0;
    int line_ = 0;
    int nesting_ = 0;
};

}  // namespace

// The lexer finishes before parsing starts, so an unclosed string near the end is reported ahead
// of a grammar error near the top. The caller owns the program returned; on an error nothing is
// returned.
std::unique_ptr<TemplateProgram> parseTemplate(const std::string& source)
{
    auto program = std::make_unique<TemplateProgram>();
    program->body = Parser(Lexer(source).run()).parseAll();
    return program;
}

}  // namespace pellora
