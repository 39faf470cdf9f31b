#pragma once

#include <QString>
#include <QUuid>

namespace pellora {

// One article of an evaluation dataset, identified by a random UUID drawn when it is made.
struct EvaluationArticle {
    EvaluationArticle(QString title, QString text);

    QUuid id;
    QString title;
    QString text;

    friend bool operator==(const EvaluationArticle&, const EvaluationArticle&) = default;
};

}  // namespace pellora
