#include "PelloraKit/LibraryAI/SummarizerError.h"

#include <array>

namespace pellora {

QString SummarizerError::caseName() const
{
    static constexpr std::array<const char*, 4> names{"generationFailed", "unavailable", "emptySourceText",
                                                      "safetyPolicyRefused"};
    return QLatin1String(names[size_t(case_)]);
}

}  // namespace pellora
