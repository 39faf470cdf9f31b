#pragma once

#include <deque>
#include <exception>
#include <map>

namespace pellora::test {

// Errors a fake throws from its operations, scripted per operation and thrown in the order given,
// one per call; an operation with nothing scripted goes on.
template <typename Operation>
class ScriptedFailures {
public:
    void add(Operation operation, std::exception_ptr error) { queues_[operation].push_back(std::move(error)); }

    // Throws the next error scripted for `operation`, if any.
    void throwNext(Operation operation)
    {
        auto& queue = queues_[operation];
        if (queue.empty())
            return;
        const std::exception_ptr error = queue.front();
        queue.pop_front();
        std::rethrow_exception(error);
    }

private:
    std::map<Operation, std::deque<std::exception_ptr>> queues_;
};

}  // namespace pellora::test
