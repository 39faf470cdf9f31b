#pragma once

#include "PelloraKit/Library/AppContentLanguage.h"
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/LibraryAI/CategoryPromptVersion.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace pellora {

// Every text the system-model summarizer gives the model: instructions per mode, user messages,
// schema descriptions and the category guidance. English throughout, naming the answer language;
// names and texts go in as given, nothing is trimmed or escaped. Pure functions.
namespace SummarizationPromptBuilder {

// The descriptions the generation schema attaches to its elements.
struct SchemaDescriptions {
    QString tldr;
    QString categorySummary;
    QString categoryClassification;
    QString tag;
    QString tags;
    QString tagName;
    QString tagAliases;

    friend bool operator==(const SchemaDescriptions&, const SchemaDescriptions&) = default;
};

SchemaDescriptions schemaDescriptions(AppContentLanguage language);
// What a built-in category covers; absent for `other`.
std::optional<QString> categoryMeaning(BookmarkCategory category);
// The first name that matches `other`, if any.
std::optional<QString> fallbackName(const QStringList& categories);

QString categorySection(const QStringList& categories, CategoryPromptVersion version);
QString summaryInstructions(AppContentLanguage language, const QStringList& categories, CategoryPromptVersion version);
QString classificationInstructions(AppContentLanguage language, const QStringList& categories,
                                   CategoryPromptVersion version);
QString plainSummaryInstructions(AppContentLanguage language);
QString plainCategoryInstructions(const QStringList& categories);
QString recheckInstructions(const QString& fallbackName);
QString recheckCategoryDescription(const QString& fallbackName);

// "Title: <title>\n\n<label>:\n<body>".
QString prompt(const QString& title, const QString& label, const QString& body);
// "Title: <title>\nSummary: <summary>".
QString recheckPrompt(const QString& title, const QString& summary);

}  // namespace SummarizationPromptBuilder

}  // namespace pellora
