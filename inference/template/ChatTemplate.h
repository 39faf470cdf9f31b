#pragma once

#include "inference/template/TextSegment.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace pellora {

// One message of a conversation as the chat template sees it ("system", "user", "assistant").
struct ChatMessage {
    std::string role;
    std::string content;
};

struct TemplateProgram;

// A parsed chat template: the Jinja subset that model chat templates use, rendered without side
// effects (no file, clock or environment access). The output keeps apart what the template
// wrote from what came out of untrusted variables, so that special tokens are recognised only in
// the former.
class ChatTemplate {
public:
    // The longest source parsed. Real templates stay under 16 KB; a longer source is refused
    // before any parsing with ChatTemplateError.unsupported.
    static constexpr std::size_t maximumSourceBytes = std::size_t(1) << 20;

    // Throws ChatTemplateError (syntax, or a construct the interpreter does not offer, a source
    // over maximumSourceBytes among them).
    static std::shared_ptr<const ChatTemplate> parse(const std::string& source);
    ~ChatTemplate();

    // Strings inside `untrustedVariables` (the messages) are marked untrusted wherever they end
    // up in the output, except string members named in `trustedMembers` (the caller's own
    // fields, such as "role", which some templates splice into special tokens);
    // `trustedVariables` (special tokens, flags) are template-side. Adjacent output of the same
    // origin is merged into one segment. Throws ChatTemplateError.
    std::vector<TextSegment> render(const nlohmann::ordered_json& trustedVariables,
                                    const nlohmann::ordered_json& untrustedVariables,
                                    const std::vector<std::string>& trustedMembers = {}) const;

private:
    explicit ChatTemplate(std::unique_ptr<TemplateProgram> program);
    std::unique_ptr<TemplateProgram> program_;
};

}  // namespace pellora
