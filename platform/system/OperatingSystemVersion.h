#pragma once

#include <QString>

namespace pellora {

// The running operating system's version as three numbers.
struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    // "12.0.0".
    QString text() const;

    // Up to three dot-separated parts, each the number of its leading digits ("22.04" is 22.4.0);
    // a part without leading digits ends the version, missing parts are 0, so empty text is 0.0.0.
    // A number too large for an int stays at the largest int.
    static OperatingSystemVersion parse(QStringView text);

    friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

}  // namespace pellora
