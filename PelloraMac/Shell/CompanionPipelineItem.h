#pragma once

#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraMac/Worker/CompanionFailureRecord.h"
#include "platform/foundation/Date.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// One row of the pipeline the menu and the settings window show. The first six fields say what
// the row is and are fixed when it is made; the others are filled in afterwards (the projection
// stamps the phone on every row at the end).
class CompanionPipelineItem {
public:
    enum class Stage { fetching, queued, running, completed, attention };

    // A row's identity in the views: the same request id from two phones gives two rows.
    struct PresentationID {
        std::optional<QUuid> clientDeviceID;
        QUuid requestID;
        friend bool operator==(const PresentationID&, const PresentationID&) = default;
        friend auto operator<=>(const PresentationID& a, const PresentationID& b)
        {
            if (a.clientDeviceID != b.clientDeviceID)
                return a.clientDeviceID < b.clientDeviceID ? std::strong_ordering::less : std::strong_ordering::greater;
            if (a.requestID != b.requestID)
                return a.requestID < b.requestID ? std::strong_ordering::less : std::strong_ordering::greater;
            return std::strong_ordering::equal;
        }
    };

    CompanionPipelineItem(QUuid id, QUuid bookmarkID, std::optional<QString> title, Stage stage, QString statusKey,
                          Date createdAt)
        : id_(id), bookmarkID_(bookmarkID), title_(std::move(title)), stage_(stage), statusKey_(std::move(statusKey)),
          createdAt_(createdAt)
    {}

    const QUuid& id() const { return id_; }
    const QUuid& bookmarkID() const { return bookmarkID_; }
    const std::optional<QString>& title() const { return title_; }
    Stage stage() const { return stage_; }
    const QString& statusKey() const { return statusKey_; }
    Date createdAt() const { return createdAt_; }

    std::optional<Date> completedAt;
    bool canRetry = false;
    bool canCancel = false;
    std::optional<CompanionJob> job;
    std::optional<CompanionFailureRecord> failure;
    std::optional<QUuid> clientDeviceID;
    std::optional<QString> clientDisplayName;

    PresentationID presentationID() const { return {clientDeviceID, id_}; }

    friend bool operator==(const CompanionPipelineItem&, const CompanionPipelineItem&) = default;

private:
    QUuid id_;
    QUuid bookmarkID_;
    std::optional<QString> title_;
    Stage stage_;
    QString statusKey_;
    Date createdAt_;
};

}  // namespace pellora
