#pragma once

#include "inference/template/TemplateParser.h"
#include "inference/template/TemplateValue.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pellora {

// Whether the interpreter offers a filter or test of this name; the parser refuses the rest.
bool isTemplateFilter(std::string_view name);
bool isTemplateTest(std::string_view name);

struct TemplateMacro {
    const TemplateStmt* definition;
};

// Renders a parsed template. Pure: reads only its variables and writes only its output.
class TemplateInterpreter {
public:
    TemplateInterpreter(const TemplateProgram& program, std::unordered_map<std::string, TemplateValue> variables);

    // Throws ChatTemplateError.
    TemplateString render();

private:
    friend struct TemplateBuiltins;
    enum class Flow { normal, breakLoop, continueLoop };
    using Frame = std::unordered_map<std::string, TemplateValue>;

    Flow execute(const std::vector<TemplateStmt>& body, TemplateString& out);
    Flow executeFor(const TemplateStmt& stmt, TemplateString& out);
    void assign(const TemplateStmt& stmt, TemplateValue value);
    TemplateValue evaluate(const TemplateExpr& expr);
    TemplateValue lookup(const std::string& name) const;
    TemplateValue attribute(const TemplateValue& subject, const std::string& name, int line);
    TemplateValue item(const TemplateValue& subject, const TemplateValue& index, int line);
    TemplateValue slice(const TemplateExpr& expr);
    TemplateValue binary(const TemplateExpr& expr);
    TemplateValue call(const TemplateExpr& expr);
    TemplateValue callMethod(const TemplateValue& subject, const std::string& name, std::vector<TemplateValue>& args,
                             const std::vector<std::string>& names, int line);
    TemplateValue callMacro(const TemplateMacro& macro, std::vector<TemplateValue>& args,
                            const std::vector<std::string>& names, int line);
    TemplateValue filter(const TemplateExpr& expr);
    bool test(const std::string& name, const TemplateValue& value, const std::vector<TemplateValue>& args, int line);
    TemplateList iterate(const TemplateValue& value, int line);

    // What a render may cost, so that a template cannot run for ever or take all memory: a step
    // per statement, expression, loop pass and call, and work in bytes (or items) for what
    // operations touch and make. Each throws ChatTemplateError once its budget is spent.
    void step(int line);
    void charge(std::size_t work, int line);
    TemplateValue made(TemplateValue value, int line);
    bool equals(const TemplateValue& a, const TemplateValue& b, int line);

    const TemplateProgram& program_;
    std::vector<Frame> frames_;
    int depth_ = 0;
    int nesting_ = 0;
    std::int64_t steps_ = 0;
    std::int64_t work_ = 0;
};

}  // namespace pellora
