#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace pellora {

// The "decoder" of tokenizer.json: byte-level, metaspace, Replace, ByteFallback, Fuse, Strip and
// sequences of them. It works on bytes, so a character split across tokens stays raw until the
// caller decides how to treat an unfinished sequence.
class TokenizerDecoder {
public:
    static TokenizerDecoder fromJson(const nlohmann::json& json);  // throws TokenizerError

    // The bytes of the tokens (vocabulary strings; added tokens appear as their content).
    std::string decode(std::vector<std::string> tokens) const;

private:
    enum class Kind { byteLevel, metaspace, replace, byteFallback, fuse, strip };
    struct Step {
        Kind kind;
        std::string pattern, content;
        int start = 0, stop = 0;
        bool stripFirstSpace = true;
    };
    static Step step(Kind kind)
    {
        Step made;
        made.kind = kind;
        return made;
    }
    static void addSteps(const nlohmann::json& json, std::vector<Step>& steps);
    std::vector<Step> steps_;
};

}  // namespace pellora
