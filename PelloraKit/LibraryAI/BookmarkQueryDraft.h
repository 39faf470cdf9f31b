#pragma once

#include "platform/languagemodel/GeneratedContent.h"
#include "platform/languagemodel/GenerationSchema.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pellora {

// The search filter as the model fills it in, before it is checked.
struct BookmarkQueryDraft {
    std::optional<QString> text{};
    std::optional<QString> category{};
    QStringList tags{};
    std::optional<QString> createdAfter{};
    std::optional<QString> createdBefore{};
    bool unreadOnly = false;

    // Object "BookmarkQueryDraft", its six properties described for the model; `tags` and
    // `unreadOnly` required.
    static GenerationSchema generationSchema();
    // Throws GeneratedContent::ContentError.
    static BookmarkQueryDraft fromContent(const GeneratedContent& content);

    friend bool operator==(const BookmarkQueryDraft&, const BookmarkQueryDraft&) = default;
};

}  // namespace pellora
