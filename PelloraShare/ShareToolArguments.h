#pragma once

#include "PelloraShareCore/SharedItems/SharedItemParser.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace pellora {

// The command line of pellora-share, what a share sheet hands over:
//   pellora-share [--title TEXT] [--text TEXT] URL
// The URL must be an http or https address with a host (a file manager's file:// link is
// refused); each option at most once, its value in the next argument or after "=".
struct ShareToolArguments {
    QString url;
    std::optional<QString> title;
    std::optional<QString> text;

    static constexpr const char* usage = "usage: pellora-share [--title TEXT] [--text TEXT] URL";

    // The arguments after the program's name; a message for the user when they are unusable.
    static std::variant<ShareToolArguments, QString> parse(const QStringList& arguments);

    // The shared item they stand for.
    SharedItemPayload payload() const;
};

}  // namespace pellora
