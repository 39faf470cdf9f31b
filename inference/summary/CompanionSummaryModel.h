#pragma once

#include "inference/summary/CompanionModelCatalog.h"
#include "inference/summary/CompanionModelDescriptor.h"
#include "inference/summary/SummaryLanguage.h"

#include <QString>
#include <optional>

namespace pellora {

class OperatingSystemVersionProvider;

// The user's choice of summary model: a downloaded catalog model, or the system language model.
// Stored and sent only as its id; this turns a stored id back into a choice and names the
// revisions every summary result carries.
class CompanionSummaryModel {
public:
    enum class Kind { downloaded, foundationModels };

    // The id under which the system model is chosen and stored; it wins over a catalog model of
    // the same id.
    static constexpr const char* foundationModelsID = "foundation-models";
    // What modelRevision of the system model starts with, followed by the OS version.
    static constexpr const char* foundationModelsRevisionPrefix = "foundation-models-macos-";

    static CompanionSummaryModel downloaded(CompanionModelDescriptor descriptor);
    static CompanionSummaryModel foundationModels();

    // Never fails: no id, "foundation-models" or an id the catalog does not list is the system
    // model; otherwise the catalog's first model with that id. The default model is not consulted.
    CompanionSummaryModel(const std::optional<QString>& id, const CompanionModelCatalog& catalog);

    Kind kind() const { return descriptor_ ? Kind::downloaded : Kind::foundationModels; }
    // The catalog model of a downloaded choice.
    const std::optional<CompanionModelDescriptor>& descriptor() const { return descriptor_; }

    // The descriptor's id, or "foundation-models".
    QString id() const;
    // The descriptor's display name, or "System model" (not localised: the name stored with a
    // failure; the windows show the system model under their catalog's name for it).
    QString displayName() const;
    // The descriptor's revision, or "foundation-models-macos-" and the running system's version
    // ("12.0.0"), asked anew on every call.
    QString modelRevision() const;
    QString modelRevision(const OperatingSystemVersionProvider& system) const;
    // The structured prompt revision of `language` ("ko-structured-2"), with "fm-1-" in front for
    // the system model.
    QString promptRevision(SummaryLanguage language) const;

    // Downloaded choices are equal when their descriptors are equal in every field, files included.
    friend bool operator==(const CompanionSummaryModel&, const CompanionSummaryModel&) = default;

private:
    explicit CompanionSummaryModel(std::optional<CompanionModelDescriptor> descriptor)
        : descriptor_(std::move(descriptor))
    {}

    std::optional<CompanionModelDescriptor> descriptor_;
};

}  // namespace pellora
