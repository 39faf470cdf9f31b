#include "inference/template/ChatTemplate.h"

#include "inference/template/ChatTemplateError.h"
#include "inference/template/TemplateInterpreter.h"
#include "inference/template/TemplateParser.h"

namespace pellora {

ChatTemplate::ChatTemplate(std::unique_ptr<TemplateProgram> program) : program_(std::move(program)) {}

ChatTemplate::~ChatTemplate() = default;

std::shared_ptr<const ChatTemplate> ChatTemplate::parse(const std::string& source)
{
    if (source.size() > maximumSourceBytes)
        throw ChatTemplateError(ChatTemplateError::Case::unsupported,
                                "a template of " + std::to_string(source.size()) + " bytes (at most "
                                    + std::to_string(maximumSourceBytes) + ")");
    return std::shared_ptr<const ChatTemplate>(new ChatTemplate(parseTemplate(source)));
}

std::vector<TextSegment> ChatTemplate::render(const nlohmann::ordered_json& trustedVariables,
                                              const nlohmann::ordered_json& untrustedVariables,
                                              const std::vector<std::string>& trustedMembers) const
{
    std::unordered_map<std::string, TemplateValue> variables;
    for (const auto& [name, value] : trustedVariables.items())
        variables[name] = TemplateValue::fromJson(value, false);
    for (const auto& [name, value] : untrustedVariables.items())
        variables[name] = TemplateValue::fromJson(value, true, trustedMembers);
    const TemplateString output = TemplateInterpreter(*program_, std::move(variables)).render();

    std::vector<TextSegment> segments;
    for (std::size_t pos = 0; pos < output.text.size();) {
        const bool untrusted = output.untrustedAt(pos);
        std::size_t end = pos + 1;
        while (end < output.text.size() && output.untrustedAt(end) == untrusted)
            ++end;
        segments.push_back({output.text.substr(pos, end - pos), !untrusted});
        pos = end;
    }
    return segments;
}

}  // namespace pellora
