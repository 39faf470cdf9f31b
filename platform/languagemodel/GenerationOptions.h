#pragma once

#include <cstdint>
#include <optional>

namespace pellora {

// How a response is sampled. Unset members leave the choice to the model's own defaults.
struct GenerationOptions {
    class SamplingMode {
    public:
        enum class Kind { greedy, randomTop, randomProbabilityThreshold };

        // Always the most likely token.
        static constexpr SamplingMode greedy() { return SamplingMode(Kind::greedy, 0, 0, std::nullopt); }
        // Among the `top` most likely tokens.
        static constexpr SamplingMode random(int top, std::optional<std::uint64_t> seed = std::nullopt)
        {
            return SamplingMode(Kind::randomTop, top, 0, seed);
        }
        // Among the most likely tokens whose probabilities add up to `probabilityThreshold`.
        static constexpr SamplingMode random(double probabilityThreshold,
                                             std::optional<std::uint64_t> seed = std::nullopt)
        {
            return SamplingMode(Kind::randomProbabilityThreshold, 0, probabilityThreshold, seed);
        }

        constexpr Kind kind() const { return kind_; }
        constexpr int top() const { return top_; }
        constexpr double probabilityThreshold() const { return probabilityThreshold_; }
        constexpr std::optional<std::uint64_t> seed() const { return seed_; }

        friend constexpr bool operator==(const SamplingMode&, const SamplingMode&) = default;

    private:
        constexpr SamplingMode(Kind kind, int top, double threshold, std::optional<std::uint64_t> seed)
            : kind_(kind), top_(top), probabilityThreshold_(threshold), seed_(seed)
        {}
        Kind kind_;
        int top_;
        double probabilityThreshold_;
        std::optional<std::uint64_t> seed_;
    };

    std::optional<SamplingMode> sampling;
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;

    friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

}  // namespace pellora
