/*
 * Answers JSON commands to the running companion: status, pause, resume and pairingCode. handle()
 * looks up the controller, refuses when it is gone or shutting down, and passes each answer to the
 * given reply. Most answers are built at once from the state of the controller, its session and
 * the worker, while pairingCode runs as a task that replies after the session has renewed its
 * challenge. The controller is held weakly throughout, so a waiting command does not keep it
 * alive.
 */
#include "PelloraMac/Shell/CompanionRemoteCommands.h"

#include "PelloraKit/CompanionRecords/CompanionPairingQR.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThreadStallProbe.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/foundation/Uuid.h"

#include <QJsonArray>
#include <cmath>

namespace pellora {

namespace {

// The common form of a failed answer: a fixed word in error for programs to compare, and a
// sentence in message for people to read.
QJsonObject refusal(const char* error, const QString& message)
{
    return {{QStringLiteral("ok"), false},
            {QStringLiteral("error"), QString::fromLatin1(error)},
            {QStringLiteral("message"), message}};
}

// Spelled out case by case, so the words in the answers do not depend on the enumerators' order or
// values.
QString connectionName(CompanionConnectionState state)
{
    switch (state) {
    case CompanionConnectionState::checking: return QStringLiteral("checking");
    case CompanionConnectionState::connected: return QStringLiteral("connected");
    case CompanionConnectionState::accountUnavailable: return QStringLiteral("accountUnavailable");
    case CompanionConnectionState::failed: return QStringLiteral("failed");
    case CompanionConnectionState::stopped: return QStringLiteral("stopped");
    }
    return QStringLiteral("unknown");
}

QJsonValue optionalID(const std::optional<QUuid>& id)
{
    // An absent id becomes an explicit null, so the key is present in the answer either way.
    return id ? QJsonValue(Uuid::text(*id)) : QJsonValue(QJsonValue::Null);
}

QString isoTime(Date date)
{
    return date.toDateTime().toString(Qt::ISODateWithMs);
}

// Why pairing cannot be offered now, in the user's words; empty when it can.
QString pairingBlocker(const CompanionMacController& controller)
{
    const CompanionSession& session = controller.session();
    // The first reason that applies is the one reported, so the order matters: with no model ready
    // and no connection, the user hears about the model first. The connection is tested before the
    // busy model because signing in is up to the user, while a busy model just takes time.
    if (!controller.isModelReady())
        return QStringLiteral("no summary model is ready on this computer yet; choose or download one first");
    if (session.isStopped())
        return QStringLiteral("the companion is stopping");
    if (session.connectionState() != CompanionConnectionState::connected)
        return QStringLiteral("the companion is not connected to the account (")
            + connectionName(session.connectionState()) + QStringLiteral("); sign in and try again");
    if (controller.isModelBusy())
        return QStringLiteral("the summary model is being prepared; try again in a moment");
    if (!controller.canOfferPairing())
        return QStringLiteral("a change of the phone's settings is still on its way; try again in a moment");
    return {};
}

}  // namespace

// The probe is kept as a plain pointer: it may be null, but otherwise must outlive this object.
CompanionRemoteCommands::CompanionRemoteCommands(std::weak_ptr<CompanionMacController> controller,
                                                 const MainThreadStallProbe* stallProbe)
    : controller_(std::move(controller)), stallProbe_(stallProbe)
{}

QJsonObject CompanionRemoteCommands::status(const CompanionMacController& controller,
                                            const MainThreadStallProbe* stallProbe)
{
    // Reads the state and changes nothing, so it can serve as the tail of other commands too. The
    // phones' part comes from each client session, the account part from the controller's own
    // session.
    const CompanionSession& session = controller.session();
    const Clock& clock = session.environment().clock;
    const CompanionMacWorker& worker = session.worker();
    QJsonArray phones;
    for (const std::shared_ptr<CompanionSession>& phone : session.macClientSessions()) {
        const std::optional<CompanionClientIdentity>& identity = phone->clientIdentity();
        const std::optional<CompanionControl>& control = phone->cache().control;
        // True only when a control record exists and names this Mac's worker. The approval below
        // is read behind this flag, which is why it uses control without testing it again.
        const bool selects = control && control->activeMacID() == worker.macID();
        const CompanionPipelineSnapshot pipeline = controller.pipelineSnapshot(*phone, true);
        phones.append(QJsonObject{
            {QStringLiteral("id"),
             optionalID(identity ? std::optional<QUuid>(identity->id) : phone->clientDeviceIDOverride())},
            {QStringLiteral("name"), identity ? QJsonValue(identity->displayName) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("connection"), connectionName(phone->connectionState())},
            {QStringLiteral("selectsThisMac"), selects},
            {QStringLiteral("approval"),
             selects && control->pairingApproval ? QJsonValue(Uuid::text(control->pairingApproval->operationID))
                                                 : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("openRequests"), pipeline.activeCount()},
        });
    }
    const CompanionPipelineSnapshot pipeline = controller.pipelineSnapshot();
    QJsonValue pairing(QJsonValue::Null);
    // Pairing stays null until a status with a challenge has been published. An expired challenge
    // is still reported, with valid set to false, so the caller has to look at that field.
    if (const std::optional<CompanionStatus>& published = session.pairingStatus();
        published && published->pairingChallenge) {
        const CompanionPairingChallenge& challenge = *published->pairingChallenge;
        // Built from the same published status as the code, so the payload and the code carry one
        // nonce.
        const CompanionPairingQR qr{published->macID, published->displayName.value_or(QStringLiteral("Mac")),
                                    challenge.nonce};
        pairing = QJsonObject{
            {QStringLiteral("code"), challenge.code},
            {QStringLiteral("expiresAt"), isoTime(challenge.expiresAt)},
            {QStringLiteral("nonce"), Uuid::text(challenge.nonce)},
            {QStringLiteral("payload"), qr.payloadString()},
            {QStringLiteral("valid"), challenge.isValid(clock.now())},
        };
    }
    QJsonObject answer{
        {QStringLiteral("macID"), Uuid::text(worker.macID())},
        {QStringLiteral("account"),
         QJsonObject{{QStringLiteral("connection"), connectionName(session.connectionState())},
                     {QStringLiteral("messageKey"), session.messageKey()}}},
        {QStringLiteral("phones"), phones},
        {QStringLiteral("model"),
         QJsonObject{{QStringLiteral("id"), controller.selectedModelID()},
                     {QStringLiteral("ready"), controller.isModelReady()},
                     {QStringLiteral("busy"), controller.isModelBusy()},
                     {QStringLiteral("stateKey"), worker.stateKey()}}},
        {QStringLiteral("worker"),
         QJsonObject{{QStringLiteral("state"), worker.macState()},
                     {QStringLiteral("paused"), worker.isPaused()},
                     {QStringLiteral("runningRequest"), optionalID(worker.runningRequestID())}}},
        {QStringLiteral("jobs"),
         QJsonObject{{QStringLiteral("fetching"), int(pipeline.fetching.size())},
                     {QStringLiteral("queued"), int(pipeline.queued.size())},
                     {QStringLiteral("running"), pipeline.running ? 1 : 0},
                     {QStringLiteral("completed"), int(pipeline.completed.size())},
                     {QStringLiteral("attention"), int(pipeline.attention.size())}}},
        {QStringLiteral("pairing"), pairing},
    };
    if (stallProbe) {
        // Tenths of a millisecond are as fine as a timer's tick can tell.
        const double tenths = std::round(double(stallProbe->longestStall().count()) / 1e5);
        answer.insert(QStringLiteral("mainThread"), QJsonObject{{QStringLiteral("longestStallMs"), tenths / 10}});
    }
    return answer;
}

void CompanionRemoteCommands::handle(const QJsonObject& request, InstanceGuard::Reply reply)
{
    // The strong reference lasts for this call, so the controller cannot go away between the check
    // and the answer.
    const std::shared_ptr<CompanionMacController> controller = controller_.lock();
    if (!controller || controller->isShuttingDown()) {
        reply(refusal("unavailable", QStringLiteral("The companion is shutting down.")));
        return;
    }
    const QString command = request.value(QStringLiteral("command")).toString();
    if (command == QStringLiteral("status")) {
        reply({{QStringLiteral("ok"), true}, {QStringLiteral("status"), status(*controller, stallProbe_)}});
    } else if (command == QStringLiteral("pause") || command == QStringLiteral("resume")) {
        // The controller offers only a toggle, so it is called just when the state differs from
        // the wish. A pause sent while paused compares true with true, changes nothing and still
        // gets an ok, which makes both commands repeatable.
        if (controller->session().worker().isPaused() != (command == QStringLiteral("pause")))
            controller->togglePause();
        reply({{QStringLiteral("ok"), true}, {QStringLiteral("status"), status(*controller, stallProbe_)}});
    } else if (command == QStringLiteral("pairingCode")) {
        // The renewal has to be awaited, so handle() returns first and the reply follows when the
        // task ends. The task captures copies of the weak pointer and the reply, not this object.
        TaskHandle<void>::start([held = controller_, reply]() -> QCoro::Task<void> {
            auto renewing = pairingCode(held);
            reply(co_await std::move(renewing));
        });
    } else {
        reply(refusal("unknownCommand",
                      QStringLiteral("The companion does not know the command \"") + command + QStringLiteral("\".")));
    }
}

QCoro::Task<QJsonObject> CompanionRemoteCommands::pairingCode(std::weak_ptr<CompanionMacController> held)
{
    std::shared_ptr<CompanionMacController> controller = held.lock();
    if (!controller)
        co_return refusal("unavailable", QStringLiteral("The companion is shutting down."));
    if (const QString blocker = pairingBlocker(*controller); !blocker.isEmpty())
        co_return refusal("cannotPair", QStringLiteral("No pairing code now: ") + blocker + u'.');
    // The session, as its own running tasks do, lives until the renewal ends; the controller is
    // looked up again afterwards.
    const std::shared_ptr<CompanionSession> session = controller->sharedSession();
    // Released before the wait; otherwise this coroutine would keep the controller alive for as
    // long as the renewal takes.
    controller.reset();
    // A copy, as the session's own status may be replaced during the renewal and the old nonce is
    // needed for the comparison afterwards.
    const std::optional<CompanionStatus> before = session->pairingStatus();
    auto renewing = session->renewPairingStatus();
    co_await std::move(renewing);
    controller = held.lock();
    if (!controller)
        co_return refusal("unavailable", QStringLiteral("The companion is shutting down."));
    const std::optional<CompanionStatus>& after = controller->session().pairingStatus();
    // The renewal returns no result, so its success is read from the status. There must be a
    // challenge, it must still be valid, and its nonce must differ from the one before. If the old
    // code is valid for another minute but the renewal published nothing, the nonces are equal and
    // the answer is a refusal rather than the old code.
    if (!after || !after->pairingChallenge
        || !after->pairingChallenge->isValid(controller->session().environment().clock.now())
        || (before && before->pairingChallenge && before->pairingChallenge->nonce == after->pairingChallenge->nonce))
        co_return refusal("cannotPair",
                          QStringLiteral("The pairing code could not be published (")
                              + controller->session().messageKey() + QStringLiteral(")."));
    // The pairing part is taken out of this one status, so both parts of the answer describe the
    // same moment.
    const QJsonObject current = status(*controller);
    co_return QJsonObject{{QStringLiteral("ok"), true},
                          {QStringLiteral("pairing"), current.value(QStringLiteral("pairing"))},
                          {QStringLiteral("status"), current}};
}

}  // namespace pellora
