/*
 * Gives each new article its own id, so two articles with the same title and text still compare
 * unequal.
 */
#include "inference/summary/EvaluationArticle.h"

#include "platform/foundation/Uuid.h"

namespace pellora {

EvaluationArticle::EvaluationArticle(QString title, QString text)
    : id(Uuid::random()), title(std::move(title)), text(std::move(text))
{}

}  // namespace pellora
