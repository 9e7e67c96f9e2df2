/*
 * Turns the text of a Scala scale and keyboard mapping into one pitch per MIDI key. readScale()
 * and readMapping() parse and check the text, and a failure comes back as an empty result with its
 * reason in error. tunePitches() then measures each key in cents from degree 0 and shifts the
 * whole set so that the reference key lands on its frequency. Whether the mapping's degrees exist
 * in the scale is checked only there, so the two texts can be read in either order.
 */
#include "Tuning.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace zarvo
{
namespace
{
constexpr int kMaxMapSize = 1024;   // far beyond any mapping pattern in use

// The lines that are not comments ("!" first), without the line ends.
std::vector<std::string> contentLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        // getline removes only the newline, so text with CRLF line ends still carries the carriage
        // return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines are kept because readScale() finds the description and the count by
        // position, and a description may be blank.
        if (line.empty() || line[0] != '!')
            lines.push_back(line);
    }
    return lines;
}

// The first word of a line, after any blanks.
std::string firstWord(const std::string& line)
{
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return {};
    const auto end = line.find_first_of(" \t", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Accepts a word only if all of it is a number, so "12x" fails. The empty word needs its own test,
// since strtoll would stop at once on the terminator and look successful. errno is cleared first
// because strtoll sets it on overflow but does not reset it.
bool readInteger(const std::string& word, long long& value)
{
    if (word.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(word.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// The finite test refuses words such as "inf" and "nan", as well as numbers too large for a
// double.
bool readNumber(const std::string& word, double& value)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

std::string quoted(const std::string& word)
{
    // Cuts long words to 40 characters, so a stray line of text cannot flood the message.
    return "\"" + (word.size() > 40 ? word.substr(0, 40) + "..." : word) + "\"";
}

// A degree in cents: with a point it is cents, else a ratio a/b or a whole number.
bool readPitch(const std::string& word, double& cents, std::string& error)
{
    if (word.find('.') != std::string::npos)
    {
        if (readNumber(word, cents))
            return true;
        error = quoted(word) + " is not a pitch in cents";
        return false;
    }
    const auto slash = word.find('/');
    long long num = 0, den = 1;
    // Without a slash, substr takes the whole word and den stays 1, so "2" is 2/1, or 1200 cents,
    // while "3/2" gives about 702. A word ending in the slash fails on its empty denominator.
    if (!readInteger(word.substr(0, slash), num) || (slash != std::string::npos && !readInteger(word.substr(slash + 1), den)))
    {
        error = quoted(word) + " is neither cents nor a ratio";
        return false;
    }
    // The division and the logarithm below need both parts above zero. Degrees written in cents
    // have no such limit and may be negative.
    if (num <= 0 || den <= 0)
    {
        error = "the ratio " + word + " is not above zero";
        return false;
    }
    cents = 1200.0 * std::log2(static_cast<double>(num) / static_cast<double>(den));
    return true;
}

// Rounds down where C++ division rounds towards zero, so keys below the middle key fall into the
// period beneath: -1 by 12 gives -1, not 0. b must not be zero.
long long floorDiv(long long a, long long b)
{
    const long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Cents of a degree counted from degree 0, any number of periods away.
double degreeCents(const Scale& scale, long long degree)
{
    const long long n = static_cast<long long>(scale.cents.size());
    const long long periods = floorDiv(degree, n);
    // Always 0 to n - 1, also for negative degrees. With twelve equal degrees, degree -1 is period
    // -1 and within 11, so -1200 + 1100 = -100 cents. Degree 0 is not stored, hence the index
    // within - 1.
    const long long within = degree - periods * n;
    return static_cast<double>(periods) * scale.cents.back() + (within == 0 ? 0.0 : scale.cents[static_cast<size_t>(within - 1)]);
}

// A key's cents from degree 0, or NaN where the mapping leaves it out.
double keyCents(const Scale& scale, const KeyboardMapping& m, int key)
{
    const long long steps = key - m.middle;
    if (m.size == 0)
        return degreeCents(scale, steps);
    // The pattern of keys repeats in both directions from the middle key: with size 12 and middle
    // 60, key 59 is slot 11 of repeat -1.
    const long long repeats = floorDiv(steps, m.size);
    const auto slot = static_cast<size_t>(steps - repeats * m.size);
    if (slot >= m.keys.size() || m.keys[slot] < 0)
        return std::numeric_limits<double>::quiet_NaN();
    // The scale's size is the degree of its period, so degreeCents() returns exactly the last
    // entry for it.
    const int octave = m.octaveDegree == 0 ? static_cast<int>(scale.cents.size()) : m.octaveDegree;
    return static_cast<double>(repeats) * degreeCents(scale, octave) + degreeCents(scale, m.keys[slot]);
}
} // namespace

std::optional<Scale> readScale(const std::string& text, std::string& error)
{
    if (text.find('\0') != std::string::npos)
    {
        error = "it is not a Scala scale: it is not text";
        return std::nullopt;
    }
    const auto lines = contentLines(text);
    long long count = 0;
    if (lines.size() < 2 || !readInteger(firstWord(lines[1]), count))
    {
        error = "it is not a Scala scale: the line after the description should give the number of notes";
        return std::nullopt;
    }
    if (count < 1)
    {
        error = "the scale has no degrees";
        return std::nullopt;
    }
    const auto listed = static_cast<long long>(lines.size()) - 2;
    // Keeps the indexing in the loop below within lines, however large the count claims to be.
    if (listed < count)
    {
        error = "the scale names " + std::to_string(count) + " degrees but lists " + std::to_string(listed);
        return std::nullopt;
    }
    Scale scale;
    scale.description = lines[0];
    for (long long i = 0; i < count; ++i)
    {
        double cents = 0.0;
        if (!readPitch(firstWord(lines[static_cast<size_t>(2 + i)]), cents, error))
        {
            error = "degree " + std::to_string(i + 1) + ": " + error;
            return std::nullopt;
        }
        scale.cents.push_back(cents);
    }
    // Blank lines after the last degree are harmless, but any further word means the count and the
    // list disagree.
    for (size_t i = static_cast<size_t>(2 + count); i < lines.size(); ++i)
        if (!firstWord(lines[i]).empty())
        {
            error = "the scale lists more degrees than the " + std::to_string(count) + " it names";
            return std::nullopt;
        }
    // The last degree is the step between periods, so it must rise; the degrees before it may come
    // in any order.
    if (!(scale.cents.back() > 0.0))
    {
        error = "the last degree, which the scale repeats from, is not above the first";
        return std::nullopt;
    }
    return scale;
}

std::optional<KeyboardMapping> readMapping(const std::string& text, std::string& error)
{
    const auto lines = contentLines(text);
    std::vector<std::string> words;
    // Blank lines are skipped here, unlike in readScale(), so the fields are found by their order
    // among the words.
    for (const auto& line : lines)
        if (!firstWord(line).empty())
            words.push_back(firstWord(line));
    static const char* const kFields[] = { "map size", "first key", "last key", "middle key", "reference key",
                                           "reference frequency", "octave degree" };
    if (text.find('\0') != std::string::npos || words.size() < 7)
    {
        error = "it is not a Scala keyboard mapping: it should start with seven numbers (map size to octave degree)";
        return std::nullopt;
    }
    long long values[7] = {};
    for (int i = 0; i < 7; ++i)
    {
        double frequency = 0.0;
        // The frequency is the one field that may have a fraction; its slot in values stays 0 and
        // is not used.
        const bool ok = i == 5 ? readNumber(words[5], frequency) : readInteger(words[static_cast<size_t>(i)], values[i]);
        if (!ok)
        {
            error = "it is not a Scala keyboard mapping: the " + std::string(kFields[i]) + " " + quoted(words[static_cast<size_t>(i)])
                    + " is not a number";
            return std::nullopt;
        }
        if (i == 5)
        {
            if (!(frequency > 0.0))
            {
                error = "the reference frequency is not above zero";
                return std::nullopt;
            }
        }
    }
    KeyboardMapping m;
    readNumber(words[5], m.frequency);
    for (int i : { 1, 2, 3, 4 })
        if (values[i] < 0 || values[i] > 127)
        {
            error = "the " + std::string(kFields[i]) + " " + std::to_string(values[i]) + " is not a MIDI key (0 to 127)";
            return std::nullopt;
        }
    if (values[0] < 0 || values[0] > kMaxMapSize || values[6] < 0 || values[1] > values[2])
    {
        error = values[1] > values[2] ? "the first key lies above the last" : "the map size or the octave degree is out of range";
        return std::nullopt;
    }
    m.size = static_cast<int>(values[0]);
    m.first = static_cast<int>(values[1]);
    m.last = static_cast<int>(values[2]);
    m.middle = static_cast<int>(values[3]);
    m.reference = static_cast<int>(values[4]);
    m.octaveDegree = static_cast<int>(values[6]);
    // A shorter list is fine, and a map size of 0 allows no entries at all.
    if (words.size() - 7 > static_cast<size_t>(m.size))
    {
        error = "the mapping lists more keys than its map size of " + std::to_string(m.size);
        return std::nullopt;
    }
    for (size_t i = 7; i < words.size(); ++i)
    {
        long long degree = 0;
        if (words[i] == "x" || words[i] == "X")
            degree = -1;
        else if (!readInteger(words[i], degree) || degree < 0)
        {
            error = "key " + std::to_string(i - 7) + " of the mapping, " + quoted(words[i]) + ", is neither a degree nor x";
            return std::nullopt;
        }
        // Clamping keeps a huge degree from wrapping to a small or negative one in the cast, so
        // tunePitches() can still refuse it as beyond the scale.
        m.keys.push_back(static_cast<int>(std::min<long long>(degree, std::numeric_limits<int>::max())));
    }
    return m;   // keys the list stops short of are left out
}

std::optional<NotePitches> tunePitches(const Scale& scale, const KeyboardMapping& m, std::string& error)
{
    const int degrees = static_cast<int>(scale.cents.size());
    // Left-out keys, held as -1, pass this test, and so does the last degree itself.
    for (size_t i = 0; i < m.keys.size(); ++i)
        if (m.keys[i] > degrees)
        {
            error = "the mapping names degree " + std::to_string(m.keys[i]) + ", but the scale has " + std::to_string(degrees);
            return std::nullopt;
        }
    if (m.octaveDegree > degrees)
    {
        error = "the mapping repeats by degree " + std::to_string(m.octaveDegree) + ", but the scale has "
                + std::to_string(degrees);
        return std::nullopt;
    }
    // The first and last key are not applied here, so the reference may lie outside the range that
    // sounds.
    const double reference = keyCents(scale, m, m.reference);
    if (std::isnan(reference))
    {
        error = "the reference key " + std::to_string(m.reference) + " is left out of the mapping";
        return std::nullopt;
    }
    // 440 Hz gives 69, and the default 261.6256 Hz gives 60.
    const double referencePitch = 69.0 + 12.0 * std::log2(m.frequency / 440.0);
    NotePitches pitches;
    for (int key = 0; key < 128; ++key)
    {
        const double cents = key < m.first || key > m.last ? std::numeric_limits<double>::quiet_NaN() : keyCents(scale, m, key);
        // Only the distance from the reference counts, at 100 cents a semitone: a key 700 cents
        // above a reference at pitch 60 gets 67. The NaN of a silent key carries through the sum.
        const double pitch = referencePitch + (cents - reference) / 100.0;
        pitches[static_cast<size_t>(key)] = std::isfinite(pitch) ? static_cast<float>(pitch) : std::numeric_limits<float>::quiet_NaN();
    }
    return pitches;
}

NotePitches equalTemperament()
{
    NotePitches pitches;
    for (int key = 0; key < 128; ++key)
        pitches[static_cast<size_t>(key)] = static_cast<float>(key);
    return pitches;
}

bool isEqualTemperament(const NotePitches& pitches)
{
    // An exact comparison without tolerance. NaN equals nothing, so a tuning with an unmapped key
    // is never equal temperament.
    return pitches == equalTemperament();
}

std::optional<float> tuningStandardPitch(int key, int fractionHigh, int fractionLow)
{
    if (key == 0x7F && fractionHigh == 0x7F && fractionLow == 0x7F)
        return std::nullopt;
    // Two 7-bit halves make 0 to 16383, so the fraction stays below a whole semitone: key 69 with
    // 0x40 and 0 is 8192 / 16384, or 69.5.
    const int fraction = (fractionHigh & 0x7F) << 7 | (fractionLow & 0x7F);
    return static_cast<float>((key & 0x7F) + fraction / 16384.0);
}
} // namespace zarvo
