#pragma once

#include "PelloraMac/Shell/BrowserOpenMode.h"

#include <QObject>
#include <memory>

namespace pellora {

class TypedDefaults;

// The reader's browser settings, read once from the defaults. Nothing here writes them back.
class BrowserPreferences final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* openModeKey = "browserOpenMode";
    static constexpr const char* prewarmingKey = "browserPrewarmingEnabled";

    // Only the exact text "safari" opens in the system browser. Prewarming: a stored Bool is its
    // value, a stored number is true when non-zero, any other stored kind is false, nothing stored
    // is true.
    explicit BrowserPreferences(std::shared_ptr<TypedDefaults> defaults, QObject* parent = nullptr);

    const std::shared_ptr<TypedDefaults>& defaults() const { return defaults_; }
    BrowserOpenMode openMode() const { return openMode_; }
    bool isPrewarmingEnabled() const { return isPrewarmingEnabled_; }

private:
    std::shared_ptr<TypedDefaults> defaults_;
    BrowserOpenMode openMode_;
    bool isPrewarmingEnabled_;
};

}  // namespace pellora
