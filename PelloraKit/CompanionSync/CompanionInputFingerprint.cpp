/*
 * Serialises what decides a summary into one unambiguous byte string and hashes it; make is
 * message followed by SHA-256, so both take the same arguments in the same order.
 */
#include "PelloraKit/CompanionSync/CompanionInputFingerprint.h"

#include "platform/foundation/Sha256.h"
#include "platform/foundation/Text.h"

#include <QtEndian>

namespace pellora::CompanionInputFingerprint {

namespace {

// The length in front keeps field borders apart: title "ab" with text "c" and title "a" with text
// "bc" would otherwise join to the same bytes and share a digest.
void appendField(QByteArray& message, const QByteArray& field)
{
    char length[8];
    qToBigEndian<quint64>(quint64(field.size()), length);
    message.append(length, sizeof length);
    message.append(field);
}

}  // namespace

QByteArray message(const QString& urlIdentity, const QString& title, const QString& text, qint64 policyVersion,
                   const QString& profile)
{
    QByteArray message;
    appendField(message, QByteArray(tag));
    appendField(message, urlIdentity.toUtf8());
    appendField(message, title.toUtf8());
    appendField(message, Text::prefixGraphemes(text, maximumTextLength).toUtf8());
    appendField(message, QByteArray::number(policyVersion));
    appendField(message, profile.toUtf8());
    return message;
}

QString make(const QString& urlIdentity, const QString& title, const QString& text, qint64 policyVersion,
             const QString& profile)
{
    return Sha256::hexString(message(urlIdentity, title, text, policyVersion, profile));
}

}  // namespace pellora::CompanionInputFingerprint
