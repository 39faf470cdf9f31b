// The share-intake zone's record formats: ShareCompanionCloudClient's builders, readers and decisions.
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <cmath>

namespace pellora {

namespace {

using Case = ShareCompanionTransportFailure::Case;
using Client = ShareCompanionCloudClient;

// The builders and the readers below share these field names, and records already in the zone
// carry them, so changing one string makes stored records unreadable.
const QString schemaKey = QStringLiteral("schema");
const QString intakeIDKey = QStringLiteral("intakeID");
const QString digestKey = QStringLiteral("digest");
const QString payloadKey = QStringLiteral("payload");
const QString expiresAtKey = QStringLiteral("expiresAt");
const QString retiredKey = QStringLiteral("retired");
const QString reasonKey = QStringLiteral("reason");
const QString retiredAtKey = QStringLiteral("retiredAt");
const QString macIDKey = QStringLiteral("macID");
const QString protocolVersionKey = QStringLiteral("protocolVersion");
const QString publishedAtKey = QStringLiteral("publishedAt");

[[noreturn]] void invalid()
{
    throw ShareCompanionTransportFailure(Case::invalidRecord);
}

[[noreturn]] void conflict()
{
    throw ShareCompanionTransportFailure(Case::identityConflict);
}

// The text must match what namedIdentifier and validatedRecordName rebuild, because readers
// compare names exactly.
QString nameOf(const char* prefix, const QUuid& id)
{
    return QLatin1String(prefix) + Uuid::text(id);
}

// The UUID a record's `key` field holds, whose upper-case text after `prefix` must be the record's
// name; invalidRecord otherwise.
QUuid namedIdentifier(const CloudRecord& record, const QString& key, const char* prefix)
{
    const std::optional<QString> text = record.stringField(key);
    // An absent field and a text that is no UUID both end up as nullopt, so one check below covers
    // them.
    const std::optional<QUuid> id = text ? Uuid::parse(*text) : std::nullopt;
    // Tying the field to the name stops a record stored under one identifier from speaking for
    // another.
    if (!id || record.recordID().recordName != nameOf(prefix, *id))
        invalid();
    return *id;
}

// Gives the first record of that name, or null when there is none. The pointer goes into the
// caller's vector, so it holds only while that vector is alive and unchanged.
const CloudRecord* named(const std::vector<CloudRecord>& records, const QString& name)
{
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const CloudRecord& record) { return record.recordID().recordName == name; });
    return found == records.end() ? nullptr : &*found;
}

bool hasSchema(const CloudRecord& record)
{
    // An absent schema field is an empty optional, which equals no number, so such a record counts
    // as one of another schema.
    return record.int64Field(schemaKey) == Client::schemaVersion;
}

}  // namespace

// Without a device the zone has the bare name; with one, a hyphen and the device's UUID text
// follow it, which gives each device a zone of its own.
CloudZoneID ShareCompanionCloudClient::zoneID(const std::optional<QUuid>& clientDeviceID)
{
    QString name = QStringLiteral("PelloraCompanionIntakeV2");
    if (clientDeviceID)
        name += u'-' + Uuid::text(*clientDeviceID);
    return CloudZoneID{name, CloudZoneID::defaultOwnerName()};
}

QString ShareCompanionCloudClient::validatedRecordName(const QString& name, const QString& prefix)
{
    if (!name.startsWith(prefix))
        invalid();
    const std::optional<QUuid> id = Uuid::parse(QStringView(name).mid(prefix.size()));
    // Parsing alone would let through other spellings of the same UUID, such as lower case.
    // Writing it out again and comparing leaves one accepted name per identifier.
    if (!id || prefix + Uuid::text(*id) != name)
        invalid();
    return name;
}

CloudRecord ShareCompanionCloudClient::intakeRecord(const ShareCompanionIntake& intake, const CloudZoneID& zone)
{
    // The digest and the payload field come from this one encoding, so they agree; submission
    // later compares both with a fresh encoding of the intake.
    const QByteArray payload = intake.encodedPayload();
    CloudRecord record(QLatin1String(intakeRecordType), CloudRecordID{nameOf(intakePrefix, intake.id()), zone});
    record.setField(schemaKey, schemaVersion);
    record.setField(intakeIDKey, Uuid::text(intake.id()));
    record.setField(digestKey, Sha256::hexString(payload));
    record.setField(payloadKey, payload);
    record.setField(expiresAtKey, intake.expiresAt());
    return record;
}

