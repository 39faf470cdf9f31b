#pragma once

#include "inference/template/TemplateValue.h"
#include "platform/foundation/RawName.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace pellora {

// A binary operator, with the text the source writes for it.
enum class TemplateOperator {
    equal,
    notEqual,
    less,
    greater,
    lessEqual,
    greaterEqual,
    in,
    notIn,
    concatenate,
    add,
    subtract,
    multiply,
    divide,
    floorDivide,
    modulo,
    power
};
constexpr std::array<RawName<TemplateOperator>, 16> rawNames(TemplateOperator)
{
    using O = TemplateOperator;
    return {{{O::equal, "=="},
             {O::notEqual, "!="},
             {O::less, "<"},
             {O::greater, ">"},
             {O::lessEqual, "<="},
             {O::greaterEqual, ">="},
             {O::in, "in"},
             {O::notIn, "not in"},
             {O::concatenate, "~"},
             {O::add, "+"},
             {O::subtract, "-"},
             {O::multiply, "*"},
             {O::divide, "/"},
             {O::floorDivide, "//"},
             {O::modulo, "%"},
             {O::power, "**"}}};
}

// The syntax tree of a chat template.
struct TemplateExpr {
    enum class Kind {
        literal,
        name,
        attribute,
        item,
        slice,
        call,
        filter,
        test,
        negate,
        plus,
        logicalNot,
        binary,
        logicalAnd,
        logicalOr,
        conditional,
        listLiteral,
        tupleLiteral,
        dictLiteral
    };
    Kind kind = Kind::literal;
    TemplateValue literal;
    std::string name;                               // variable, attribute, filter or test
    TemplateOperator op = TemplateOperator::equal;  // of a binary expression
    bool negated = false;                           // "is not"
    // Operands; for calls, filters and tests the subject comes first, then the arguments, with
    // `argumentNames` naming the keyword ones ("" for positional). A slice's missing bounds are
    // null.
    std::vector<std::unique_ptr<TemplateExpr>> children;
    std::vector<std::string> argumentNames;
    int line = 0;
};

struct TemplateStmt {
    enum class Kind { text, output, forLoop, ifChain, set, setBlock, macro, breakLoop, continueLoop };
    Kind kind = Kind::text;
    std::string text;                                     // text; macro name
    std::unique_ptr<TemplateExpr> expr;                   // output, set value, loop iterable
    std::vector<std::string> targets;                     // loop variables, set names, macro parameters
    std::string attribute;                                // set ns.attribute
    std::unique_ptr<TemplateExpr> condition;              // loop filter
    std::vector<std::unique_ptr<TemplateExpr>> defaults;  // macro parameter defaults (null: none)
    std::vector<TemplateStmt> body, elseBody;
    std::vector<std::pair<std::unique_ptr<TemplateExpr>, std::vector<TemplateStmt>>> branches;  // if / elif
    int line = 0;
};

struct TemplateProgram {
    std::vector<TemplateStmt> body;
};

// Parses with the settings chat templates are written for: blocks trim the newline after them
// and strip the indentation before them, and one trailing newline of the source is dropped.
// Throws ChatTemplateError.
std::unique_ptr<TemplateProgram> parseTemplate(const std::string& source);

}  // namespace pellora
