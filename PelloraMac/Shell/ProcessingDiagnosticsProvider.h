/*
 * Bundles a shared store and a shared observer in one QObject, so that both travel as a single
 * pointer.
 */
#pragma once

#include <QObject>
#include <memory>

namespace pellora {

// Forward declarations are enough here, since a shared_ptr to an incomplete type can be copied and
// destroyed.
class ProcessingDiagnosticsObserver;
class ProcessingDiagnosticsStore;

// The diagnostics store and observer, handed to the views.
class ProcessingDiagnosticsProvider final : public QObject {
    Q_OBJECT

public:
    ProcessingDiagnosticsProvider(std::shared_ptr<ProcessingDiagnosticsStore> store,
                                  std::shared_ptr<ProcessingDiagnosticsObserver> observer, QObject* parent = nullptr)
        : QObject(parent), store_(std::move(store)), observer_(std::move(observer))
    {}

    // The reference is valid only while the provider lives; copy the pointer to keep the store
    // longer.
    const std::shared_ptr<ProcessingDiagnosticsStore>& store() const { return store_; }
    const std::shared_ptr<ProcessingDiagnosticsObserver>& observer() const { return observer_; }

private:
    std::shared_ptr<ProcessingDiagnosticsStore> store_;
    std::shared_ptr<ProcessingDiagnosticsObserver> observer_;
};

}  // namespace pellora
