/*
 * Writes a change token as bytes and reads it back. An archive is a header with a present flag,
 * followed by the zone, incarnation and sequence when that flag is 1. decode reads the fields in
 * the order encoded writes them, so the two must change together.
 */
#include "platform/cloud/CloudServerChangeToken.h"

#include "platform/cloud/CloudArchiveError.h"

#include <QDataStream>
#include <QIODevice>

namespace pellora {

namespace {

constexpr quint32 tokenMagic = 0x50434354;  // "PCCT"
constexpr quint8 tokenVersion = 1;

void setUpStream(QDataStream& stream)
{
    // Archives outlive the process, so the stream format is pinned rather than left to follow the
    // Qt version in use.
    stream.setVersion(QDataStream::Qt_6_0);
    stream.setByteOrder(QDataStream::BigEndian);
}

QByteArray header(quint8 present)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    setUpStream(stream);
    // Six bytes: four of magic, one of version, one of flag. With flag 0 they are the whole
    // archive.
    stream << tokenMagic << tokenVersion << present;
    return bytes;
}

}  // namespace

CloudServerChangeToken::CloudServerChangeToken(CloudZoneID zoneID, QUuid zoneIncarnation, qint64 sequence)
    : zoneID_(std::move(zoneID)), zoneIncarnation_(zoneIncarnation), sequence_(sequence)
{}

QByteArray CloudServerChangeToken::encoded() const
{
    QByteArray bytes = header(1);
    // Append continues after the header; WriteOnly would start at the first byte again, over it.
    QDataStream stream(&bytes, QIODevice::Append);
    setUpStream(stream);
    stream << zoneID_.zoneName << zoneID_.ownerName << zoneIncarnation_.toRfc4122() << sequence_;
    return bytes;
}

QByteArray CloudServerChangeToken::emptyArchive()
{
    return header(0);
}

std::optional<CloudServerChangeToken> CloudServerChangeToken::decode(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    setUpStream(stream);
    quint32 magic = 0;
    quint8 version = 0;
    quint8 present = 0;
    stream >> magic >> version >> present;
    if (stream.status() != QDataStream::Ok || magic != tokenMagic || version != tokenVersion || present > 1)
        throw CloudArchiveError();
    if (present == 0) {
        if (!stream.atEnd())
            throw CloudArchiveError();
        return std::nullopt;
    }
    QString zoneName, ownerName;
    QByteArray incarnation;
    qint64 sequence = 0;
    stream >> zoneName >> ownerName >> incarnation >> sequence;
    // Refuses short input, trailing bytes and empty names, so a default-constructed token can be
    // encoded but not decoded. Sequence 0 is valid.
    if (stream.status() != QDataStream::Ok || !stream.atEnd() || zoneName.isEmpty() || ownerName.isEmpty()
        || incarnation.size() != 16 || sequence < 0)
        throw CloudArchiveError();
    return CloudServerChangeToken(CloudZoneID{zoneName, ownerName}, QUuid::fromRfc4122(incarnation), sequence);
}

}  // namespace pellora
