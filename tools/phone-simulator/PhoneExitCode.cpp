/*
 * Turns a caught exception into the process's exit code and into the "Type.case" name printed for
 * it. Both functions rethrow the pointer and let the catch clauses pick the result by type, so the
 * first matching clause decides.
 */
#include "tools/phone-simulator/PhoneExitCode.h"

#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionSync/CompanionIntakeSourceFailure.h"
#include "PelloraShareCore/Identity/ShareCompanionIntakeError.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/DecodingError.h"
#include "tools/phone-simulator/PhoneSimulatorError.h"

namespace pellora::PhoneExitCode {

int of(const std::exception_ptr& error)
{
    if (!error)
        return done;
    try {
        std::rethrow_exception(error);
    } catch (const PhoneSimulatorError& e) {
        switch (e.errorCase()) {
        case PhoneSimulatorError::Case::usage: return usage;
        case PhoneSimulatorError::Case::timedOut: return timedOut;
        // Cases not named above count as refusals, including one added to the enum later.
        default: return refused;
        }
    } catch (const CompanionTransportFailure& e) {
        // A record that is itself invalid is a refusal; the other transport cases are failures.
        return e.errorCase() == CompanionTransportFailure::Case::invalidRecord ? refused : failure;
    } catch (const ShareCompanionTransportFailure& e) {
        using Case = ShareCompanionTransportFailure::Case;
        const Case kind = e.errorCase();
        return kind == Case::invalidRecord || kind == Case::notAuthorized || kind == Case::identityConflict ? refused
                                                                                                            : failure;
    } catch (const CompanionPairingFailure&) {
        return refused;
    } catch (const CompanionTransitionFailure&) {
        return refused;
    } catch (const ShareCompanionIntakeError&) {
        return refused;
    } catch (const CompanionIntakeSourceFailure&) {
        return refused;
    } catch (const DecodingError&) {
        // A payload (a scanned code) the records refuse to read; input files are usage errors.
        return refused;
    } catch (...) {
        // Exceptions of types not listed above, standard library ones included, end as failures.
        return failure;
    }
}

QString errorName(const std::exception_ptr& error)
{
    try {
        // Error is tried first, so a type that is also a std::exception keeps its own type and
        // case name instead of the generic prefix with its what() text.
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.typeName() + u'.' + e.caseName();
    } catch (const std::exception& e) {
        return QStringLiteral("std::exception.") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown.unknown");
    }
}

}  // namespace pellora::PhoneExitCode
