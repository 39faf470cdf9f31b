#pragma once

#include <QFont>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace pellora {

// A plain-text label of at most `maximumLines` lines: the text wraps at word (else grapheme)
// boundaries, and the last line that fits ends in "…" when the text goes on. Nothing is ever drawn
// cut through a line; the whole text is the tooltip and the accessible name while it is shortened.
class CompanionElidedLabel final : public QLabel {
    Q_OBJECT

public:
    explicit CompanionElidedLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    void setMaximumLines(int lines);
    int maximumLines() const { return maximumLines_; }
    // The tooltip while the text is shown whole (plain text); the whole text replaces it while shortened.
    void setHelpText(const QString& text);
    // Whether the shown text is shorter than the full text.
    bool isElided() const { return elided_; }

    // The lines `text` takes in `width` pixels of `font`, at most `maximumLines`, the last ended with
    // "…" when the text does not fit. Breaks never split a grapheme cluster.
    static QStringList lines(const QString& text, const QFont& font, int width, int maximumLines);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Shown {
        QStringList lines;
        bool elided = false;
    };
    static Shown layOut(const QString& text, const QFont& font, int width, int maximumLines);
    int textWidth(int width) const;
    int extraHeight() const;
    void relayout();

    QString fullText_;
    QString helpText_;
    int maximumLines_ = 1;
    bool elided_ = false;
    int shownLines_ = 1;
};

}  // namespace pellora
