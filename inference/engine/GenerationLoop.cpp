/*
 * Feeds a prompt through a model in chunks, then picks one token per call by taking the highest
 * logit. Forward passes write logits_ and next() reads it, so the last prompt chunk already
 * provides the first token. A chosen token is run through the model only when the following token
 * is asked for. Only prefill checks for cancellation; next() runs any remaining chunks without a
 * check.
 */
#include "inference/engine/GenerationLoop.h"

#include "inference/engine/GenerationError.h"
#include "inference/engine/Model.h"
#include "inference/engine/ThreadPool.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace pellora {

GenerationLoop::GenerationLoop(const Model& model, std::vector<std::int32_t> prompt, std::vector<std::int32_t> stopIds,
                               GenerationParameters parameters)
    : model_(model), prompt_(std::move(prompt)), stopIds_(std::move(stopIds)), parameters_(parameters),
      cache_(model.makeCache()), logits_(model.vocabularySize())
{
    // An empty prompt would count as prefilled at once, and next() would choose from logits that
    // no forward pass had written.
    if (prompt_.empty())
        throw GenerationError(GenerationError::Case::emptyPrompt, QStringLiteral("no prompt tokens"));
    parameters_.maxTokens = std::min(parameters_.maxTokens, GenerationParameters::tokenCap);
    // A step of zero would never advance prefilled_, and prefill would loop forever.
    parameters_.prefillStepSize = std::max<std::size_t>(parameters_.prefillStepSize, 1);
    finished_ = parameters_.maxTokens == 0;
}

bool GenerationLoop::prefillStep()
{
    if (prefilled())
        return true;
    // The last chunk may be shorter: 1200 tokens in steps of 512 run as 512, 512 and 176.
    const std::size_t count = std::min(parameters_.prefillStepSize, prompt_.size() - prefilled_);
    model_.forward(prompt_.data() + prefilled_, count, cache_, logits_.data());
    prefilled_ += count;
    if (chunkObserver_)
        chunkObserver_(prefilled_);
    return prefilled();
}

void GenerationLoop::prefill(std::stop_token stop)
{
    while (!prefilled()) {
        checkCancellation(stop);
        prefillStep();
    }
}

std::optional<std::int32_t> GenerationLoop::next()
{
    if (finished_)
        return std::nullopt;
    while (!prefilled())
        prefillStep();
    // The previous token's pass was put off until now, which saves a pass for the token that
    // reaches the cap.
    if (pendingForward_) {
        model_.forward(&last_, 1, cache_, logits_.data());
        pendingForward_ = false;
    }
    const std::int32_t token = greedyToken(logits_.data(), logits_.size(), model_.threadPool());
    if (std::find(stopIds_.begin(), stopIds_.end(), token) != stopIds_.end()) {
        finished_ = true;
        return std::nullopt;
    }
    ++generated_;
    last_ = token;
    if (generated_ >= parameters_.maxTokens)
        finished_ = true;
    else
        pendingForward_ = true;
    return token;
}

std::int32_t GenerationLoop::greedyToken(const float* logits, std::size_t count)
{
    // The largest value first, in independent lanes the compiler can vectorise (a vocabulary
    // has over 100,000 entries and a single running maximum is a long dependency chain), then
    // its first position. A NaN never compares greater, so it is never taken.
    constexpr std::size_t lanes = 16;
    float lanesBest[lanes];
    std::fill(std::begin(lanesBest), std::end(lanesBest), -INFINITY);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t j = 0; j < lanes; ++j) {
            const float v = logits[i + j];
            lanesBest[j] = v > lanesBest[j] ? v : lanesBest[j];
        }
    float best = -INFINITY;
    // The lanes cover whole groups of 16; with 35 logits they take 32 and this loop the last 3.
    for (; i < count; ++i)
        best = logits[i] > best ? logits[i] : best;
    for (const float v : lanesBest)
        best = v > best ? v : best;
    for (std::size_t k = 0; k < count; ++k)
        if (logits[k] == best)
            return static_cast<std::int32_t>(k);
    return 0;  // all NaN
}

std::int32_t GenerationLoop::greedyToken(const float* logits, std::size_t count, ThreadPool& pool)
{
    constexpr std::size_t piece = 4096;
    const std::size_t pieces = (count + piece - 1) / piece;
    // An empty input has zero pieces and must leave here, because winners[0] is read below.
    if (pieces <= 1 || pool.size() == 1)
        return greedyToken(logits, count);
    std::vector<std::size_t> winners(pieces);
    // Each piece writes only its own slot of winners, so the threads need no lock.
    pool.parallelFor(pieces, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            const std::size_t first = p * piece;
            winners[p] = first + static_cast<std::size_t>(greedyToken(logits + first, std::min(piece, count - first)));
        }
    });
    // Pieces in order, so a tie still goes to the lowest id; a piece of NaN only reports its first.
    std::size_t best = winners[0];
    // Only NaN differs from itself. The second test lets a number replace a NaN from the first
    // piece, which the plain comparison could never do.
    for (const std::size_t candidate : winners)
        if (logits[candidate] > logits[best]
            || (logits[best] != logits[best] && logits[candidate] == logits[candidate]))
            best = candidate;
    return static_cast<std::int32_t>(best);
}

}  // namespace pellora
