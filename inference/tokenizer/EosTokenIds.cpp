/*
 * Reads the end-of-sequence ids from a parsed JSON object, checking each entry before it is
 * narrowed to 32 bits.
 */
#include "inference/tokenizer/EosTokenIds.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace pellora {

std::vector<std::int32_t> readEosTokenIds(const nlohmann::json& object)
{
    std::vector<std::int32_t> ids;
    if (!object.is_object() || !object.contains("eos_token_id"))
        return ids;
    const auto& value = object["eos_token_id"];
    constexpr auto largest = std::numeric_limits<std::int32_t>::max();
    auto add = [&](const nlohmann::json& id) {
        // Signed and unsigned values are compared in their own types, so a huge unsigned number
        // cannot wrap into range: 2147483647 passes, 2147483648 throws.
        if (!id.is_number_integer()
            || (id.is_number_unsigned() ? id.get<std::uint64_t>() > std::uint64_t(largest)
                                        : id.get<std::int64_t>() < 0 || id.get<std::int64_t>() > largest))
            throw std::invalid_argument("eos_token_id " + id.dump() + " is not a token id");
        const auto number = id.get<std::int32_t>();
        // The list [2, 7, 2] gives 2, 7.
        if (std::find(ids.begin(), ids.end(), number) == ids.end())
            ids.push_back(number);
    };
    if (value.is_array())
        std::for_each(value.begin(), value.end(), add);
    else if (!value.is_null())
        add(value);
    return ids;
}

}  // namespace pellora
