/*
 * Supplies fixed identifiers, dates and ready-made companion records for the tests. The builders
 * draw on the same constants, so a job, a head and a result made here refer to one request, and
 * job and result share a fingerprint. They return fresh values, which a test may alter to break a
 * single rule without affecting other tests.
 */
#pragma once

#include "PelloraKit/CompanionRecords/CompanionControl.h"
#include "PelloraKit/CompanionRecords/CompanionHead.h"
#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/CompanionJsonTestSupport.h"

namespace pellora::test {

// The text must parse as a UUID, because the result is dereferenced unchecked.
inline QUuid uuid(const char* text)
{
    return *Uuid::parse(QString::fromLatin1(text));
}

inline const QUuid bookmarkA = uuid("0A0A0A0A-0000-4000-8000-00000000000A");
inline const QUuid requestA = uuid("1B1B1B1B-0000-4000-8000-00000000001B");
inline const QUuid macA = uuid("2C2C2C2C-0000-4000-8000-00000000002C");
inline const QUuid macB = uuid("3D3D3D3D-0000-4000-8000-00000000003D");
inline const QUuid attemptA = uuid("4E4E4E4E-0000-4000-8000-00000000004E");
inline const QUuid operationA = uuid("5F5F5F5F-0000-4000-8000-00000000005F");
// Stored jobs need 64 lower-case characters here; the job tests expect 63 characters or upper-case
// letters to be refused.
inline const QString fingerprintA = QString(64, u'a');
inline const Date createdA(731290020);

inline CompanionJob queuedJob()
{
    return CompanionJob::make(requestA,
                              CompanionInput::make(bookmarkA, fingerprintA, QStringLiteral("Title"),
                                                   QStringLiteral("Article text"), QStringLiteral("standardArticle"),
                                                   QStringLiteral("ja")),
                              createdA);
}

inline CompanionHead currentHead()
{
    return CompanionHead::make(bookmarkA, requestA, 0, std::nullopt, false);
}

// Selects macA under an approval for owner generation `generation`.
inline CompanionControl controlSelecting(const QUuid& mac = macA, qint64 generation = 3)
{
    // Mac and generation are passed both as the selection and into the approval, so the two agree
    // and activeMacID returns mac; a test that wants a mismatch edits the result.
    return CompanionControl::make(mac, generation, 0, false, std::nullopt, std::nullopt,
                                  CompanionPairingApproval{mac, generation, operationA});
}

inline CompanionResult validResult(const QString& text = QStringLiteral("Summary"))
{
    return CompanionResult::make(
        requestA, fingerprintA, text, QStringLiteral("model-1"), QStringLiteral("prompt-1"), createdA.addingSeconds(60),
        CompanionResultKind::summary,
        CompanionResultCategory{uuid("6A6A6A6A-0000-4000-8000-00000000006A"), QStringLiteral("News")},
        std::vector<CompanionResultTag>{{QStringLiteral("AI"), {QStringLiteral("ML")}}});
}

}  // namespace pellora::test
