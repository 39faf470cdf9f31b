#pragma once

#include <QScrollArea>
#include <QString>

class QGroupBox;
class QVBoxLayout;

namespace pellora {

// One page of the settings window: a scrollable column of titled sections (a grouped form),
// named by the form's identifier.
class CompanionSettingsPage : public QScrollArea {
    Q_OBJECT

public:
    CompanionSettingsPage(const QString& identifier, QWidget* parent = nullptr);
    ~CompanionSettingsPage() override;

    // A new section at the end of the column; lay its rows out in its layout.
    QGroupBox* addSection(const QString& objectName, const QString& title);
    static QVBoxLayout* rowsOf(QGroupBox* section);

private:
    QVBoxLayout* column_;
};

}  // namespace pellora
