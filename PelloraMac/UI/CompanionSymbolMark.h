#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <optional>

namespace pellora {

// A symbol drawn beside a text that already says what it means: painted, never offered to
// assistive tools as an image of its own. Tinted with `color` when one is given (the warning and
// success marks), else drawn as the theme draws it, following the current palette.
class CompanionSymbolMark final : public QWidget {
    Q_OBJECT

public:
    CompanionSymbolMark(QWidget* parent, const QString& objectName, int size);

    void setSymbol(const QString& name, std::optional<QColor> color = std::nullopt);
    const QString& symbol() const { return symbol_; }
    const std::optional<QColor>& color() const { return color_; }

    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A new palette, theme or style draws the symbol anew (a step mark is inked in the text colour).
    void changeEvent(QEvent* event) override;

private:
    int size_;
    QString symbol_;
    std::optional<QColor> color_;
    QIcon icon_;
};

}  // namespace pellora
