/*
 * Turns a page's title, address, description and phase into the texts, badges and cover of the
 * share card. The constructor derives everything once, first with the values of the ready phase
 * and then with the changes of the given phase; the methods only read the result.
 */
#include "PelloraShareCore/ShareSupport/SharePageCardPresentation.h"

#include "PelloraShareCore/ShareSupport/ShareL10n.h"
#include "PelloraShareCore/ShareSupport/SharePageCoverSymbol.h"
#include "PelloraShareCore/ShareSupport/SharePageDomainDisplay.h"
#include "platform/foundation/Text.h"

namespace pellora {

namespace {

bool isLineBreak(QChar character)
{
    const char16_t unit = character.unicode();
    // The range covers line feed, vertical tab, form feed and carriage return; the others are next
    // line, line separator and paragraph separator.
    return (unit >= 0x000A && unit <= 0x000D) || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

QString text(const char* key)
{
    return ShareL10n::string(QString::fromLatin1(key));
}

}  // namespace

SharePageCardPresentation::SharePageCardPresentation(const std::optional<QString>& givenTitle, const QString& urlString,
                                                     const std::optional<QString>& givenSnippet, Phase phase)
{
    domain = SharePageDomainDisplay::displayDomain(urlString);
    const QString trimmedTitle = givenTitle ? Text::trimmed(*givenTitle) : QString();
    // A missing or blank title falls back to the domain.
    title = trimmedTitle.isEmpty() ? domain : trimmedTitle;
    coverDomain = Text::uppercased(domain);
    coverPaletteIndex = SharePageCoverPalette::index(domain);

    const QString readLater = text("share.card.badge.readLater");
    const QString homeTop = text("share.card.badge.homeTop");
    const QString unread = text("share.card.badge.unread");

    snippet = normalizedSnippet(givenSnippet);
    domainHeadline = domain;
    statusMessage = std::nullopt;
    showsShimmer = false;
    coverSymbolName = QString::fromLatin1(SharePageCoverSymbol::bookmark);
    badges = QStringList{readLater, homeTop};
    switch (phase) {
    case Phase::ready:
    case Phase::failed: break;
    case Phase::preparing:
        domainHeadline = text("share.card.preparing.headline");
        statusMessage = text("share.card.preparing.status");
        showsShimmer = true;
        break;
    case Phase::saved:
    case Phase::returnedToUnread: {
        const bool saved = phase == Phase::saved;
        // The page's own snippet gives way to a confirmation text, which statusAnnouncement later
        // reads out.
        snippet = text(saved ? "share.card.saved.snippet" : "share.card.returned.snippet");
        domainHeadline = text(saved ? "share.card.saved.headline" : "share.card.returned.headline");
        coverSymbolName = QString::fromLatin1(SharePageCoverSymbol::checkmark);
        badges = QStringList{readLater, unread};
        break;
    }
    }
    // Joined with the ideographic comma. Both badges are read by index, so every phase must set at
    // least two.
    accessibilityLabel
        = QStringList{text("share.card.a11yPrefix"), title, domain, badges[0], badges[1]}.join(QChar(0x3001));
}

SharePageCoverSwatch SharePageCardPresentation::coverSwatch() const
{
    return SharePageCoverPalette::swatches[std::size_t(coverPaletteIndex)];
}

std::optional<QString> SharePageCardPresentation::statusAnnouncement() const
{
    if (statusMessage)
        return statusMessage;
    // The checkmark is set only for saved and returnedToUnread, so it stands in for the phase,
    // which is not stored.
    if (coverSymbolName == QLatin1String(SharePageCoverSymbol::checkmark) && snippet)
        return domainHeadline + QChar(0x3002) + *snippet;
    return std::nullopt;
}

std::optional<QString> SharePageCardPresentation::normalizedSnippet(const std::optional<QString>& description)
{
    if (!description)
        return std::nullopt;
    QStringList kept;
    qsizetype start = 0;
    const qsizetype length = description->size();
    // The end of the text counts as a line break, so the last line is kept too. "A\r\n\n B \nC"
    // gives "A", two empty pieces that are skipped, then "B"; the loop stops there and "C" is not
    // read.
    for (qsizetype at = 0; at <= length && kept.size() < 2; ++at) {
        if (at < length && !isLineBreak(description->at(at)))
            continue;
        const QString piece = Text::trimmed(QStringView(*description).mid(start, at - start));
        if (!piece.isEmpty())
            kept << piece;
        start = at + 1;
    }
    if (kept.isEmpty())
        return std::nullopt;
    const QString joined = kept.join(u'\n');
    // The limit applies to the joined text, so the line feed between the two lines counts towards
    // it.
    return Text::prefixGraphemes(joined, snippetCharacterLimit);
}

}  // namespace pellora
