/*
 * Helpers for the model-fixture tests: one turns a scratch directory into a std::filesystem path,
 * the other drains a conversation's streamed reply into one string.
 */
#pragma once

#include "inference/engine/ModelConversation.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <filesystem>
#include <string>

namespace pellora::test {

inline std::filesystem::path scratchPath(const ScratchDirectory& scratch, const char* name)
{
    return std::filesystem::path(QFile::encodeName(scratch.path()).toStdString()) / name;
}

// The whole reply of a conversation to `message`.
inline QCoro::Task<std::string> reply(ModelConversation& conversation, std::string message)
{
    std::string text;
    auto pieces = conversation.respond(std::move(message), {});
    auto first = pieces.begin();
    auto it = co_await first;
    while (it != pieces.end()) {
        text += *it;
        // The step has to be awaited before the iterator is compared or read again.
        auto advance = ++it;
        co_await advance;
    }
    co_return text;
}

}  // namespace pellora::test
