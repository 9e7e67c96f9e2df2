/*
 * Tests raw bytes in stages and hands them to JUCE's parser only once they pass, with a separate
 * reason for each refusal.
 */
#include "XmlText.h"

#include <cstring>

namespace zarvo
{
std::unique_ptr<juce::XmlElement> parseXmlSafely(const char* bytes, int count, juce::String* error)
{
    auto fail = [error](const char* why) {
        if (error != nullptr)
            *error = why;
        return std::unique_ptr<juce::XmlElement>();
    };
    if (bytes == nullptr || count <= 0)
        return fail("it is empty");
    if (const auto* zero = static_cast<const char*>(std::memchr(bytes, 0, static_cast<size_t>(count))))
        count = static_cast<int>(zero - bytes);
    if (!juce::CharPointer_UTF8::isValidString(bytes, count))
        return fail("it is not UTF-8 text");

    const auto text = juce::String::fromUTF8(bytes, count);
    const auto trimmed = text.trimStart();
    // The search for a further "<?" starts at the declaration's "?>", so the declaration does not
    // count against itself, or at 0 when there is none. A declaration that is never closed gives
    // -1 and is refused.
    const int declarationEnd = trimmed.startsWith("<?") ? trimmed.indexOf("?>") : 0;
    if (declarationEnd < 0 || trimmed.indexOf(declarationEnd, "<?") >= 0)
        return fail("it holds a processing instruction");

    juce::XmlDocument document(text);
    auto element = document.getDocumentElement();
    if (element == nullptr)
        return fail(document.getLastParseError().isEmpty() ? "it holds no XML element" : document.getLastParseError().toRawUTF8());
    return element;
}
} // namespace zarvo
