#pragma once

#include "PelloraShareCore/ShareSupport/SharePageCoverPalette.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pellora {

// What the share card shows for a page in one phase of the sheet. Texts come from ShareL10n in the
// current locale; the domain, cover colour and symbol follow SharePageDomainDisplay and
// SharePageCoverPalette. Pure: the same arguments, catalog and locale give the same card.
struct SharePageCardPresentation {
    enum class Phase { ready, preparing, saved, returnedToUnread, failed };

    static constexpr qsizetype snippetCharacterLimit = 160;

    SharePageCardPresentation(const std::optional<QString>& title, const QString& urlString,
                              const std::optional<QString>& snippet, Phase phase);

    QString title;  // trimmed, else the domain
    QString domain;
    QString coverDomain;  // the domain upper-cased, locale-independently
    std::optional<QString> snippet;
    QString coverSymbolName;
    int coverPaletteIndex;
    QStringList badges;  // exactly two
    QString accessibilityLabel;
    QString domainHeadline;
    std::optional<QString> statusMessage;  // only while preparing
    bool showsShimmer;

    SharePageCoverSwatch coverSwatch() const;
    // The status message; else, on a checkmark cover with a snippet, headline + "。" + snippet.
    std::optional<QString> statusAnnouncement() const;

    // The first two non-blank lines of a description (split at every line break, each trimmed),
    // joined by one line feed and cut at 160 characters without an ellipsis; none when nothing
    // is left.
    static std::optional<QString> normalizedSnippet(const std::optional<QString>& description);

    friend bool operator==(const SharePageCardPresentation&, const SharePageCardPresentation&) = default;
};

}  // namespace pellora
