#pragma once

#include <QCoroTask>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace pellora {

// The three content types the share path asks attachments for.
enum class SharedItemType { propertyList, url, plainText };

// Styled text as a provider may deliver it; only its characters matter here.
struct SharedAttributedText {
    QString plainText;
};

// One attachment of a shared item, able to deliver its content as one or more types. Items come
// as QVariant: QUrl, QByteArray, QString, SharedAttributedText or QVariantMap (a dictionary).
class SharedItemProvider {
public:
    virtual ~SharedItemProvider() = default;

    virtual bool hasItemConformingTo(SharedItemType type) const = 0;
    // The item for `type`, absent when the provider has none; throws the provider's own error.
    virtual QCoro::Task<std::optional<QVariant>> loadItem(SharedItemType type) = 0;
};

// What the share sheet hands over: an optional title and content text and the attachments.
struct SharedExtensionItem {
    std::optional<QString> attributedTitle;
    std::optional<QString> attributedContentText;
    std::vector<std::shared_ptr<SharedItemProvider>> attachments;
};

// A provider over fixed answers per type (an item, or an error to throw): the share tool's way of
// handing over what it was given, and the tests' double.
class StaticSharedItemProvider final : public SharedItemProvider {
public:
    StaticSharedItemProvider& offer(SharedItemType type, std::optional<QVariant> item);
    StaticSharedItemProvider& fail(SharedItemType type, std::exception_ptr error);

    bool hasItemConformingTo(SharedItemType type) const override;
    QCoro::Task<std::optional<QVariant>> loadItem(SharedItemType type) override;

    int loadCount() const { return loads_; }

private:
    struct Answer {
        SharedItemType type;
        std::optional<QVariant> item;
        std::exception_ptr error;
    };
    const Answer* find(SharedItemType type) const;

    std::vector<Answer> answers_;
    int loads_ = 0;
};

}  // namespace pellora

Q_DECLARE_METATYPE(pellora::SharedAttributedText)
