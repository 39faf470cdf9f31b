#pragma once

#include <QByteArray>
#include <QString>

namespace pellora {

// The system's notion of "the same article content": a versioned SHA-256 over exactly what decides
// a summary. Jobs, results, bookmarks and intake resolutions carry it; a result belongs to a
// bookmark only while the two are equal.
namespace CompanionInputFingerprint {

inline constexpr char tag[] = "pellora-companion-input-v1";
inline constexpr qint64 policyVersion = 7;
inline constexpr qsizetype maximumTextLength = 8000;  // characters that count towards the digest

// The hashed message: tag, URL identity, title, the text's first 8000 characters, the policy
// version in decimal and the profile, each as its UTF-8 byte count (8 bytes, big-endian) followed
// by its UTF-8 bytes. Nothing is normalised.
QByteArray message(const QString& urlIdentity, const QString& title, const QString& text, qint64 policyVersion,
                   const QString& profile);
// 64 lower-case hex digits of the message's SHA-256. The title is hashed as given (makers cut it to
// 512 characters first).
QString make(const QString& urlIdentity, const QString& title, const QString& text, qint64 policyVersion,
             const QString& profile);

}  // namespace CompanionInputFingerprint

}  // namespace pellora
