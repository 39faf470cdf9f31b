#pragma once

#include <QString>
#include <optional>

namespace pellora {

// The share sheet's status line while saving and once saved. Texts from ShareL10n.
struct ShareStatusPresentation {
    enum class Phase { preparing, saved, returnedToUnread };

    explicit ShareStatusPresentation(Phase phase);

    QString title;
    bool showsProgress;
    std::optional<QString> symbolName;
    QString accessibilityLabel;

    friend bool operator==(const ShareStatusPresentation&, const ShareStatusPresentation&) = default;
};

}  // namespace pellora
