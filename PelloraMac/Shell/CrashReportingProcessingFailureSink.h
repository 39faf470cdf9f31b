#pragma once

#include "PelloraKit/Diagnostics/ProcessingFailureSinking.h"

#include <QMap>
#include <functional>
#include <optional>

namespace pellora {

// A non-fatal error as crash reporting records it.
struct ProcessingFailureCrashError {
    QString domain{};
    qint64 code = 0;
    friend bool operator==(const ProcessingFailureCrashError&, const ProcessingFailureCrashError&) = default;
};

// Hands normalised processing failures to the crash-reporting client as non-fatal errors. Bound to
// the client through two closures, so that a missing client (or a test) supplies its own.
class CrashReportingProcessingFailureSink final : public ProcessingFailureSinking {
public:
    using IsCollectionEnabled = std::function<bool()>;
    using RecordError = std::function<void(const ProcessingFailureCrashError&, const QMap<QString, QString>& userInfo)>;

    CrashReportingProcessingFailureSink(IsCollectionEnabled isCollectionEnabled,
                                        std::optional<RecordError> recordError);

    // False without sending when collection is off or there is no client.
    bool submit(const NormalizedProcessingFailure& failure) override;

    // "<prefix>.processing-failure.schema-1.phase-<phase>.type-<type>.case-<case>", code 1-3 by phase.
    static ProcessingFailureCrashError error(const NormalizedProcessingFailure& failure);
    static QMap<QString, QString> userInfo(const NormalizedProcessingFailure& failure);

private:
    IsCollectionEnabled isCollectionEnabled_;
    std::optional<RecordError> recordError_;
};

}  // namespace pellora
