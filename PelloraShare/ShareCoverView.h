#pragma once

#include "PelloraShareCore/ShareSupport/SharePageCoverPalette.h"

#include <QString>
#include <QWidget>

namespace pellora {

// The generated cover of a share card: the swatch, the domain in capitals and the cover symbol,
// drawn rather than taken from a font so it looks the same everywhere.
class ShareCoverView final : public QWidget {
public:
    explicit ShareCoverView(QWidget* parent = nullptr);

    void setCover(const SharePageCoverSwatch& swatch, const QString& coverDomain, const QString& symbolName);
    const QString& symbolName() const { return symbolName_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SharePageCoverSwatch swatch_{0, 0, 0};
    QString coverDomain_;
    QString symbolName_;
};

}  // namespace pellora
