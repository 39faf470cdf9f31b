/*
 * Holds one of six payloads in a variant, so a command is exactly one case with just that case's
 * values. Code builds one from a payload struct, directly or through submit and cancel, and reads
 * it back with value() or the accessors that return null for other cases. Equality covers the case
 * and its fields; CompanionLocalStore::enqueue uses it to tell a repeated command from a clash of
 * ids.
 */
#pragma once

#include "PelloraKit/CompanionRecords/CompanionJob.h"

#include "platform/foundation/JsonFwd.h"

#include <QUuid>
#include <variant>

namespace pellora {

// A command this device asks the sync service to carry out on the shared zone.
// JSON: {"<case>":{<labelled values>}}, e.g. {"cancel":{"bookmarkID":"…","expectedRequestID":"…"}}.
class CompanionCommand {
public:
    struct Submit {
        CompanionJob job;
        std::optional<QUuid> expectedRequestID;
        friend bool operator==(const Submit&, const Submit&) = default;
    };
    struct Cancel {
        QUuid bookmarkID;
        QUuid expectedRequestID;
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };
    struct DisconnectMac {
        QUuid macID;
        qint64 expectedGeneration = 0;
        friend bool operator==(const DisconnectMac&, const DisconnectMac&) = default;
    };
    struct SelectMac {
        QUuid macID;
        qint64 expectedGeneration = 0;
        friend bool operator==(const SelectMac&, const SelectMac&) = default;
    };
    struct SetAutomatic {
        bool enabled = false;
        qint64 expectedRevision = 0;
        friend bool operator==(const SetAutomatic&, const SetAutomatic&) = default;
    };
    struct SetLanguage {
        QString language;
        qint64 expectedRevision = 0;
        friend bool operator==(const SetLanguage&, const SetLanguage&) = default;
    };
    using Value = std::variant<Submit, Cancel, DisconnectMac, SelectMac, SetAutomatic, SetLanguage>;

    // From any case's payload: CompanionCommand command = CompanionCommand::Cancel{bookmark, request};
    template <typename Payload>
    requires std::is_constructible_v<Value, Payload> CompanionCommand(Payload payload) : value_(std::move(payload)) {}

    static CompanionCommand submit(CompanionJob job, std::optional<QUuid> expectedRequestID = std::nullopt)
    {
        // The payload turns into a command through the constructor template, which accepts a type
        // the variant can be built from.
        return Submit{std::move(job), expectedRequestID};
    }
    static CompanionCommand cancel(QUuid bookmarkID, QUuid expectedRequestID)
    {
        return Cancel{bookmarkID, expectedRequestID};
    }

    const Value& value() const { return value_; }
    // The payload of the case, or null for any other case.
    const Submit* asSubmit() const { return std::get_if<Submit>(&value_); }
    // Points into this command's variant, so the pointer must not outlive the command or be kept
    // across an assignment to it.
    const Cancel* asCancel() const { return std::get_if<Cancel>(&value_); }

    JsonValue toJson() const;
    static CompanionCommand fromJson(const JsonReader& in);

    friend bool operator==(const CompanionCommand&, const CompanionCommand&) = default;

private:
    // The declared constructor template suppresses the default constructor, so a command starts
    // out with a payload.
    Value value_;
};

}  // namespace pellora
