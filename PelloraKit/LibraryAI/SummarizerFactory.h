#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/LibraryAI/BookmarkQueryInterpreting.h"
#include "PelloraKit/LibraryAI/Summarizer.h"

#include <memory>

namespace pellora {

// The app's summarizer and search-query interpreter, made once at launch.
namespace SummarizerFactory {

// The system-model summarizer (legacy wording, with the re-check), whatever the model's state now.
std::shared_ptr<Summarizer> makeSummarizer(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics);
// Reads the default model's availability once: the system-model interpreter backed by the literal
// one while it is available, the literal one alone otherwise. Main thread.
std::shared_ptr<BookmarkQueryInterpreting> makeQueryInterpreter();

}  // namespace SummarizerFactory

}  // namespace pellora
