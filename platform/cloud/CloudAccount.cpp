#include "platform/cloud/CloudAccount.h"

#include "platform/cloud/CloudError.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace pellora {

bool CloudAccount::isValidUserRecordName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

CloudAccount CloudAccount::read(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {CloudAccountStatus::noAccount, {}};
    if (!file.open(QIODevice::ReadOnly))
        return {CloudAccountStatus::couldNotDetermine, {}};
    const QByteArray bytes = file.read(64 * 1024);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {CloudAccountStatus::couldNotDetermine, {}};
    const QJsonObject object = document.object();
    const auto status = cloudAccountStatusFromRaw(object.value(QLatin1String("status")).toString());
    if (!status)
        return {CloudAccountStatus::couldNotDetermine, {}};
    if (*status != CloudAccountStatus::available)
        return {*status, {}};
    const QString user = object.value(QLatin1String("userRecordName")).toString();
    if (!isValidUserRecordName(user))
        return {CloudAccountStatus::couldNotDetermine, {}};
    return {*status, user};
}

void CloudAccount::write(const QString& path, const CloudAccount& account)
{
    const bool available = account.status == CloudAccountStatus::available;
    if (available && !isValidUserRecordName(account.userRecordName))
        throw CloudError(CloudError::Code::invalidArguments, QStringLiteral("invalid user record name"));
    QJsonObject object;
    object.insert(QLatin1String("status"), toRaw(account.status));
    if (available)
        object.insert(QLatin1String("userRecordName"), account.userRecordName);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw CloudError(CloudError::Code::internalError, QStringLiteral("cannot write the account file"));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit())
        throw CloudError(CloudError::Code::internalError, QStringLiteral("cannot write the account file"));
}

}  // namespace pellora
