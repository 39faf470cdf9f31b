#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace pellora::test {

// The error of type E that `body` throws, seen through `project` (the error itself by default).
// Fails the test when `body` throws nothing or an error of another type.
template <typename E, typename Body, typename Project = std::identity>
auto thrownError(Body&& body, Project project = {})
    -> std::optional<std::decay_t<std::invoke_result_t<Project, const E&>>>
{
    try {
        std::forward<Body>(body)();
    } catch (const E& error) {
        return std::invoke(project, error);
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no failure";
    return std::nullopt;
}

}  // namespace pellora::test
