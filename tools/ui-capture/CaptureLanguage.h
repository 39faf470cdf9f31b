#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pellora::capture {

// A language the app is captured in: the folder its captures go to and the environment that
// selects it.
struct CaptureLanguage {
    std::string_view name;      // "en", "ja", "zh-Hans", ...: the folder of its captures
    std::string_view lang;      // LANG
    std::string_view language;  // LANGUAGE
};

inline constexpr std::array<CaptureLanguage, 5> captureLanguages{{
    {"en", "en_US.UTF-8", "en"},
    {"ja", "ja_JP.UTF-8", "ja"},
    {"zh-Hans", "zh_CN.UTF-8", "zh_CN"},
    {"zh-Hant", "zh_TW.UTF-8", "zh_TW"},
    {"ko", "ko_KR.UTF-8", "ko"},
}};

inline std::optional<CaptureLanguage> captureLanguage(std::string_view name)
{
    for (const CaptureLanguage& language : captureLanguages)
        if (language.name == name)
            return language;
    return std::nullopt;
}

}  // namespace pellora::capture
