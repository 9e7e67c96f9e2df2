// zarvo-lv2-tidy BUNDLE_DIR
//
// Corrects the Turtle that JUCE 7 writes into the LV2 bundle, after every
// link of the plug-in, so that the metadata passes the LV2 schemas and a host
// that reads it takes the right values:
//   - choice parameters list their scale points in plain units (the choice
//     index, as the plug-in sends and takes them), not normalised 0..1;
//   - parameters carry no lv2:portProperty, which belongs to ports only;
//   - the plug-in is a doap:Project, so its maintainer and release are in
//     domain; empty homepage and mail addresses (which a reader resolves to
//     the file itself) are left out;
//   - the state key that the presets use is declared and labelled;
//   - the UI lists ui:noUserResize (a feature, and untrue of a resizable
//     editor) nowhere, and opts:interface only as extension data.
// Running it twice changes nothing the second time.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

bool readLines(const std::string& path, Lines& lines)
{
    std::ifstream in(path);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return true;
}

bool writeLines(const std::string& path, const Lines& lines)
{
    std::ofstream out(path, std::ios::trunc);
    for (const auto& line : lines)
        out << line << '\n';
    return static_cast<bool>(out);
}

bool contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}

// The number after `key` on a line such as "\tlv2:minimum -1 ;".
bool numberAfter(const std::string& line, const char* key, double& value)
{
    const auto at = line.find(key);
    if (at == std::string::npos)
        return false;
    return std::sscanf(line.c_str() + at + std::char_traits<char>::length(key), " %lf", &value) == 1;
}

std::string formatNumber(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// One parameter's statement: drop the port property, give scale points in plain units.
void tidyParameter(Lines& block)
{
    double minimum = 0.0, maximum = 1.0;
    int points = 0;
    for (const auto& line : block)
    {
        numberAfter(line, "lv2:minimum", minimum);
        numberAfter(line, "lv2:maximum", maximum);
        if (contains(line, "rdf:value "))
            ++points;
    }

    Lines out;
    int point = 0;
    for (const auto& line : block)
    {
        if (contains(line, "lv2:portProperty"))
            continue;
        double value = 0.0;
        if (points >= 2 && numberAfter(line, "rdf:value", value))
        {
            // Scale points come in step order; a second run finds them plain
            // already and computes the same values.
            const double plain = minimum + (maximum - minimum) * point / (points - 1);
            out.push_back(line.substr(0, line.find("rdf:value")) + "rdf:value " + formatNumber(plain) + " ;");
            ++point;
            continue;
        }
        out.push_back(line);
    }
    block.swap(out);
}

void tidyPlugin(Lines& lines)
{
    Lines out, statement;
    bool parameter = false;
    for (const auto& line : lines)
    {
        if (line == "\ta lv2:Parameter ;")
            parameter = true;

        if (line == "\ta lv2:InstrumentPlugin ;" || line == "\ta lv2:Plugin ;")
            statement.push_back(line.substr(0, line.size() - 2) + ", doap:Project ;");
        else if (line == "\t\tfoaf:homepage <> ;" || line == "\t\tfoaf:mbox <> ;")
            continue;
        else
            statement.push_back(line);

        const bool ends = line.size() >= 2 && line.compare(line.size() - 2, 2, " .") == 0;
        if (ends || line.empty())
        {
            if (parameter)
                tidyParameter(statement);
            out.insert(out.end(), statement.begin(), statement.end());
            statement.clear();
            parameter = false;
        }
    }
    out.insert(out.end(), statement.begin(), statement.end());
    lines.swap(out);
}

// Declares the state key of the program presets ("state:state [ <KEY> ...").
void tidyManifest(Lines& lines)
{
    std::string key;
    bool declared = false, rdfPrefix = false;
    size_t lastPrefix = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.rfind("@prefix", 0) == 0)
        {
            lastPrefix = i;
            rdfPrefix = rdfPrefix || line.rfind("@prefix rdf:", 0) == 0;
        }
        const auto at = line.find("state:state [ <");
        if (key.empty() && at != std::string::npos)
        {
            const auto begin = at + std::char_traits<char>::length("state:state [ ");
            key = line.substr(begin, line.find('>', begin) + 1 - begin);
        }
        if (!key.empty() && line == key)
            declared = true;
    }
    if (key.empty() || declared)
        return;
    if (!rdfPrefix)
        lines.insert(lines.begin() + static_cast<long>(lastPrefix) + 1,
                     "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .");
    lines.insert(lines.end(), { "", key, "\ta rdf:Property ;", "\trdfs:label \"Program\" ;",
                                "\trdfs:comment \"Index of the factory program that the preset selects.\" ;",
                                "\trdfs:range xsd:int ." });
}

void tidyUi(Lines& lines)
{
    Lines out;
    std::string list;   // the predicate whose object list the line belongs to
    for (const auto& line : lines)
    {
        if (line.rfind("\tlv2:", 0) == 0 || line.rfind("\topts:", 0) == 0)
            list = line.substr(1);
        if (line == "\t\tui:noUserResize ,")
            continue;
        if (list == "lv2:optionalFeature" && line == "\t\topts:interface ,")
            continue;
        out.push_back(line);
    }
    lines.swap(out);
}

bool tidyFile(const std::string& path, void (*tidy)(Lines&))
{
    Lines lines;
    if (!readLines(path, lines))
    {
        std::fprintf(stderr, "zarvo-lv2-tidy: cannot read %s\n", path.c_str());
        return false;
    }
    tidy(lines);
    if (!writeLines(path, lines))
    {
        std::fprintf(stderr, "zarvo-lv2-tidy: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: zarvo-lv2-tidy BUNDLE_DIR\n");
        return 2;
    }
    const std::string bundle = argv[1];
    const bool ok = tidyFile(bundle + "/dsp.ttl", tidyPlugin)
                    && tidyFile(bundle + "/manifest.ttl", tidyManifest)
                    && tidyFile(bundle + "/ui.ttl", tidyUi);
    return ok ? 0 : 1;
}