CloudRecord ShareCompanionCloudClient::terminalRecord(const ShareCompanionTerminal& terminal, const CloudZoneID& zone)
{
    // Checked before writing, since terminal() refuses a record with such a digest or time when it
    // is read back.
    if (!terminal.isValid())
        invalid();
    CloudRecord record(QLatin1String(terminalRecordType),
                       CloudRecordID{nameOf(terminalPrefix, terminal.intakeID), zone});
    record.setField(schemaKey, schemaVersion);
    record.setField(intakeIDKey, Uuid::text(terminal.intakeID));
    record.setField(digestKey, terminal.digest);
    record.setField(reasonKey, toRaw(terminal.reason));
    record.setField(retiredAtKey, terminal.retiredAt);
    return record;
}

// Fills in a record the caller supplies and leaves its name and other fields as they are. The name
// has to be capabilityPrefix plus the same macID, or capability() rejects the record later.
CloudRecord ShareCompanionCloudClient::capabilityRecord(const ShareCompanionCapability& capability, CloudRecord record)
{
    record.setField(schemaKey, schemaVersion);
    record.setField(macIDKey, Uuid::text(capability.macID));
    record.setField(protocolVersionKey, capability.protocolVersion);
    record.setField(publishedAtKey, capability.publishedAt);
    return record;
}

// Reads a terminal without looking at its schema: the type, the name and the four fields decide.
// An unknown reason is tolerated, while a missing one is invalidRecord.
ShareCompanionTerminal ShareCompanionCloudClient::terminal(const CloudRecord& record)
{
    if (record.recordType() != QLatin1String(terminalRecordType))
        invalid();
    const QUuid intakeID = namedIdentifier(record, intakeIDKey, terminalPrefix);
    const std::optional<QString> digest = record.stringField(digestKey);
    const std::optional<QString> reason = record.stringField(reasonKey);
    const std::optional<Date> retiredAt = record.dateField(retiredAtKey);
    if (!digest || !reason || !retiredAt)
        invalid();
    // A reason this Mac does not know yet still ends the intake.
    const ShareCompanionTerminal terminal{
        intakeID, *digest,
        fromRaw<ShareCompanionTerminal::Reason>(*reason).value_or(ShareCompanionTerminal::Reason::superseded),
        *retiredAt};
    if (!terminal.isValid())
        invalid();
    return terminal;
}

std::optional<ShareCompanionCapability> ShareCompanionCloudClient::capability(const CloudRecord& record)
{
    // Tested before the fields, since another schema may shape them differently. The empty result
    // is no error: changePage turns it into a deleted key.
    if (!hasSchema(record))
        return std::nullopt;
    const QUuid macID = namedIdentifier(record, macIDKey, capabilityPrefix);
    const std::optional<qint64> version = record.int64Field(protocolVersionKey);
    const std::optional<Date> publishedAt = record.dateField(publishedAtKey);
    // Version 0 is accepted; an absent or negative one fails the record.
    if (!version || *version < 0 || !publishedAt)
        invalid();
    return ShareCompanionCapability{macID, *version, *publishedAt};
}

// Decides from the fetched records whether the intake still has to be written. An empty result
// means the zone holds neither a terminal nor an intake record under its identifier.
std::optional<ShareCompanionSubmission> ShareCompanionCloudClient::submission(const std::vector<CloudRecord>& records,
                                                                              const ShareCompanionIntake& intake)
{
    const QByteArray payload = intake.encodedPayload();
    const QString digest = Sha256::hexString(payload);
    // The terminal always wins over the intake record.
    if (const CloudRecord* stored = named(records, nameOf(terminalPrefix, intake.id()))) {
        const ShareCompanionTerminal found = terminal(*stored);
        // The same identifier with another digest means different content was retired under it, so
        // that outcome must not be taken for this intake's.
        if (found.digest != digest)
            conflict();
        return ShareCompanionSubmission::retired(found);
    }
    if (const CloudRecord* stored = named(records, nameOf(intakePrefix, intake.id()))) {
        // An absent digest or payload compares unequal and leads to the conflict, whereas an
        // absent retired flag differs from 1 and passes. A tombstone found without its terminal is
        // therefore a conflict, not an accepted intake.
        const bool same = stored->recordType() == QLatin1String(intakeRecordType)
            && stored->stringField(digestKey) == digest && stored->bytesField(payloadKey) == payload
            && stored->int64Field(retiredKey) != 1;
        if (!same)
            conflict();
        return ShareCompanionSubmission::accepted();
    }
    return std::nullopt;
}

