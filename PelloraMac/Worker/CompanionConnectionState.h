#pragma once

namespace pellora {

// The one-word health of a companion session's link to the cloud, kept by the session beside its
// message key; the controller, the pairing step and the menu offer what needs the link only while
// it is `connected`. Never stored or sent.
enum class CompanionConnectionState {
    checking,            // not known yet: a new session, or one reset after an account change
    connected,           // the last refresh reached the cloud and succeeded
    accountUnavailable,  // no usable account
    failed,              // the last refresh or session step failed for another reason
    stopped,             // the session has been halted
};

}  // namespace pellora
