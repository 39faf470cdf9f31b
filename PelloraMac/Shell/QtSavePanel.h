#pragma once

#include "PelloraMac/Shell/SavePanel.h"

namespace pellora {

// A QFileDialog in save mode, shown non-modal (never a nested event loop) and awaited on its
// finished signal.
class QtSavePanel final : public SavePanel {
public:
    QCoro::Task<std::optional<QString>> choosePath(Request request, std::stop_token stop) override;
};

}  // namespace pellora
