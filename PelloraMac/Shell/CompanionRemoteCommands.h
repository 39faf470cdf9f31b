#pragma once

#include "platform/system/InstanceGuard.h"

#include <QCoroTask>
#include <QJsonObject>
#include <memory>

namespace pellora {

class CompanionMacController;
class MainThreadStallProbe;

// What the running companion answers on its single-instance socket (the commands of
// `pellora-companion --pairing-code`, `--status`, `--pause` and `--resume`), each request a JSON
// object {"command": …}:
//   "pairingCode"  renews the pairing status as the pairing display's button does, then answers
//                  {"ok":true,"pairing":{…},"status":{…}}; refused when pairing cannot be offered
//                  now or the renewal published no new code;
//   "status"       {"ok":true,"status":{…}} (status() below);
//   "pause", "resume"  the dashboard's pause switch set to that value, then the status.
// A refusal is {"ok":false,"error":<word>,"message":<a sentence for the user>}; an unknown command
// is refused as "unknownCommand". Nothing in an answer carries an article's text, URL or title.
// Main thread only; holds the controller weakly and refuses with "unavailable" once it is gone.
class CompanionRemoteCommands {
public:
    // `stallProbe`, when given, must outlive this object; the status then reports what it saw.
    explicit CompanionRemoteCommands(std::weak_ptr<CompanionMacController> controller,
                                     const MainThreadStallProbe* stallProbe = nullptr);

    // The guard's request handler: answers through `reply`, at once or when a renewal ends.
    void handle(const QJsonObject& request, InstanceGuard::Reply reply);

    // {"account":{"connection","messageKey"},
    //  "phones":[{"id","name","connection","selectsThisMac","approval","openRequests"}],
    //  "model":{"id","ready","busy","stateKey"}, "worker":{"state","paused","runningRequest"},
    //  "jobs":{"fetching","queued","running","completed","attention"},
    //  "pairing":{"code","expiresAt","nonce","payload","valid"} or null,
    //  with a probe also "mainThread":{"longestStallMs"}: the longest time the event loop did not
    //  turn since the probe started, in milliseconds}
    static QJsonObject status(const CompanionMacController& controller,
                              const MainThreadStallProbe* stallProbe = nullptr);

private:
    static QCoro::Task<QJsonObject> pairingCode(std::weak_ptr<CompanionMacController> held);

    std::weak_ptr<CompanionMacController> controller_;
    const MainThreadStallProbe* stallProbe_;
};

}  // namespace pellora
