#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zarvo
{
// Parses XML from outside (a host's saved state, a preset file) with two
// guards against inputs on which JUCE 7.0.5's parser never returns, so that
// a damaged file cannot freeze the host. It steps over malformed UTF-8 by its
// lead byte alone, which can carry it past the end of the text; and it loops
// on a processing instruction ("<?...?>") inside an element followed by
// text. The text is taken up to its first zero byte and refused, like any
// other unparsable text, unless it is valid UTF-8 with no instruction after
// the leading XML declaration. Our own files never hold either. On failure,
// `error` (when given) says why.
std::unique_ptr<juce::XmlElement> parseXmlSafely(const char* bytes, int count, juce::String* error = nullptr);
} // namespace zarvo
