// Pages through the readability document builder (preprocessor, length check, wrapper): any bytes
// give a wrapper whose page part holds no markup character, or htmlTooLarge; the reduction never
// grows the page. Never a crash or another error.

#include "FuzzCheck.h"
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilder.h"
#include "PelloraKit/Extraction/ReadabilityHTMLDocumentBuilderError.h"
#include "PelloraKit/Extraction/ReadabilityHTMLPreprocessor.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString reduced = ReadabilityHTMLPreprocessor::preprocess(html);
    PELLORA_FUZZ_CHECK(reduced.toUtf8().size() <= html.toUtf8().size());
    try {
        const QString document = ReadabilityHTMLDocumentBuilder::build(html);
        const QString prefix = ReadabilityHTMLDocumentBuilder::wrapperPrefix();
        const QString suffix = ReadabilityHTMLDocumentBuilder::wrapperSuffix();
        PELLORA_FUZZ_CHECK(document.startsWith(prefix) && document.endsWith(suffix));
        const QStringView page
            = QStringView(document).mid(prefix.size(), document.size() - prefix.size() - suffix.size());
        PELLORA_FUZZ_CHECK(!page.contains(u'<') && !page.contains(u'>'));
    } catch (const ReadabilityHTMLDocumentBuilderError& error) {
        PELLORA_FUZZ_CHECK(error.maximumCharacters() == 2'000'000);
    }
    return 0;
}
