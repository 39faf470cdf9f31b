#pragma once

#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/TaskHandle.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace pellora {

// A pass over the library (the inbox import, one entry per slice) run one slice per turn
// of the main thread's event loop, so that the window handles input between slices while the
// stores stay on the main thread. One pass at a time. Once a pass has run for `progressDelay`,
// its progress is due to be shown; `progressChanged` tells of every change of what the
// accessors answer.
class SlicedLibraryPass final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds progressDelay{500};

    // One slice of the pass: false once nothing is left. A throw ends the pass.
    using Slice = std::function<bool()>;
    // The end of a pass: null when every slice ran, else the error that ended it.
    using Finished = std::function<void(std::exception_ptr)>;

    // `clock` must outlive the pass.
    explicit SlicedLibraryPass(MonotonicClock& clock, QObject* parent = nullptr);
    ~SlicedLibraryPass() override;

    // Starts a pass named `kind` (what the view shows it as) that runs `slice` once at once, then
    // once per later turn of the event loop, until it returns false or throws; then `finished`
    // (so a pass of one slice ends within the call). False, and nothing starts, while a pass runs.
    bool start(QString kind, Slice slice, Finished finished = {});
    // Ends the running pass after the slice that runs now, if any; `finished` is not called.
    void stop();

    bool isRunning() const { return running_; }
    const QString& kind() const { return kind_; }
    // The slices of the running pass that returned true so far; 0 when none runs.
    int slicesDone() const { return slicesDone_; }
    // The running pass has run for progressDelay or longer.
    bool isProgressDue() const;

signals:
    void progressChanged();

private:
    void runSlice();
    void end();

    MonotonicClock* clock_;
    QTimer next_;
    bool running_ = false;
    QString kind_;
    Slice slice_;
    Finished finished_;
    MonotonicInstant startedAt_;
    int slicesDone_ = 0;
    std::optional<TaskHandle<void>> dueNotice_;
};

}  // namespace pellora
