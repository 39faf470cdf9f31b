#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace pellora {

class TypedDefaults;

// The user's consent to usage events and crash reports, under "isTelemetryEnabled". Only a stored
// Bool counts; otherwise the default comes from the region (off in the EEA, the UK, Switzerland
// and their territories, on elsewhere and without a region) and is stored at once.
class TelemetryConsentStore final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* enabledKey = "isTelemetryEnabled";

    TelemetryConsentStore(std::shared_ptr<TypedDefaults> defaults, const std::optional<QString>& region,
                          QObject* parent = nullptr);

    static bool regionDefault(const std::optional<QString>& region);

    const std::shared_ptr<TypedDefaults>& defaults() const { return defaults_; }
    bool isEnabled() const { return isEnabled_; }
    // Publishes only a change; stores the value every time.
    void setEnabled(bool enabled);

signals:
    void isEnabledChanged(bool enabled);

private:
    std::shared_ptr<TypedDefaults> defaults_;
    bool isEnabled_ = false;
};

}  // namespace pellora