// Sorts one page of changed records into terminals, intakes, capabilities and deleted keys. One
// malformed record of a known type fails the whole page; records of other types are passed over.
ShareCompanionChangePage ShareCompanionCloudClient::changePage(const std::vector<CloudRecord>& records,
                                                               const QString& expectedScope, const CloudZoneID& zone)
{
    ShareCompanionChangePage page;
    for (const CloudRecord& record : records) {
        if (!(record.recordID().zoneID == zone))
            invalid();
        const QString& type = record.recordType();
        const QString& name = record.recordID().recordName;
        if (type == QLatin1String(terminalRecordType)) {
            page.terminals.push_back(terminal(record));
        } else if (type == QLatin1String(intakeRecordType)) {
            if (!hasSchema(record)) {
                // An intake of another schema is reported as gone, so a reader drops what it held
                // under that name. Its name is still checked, but its fields are not read.
                page.deletedKeys << validatedRecordName(name, QLatin1String(intakePrefix));
                continue;
            }
            const QUuid id = namedIdentifier(record, intakeIDKey, intakePrefix);
            // Must come before the payload is required, because retirementRecords strips the
            // payload from a tombstone and the page would otherwise fail on it.
            if (record.int64Field(retiredKey) == 1) {
                page.deletedKeys << nameOf(intakePrefix, id);
                continue;
            }
            const std::optional<QByteArray> payload = record.bytesField(payloadKey);
            if (!payload)
                invalid();
            ShareCompanionIntake intake = ShareCompanionIntake::decode(*payload);
            // The payload carries its own identifier and scope, so both are compared with the
            // record and the expected account before the intake is handed on.
            if (intake.id() != id || intake.accountScope() != expectedScope)
                invalid();
            // decode() took only the canonical bytes, so their digest is the intake's.
            if (record.stringField(digestKey) != Sha256::hexString(*payload))
                invalid();
            page.intakes.push_back(std::move(intake));
        } else if (type == QLatin1String(capabilityRecordType)) {
            if (std::optional<ShareCompanionCapability> found = capability(record))
                page.capabilities.push_back(*found);
            else
                page.deletedKeys << validatedRecordName(name, QLatin1String(capabilityPrefix));
        }
    }
    return page;
}

// Builds the write that ends an intake: a tombstone in place of its record, plus the terminal if
// none is stored. With nothing stored that is two records; with a matching terminal present it is
// the tombstone alone.
std::vector<CloudRecord> ShareCompanionCloudClient::retirementRecords(const ShareCompanionTerminal& terminal,
                                                                      const std::vector<CloudRecord>& existing,
                                                                      const CloudZoneID& zone)
{
    if (!terminal.isValid())
        invalid();
    const CloudRecord* storedTerminal = named(existing, nameOf(terminalPrefix, terminal.intakeID));
    // The class name is needed because the parameter `terminal` hides the method. A stored
    // terminal may differ in reason or time, but not in digest.
    if (storedTerminal && ShareCompanionCloudClient::terminal(*storedTerminal).digest != terminal.digest)
        conflict();
    const QString intakeName = nameOf(intakePrefix, terminal.intakeID);
    // A tombstone is made even when no intake record exists, so a later submission under this
    // identifier finds the name taken.
    CloudRecord tombstone(QLatin1String(intakeRecordType), CloudRecordID{intakeName, zone});
    if (const CloudRecord* storedIntake = named(existing, intakeName)) {
        if (storedIntake->recordType() != QLatin1String(intakeRecordType)
            || storedIntake->stringField(digestKey) != terminal.digest)
            conflict();
        // Continues from the fetched copy instead of a new record, so fields not touched below are
        // kept. The live backend saves under ifServerRecordUnchanged, which makes the basis of the
        // write matter.
        tombstone = *storedIntake;
    }
    tombstone.setField(schemaKey, schemaVersion);
    tombstone.setField(intakeIDKey, Uuid::text(terminal.intakeID));
    // The digest stays on the tombstone, so retiring the same intake again passes the comparison
    // above.
    tombstone.setField(digestKey, terminal.digest);
    tombstone.removeField(payloadKey);
    tombstone.removeField(expiresAtKey);
    tombstone.setField(retiredKey, qint64(1));
    std::vector<CloudRecord> records{std::move(tombstone)};
    // A terminal already stored is not rewritten, so the first recorded reason and time stand.
    if (!storedTerminal)
        records.push_back(terminalRecord(terminal, zone));
    return records;
}

}  // namespace pellora
