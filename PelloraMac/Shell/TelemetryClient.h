/*
 * Lets callers report events and switch collection without knowing whether a kit stands behind
 * them; the no-op client ignores both calls.
 */
#pragma once

#include "PelloraMac/Shell/TelemetryEvent.h"

namespace pellora {

// Where usage events go.
class TelemetryClient {
public:
    virtual ~TelemetryClient() = default;
    virtual void log(const TelemetryEvent& event) = 0;
    virtual void setCollectionEnabled(bool enabled) = 0;
};

class NoopTelemetryClient final : public TelemetryClient {
public:
    void log(const TelemetryEvent&) override {}
    void setCollectionEnabled(bool) override {}
};

}  // namespace pellora
