#pragma once

#include <QString>
#include <vector>

namespace pellora {

// One tag of a structured answer: its name and the abbreviations or spelling variants of it.
struct StructuredTag {
    QString name;
    std::vector<QString> aliases;

    friend bool operator==(const StructuredTag&, const StructuredTag&) = default;
};

}  // namespace pellora
