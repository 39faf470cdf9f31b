/*
 * Hides the choice of concrete summarizer and query interpreter behind the interfaces callers
 * hold, looking at the model's state for the interpreter alone.
 */
#include "PelloraKit/LibraryAI/SummarizerFactory.h"

#include "PelloraKit/LibraryAI/FallbackBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/LiteralBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/SystemModelBookmarkQueryInterpreter.h"
#include "PelloraKit/LibraryAI/SystemModelSummarizer.h"
#include "platform/languagemodel/SystemLanguageModel.h"

namespace pellora::SummarizerFactory {

std::shared_ptr<Summarizer> makeSummarizer(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics)
{
    return std::make_shared<SystemModelSummarizer>(std::move(diagnostics));
}

std::shared_ptr<BookmarkQueryInterpreting> makeQueryInterpreter()
{
    // A model that becomes available after this reading is not picked up: the literal interpreter
    // returned below stays in use for as long as the caller keeps it.
    if (SystemLanguageModel::defaultModel()->isAvailable())
        return std::make_shared<FallbackBookmarkQueryInterpreter>(
            std::make_shared<SystemModelBookmarkQueryInterpreter>(),
            std::make_shared<LiteralBookmarkQueryInterpreter>());
    return std::make_shared<LiteralBookmarkQueryInterpreter>();
}

}  // namespace pellora::SummarizerFactory
