#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace pellora {

// Finds links in free text, standing in for the platform's link data detector. Recognised, at the
// first position where one starts:
//   - "<scheme>://…" for any scheme, and "mailto:…";
//   - an e-mail address ("name@host.tld"), reported as "mailto:name@host.tld";
//   - a bare host beginning with "www." ("www.example.com/…"), reported with "http://" in front.
// A link runs to the next white space or one of "<>\"" and loses trailing ".,;:!?'" and an
// unbalanced closing bracket.
class LinkDetector {
public:
    LinkDetector() = delete;

    // The first link's address text, absent when the text holds none.
    static std::optional<QString> firstLink(QStringView text);
};

}  // namespace pellora
