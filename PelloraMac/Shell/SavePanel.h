#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>
#include <stop_token>

namespace pellora {

// Where the user says a file should be saved: a non-modal panel whose answer is awaited.
class SavePanel {
public:
    struct Request {
        QString proposedName;  // "Pellora-library.json"
        QString nameFilter;    // "JSON (*.json)"
    };

    virtual ~SavePanel() = default;

    // The chosen path, or absent when the user cancelled. A stop of `stop` closes the panel and
    // answers absent.
    virtual QCoro::Task<std::optional<QString>> choosePath(Request request, std::stop_token stop) = 0;
};

}  // namespace pellora
