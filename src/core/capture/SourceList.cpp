/*
 * Turns the ';'-separated source list into SourceSpecs. Each trimmed, non-empty entry is classed
 * in turn. An entry that starts with the word pattern goes to ParsePattern. One that IsUrl accepts
 * becomes a URL source with an optional detect= word. Anything else is a file, named after the
 * last part of its path. A URL's name goes through UrlWithoutCredentials, so the name drops any
 * user name and password. SourcesFromEnvironment only passes TORVANE_SOURCES to ParseSources.
 */
#include "capture/SourceList.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::string Trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast to unsigned char keeps isspace defined for bytes above 127.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// "scheme://" with a scheme of letters, digits, '+', '-' or '.' starting with a letter.
bool IsUrl(const std::string& text)
{
    const size_t colon = text.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool ParsePositive(const std::string& text, double& value)
{
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // end must reach the terminator, so "5x" fails, and !(parsed > 0) also turns away NaN. Values
    // above 1000 are refused, which caps rates, stall counts, noise and pause lengths alike.
    if (text.empty() || *end != '\0' || !(parsed > 0.0) || parsed > 1000.0)
        return false;
    value = parsed;
    return true;
}

// "pattern", "pattern@15", "pattern@30,size=640x480,stall=20,pause=5/10,noise=40". Unknown or bad
// options are ignored and leave the default in place.
SourceSpec ParsePattern(const std::string& entry)
{
    SourceSpec spec;
    spec.kind = SourceSpec::Kind::Pattern;
    spec.location = entry;
    spec.name = "Test pattern";

    // Skips the word pattern; IsPatternEntry has checked it, so what follows is empty or starts
    // with '@' or ','.
    std::stringstream parts(entry.substr(7));
    std::string part;
    bool first = true;
    while (std::getline(parts, part, ',')) {
        part = Trim(part);
        // A rate counts only as the first part: in "pattern,@15" the first part is empty, so "@15"
        // is ignored.
        if (first && !part.empty() && part[0] == '@') {
            double fps;
            if (ParsePositive(part.substr(1), fps))
                spec.framesPerSecond = fps;
        } else if (part.rfind("size=", 0) == 0) {
            int width = 0, height = 0;
            char x = 0, extra = 0;
            // Exactly three conversions are needed: a fourth means trailing text, as in
            // "640x480p", and the size is refused; the x must be lowercase.
            if (std::sscanf(part.c_str() + 5, "%d%c%d%c", &width, &x, &height, &extra) == 3 && x == 'x' &&
                width >= 16 && height >= 16 && width <= 7680 && height <= 4320) {
                spec.width = width;
                spec.height = height;
            }
        } else if (part.rfind("stall=", 0) == 0) {
            double frames;
            if (ParsePositive(part.substr(6), frames))
                spec.stallAfterFrames = static_cast<long>(frames);
        } else if (part.rfind("noise=", 0) == 0) {
            double level;
            if (ParsePositive(part.substr(6), level) && level <= 255)
                spec.noise = int(level);
        } else if (part.rfind("pause=", 0) == 0) {
            const size_t slash = part.find('/');
            double pauseSec, periodSec;
            // Example: pause=5/10 keeps 5 and 10; 10/5 and 5/5 are refused, because the pause must
            // be shorter than its period.
            if (slash != std::string::npos && ParsePositive(part.substr(6, slash - 6), pauseSec) &&
                ParsePositive(part.substr(slash + 1), periodSec) && pauseSec < periodSec) {
                spec.pauseSec = pauseSec;
                spec.pausePeriodSec = periodSec;
            }
        }
        first = false;
    }
    return spec;
}

bool IsPatternEntry(const std::string& entry)
{
    if (entry.compare(0, 7, "pattern") != 0)
        return false;
    // The word must end at the seventh character, so "patterns" or "pattern.mp4" is taken as a
    // file path.
    return entry.size() == 7 || entry[7] == '@' || entry[7] == ',';
}

} // namespace

std::string UrlWithoutCredentials(const std::string& url)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return url;
    const size_t authorityBegin = schemeEnd + 3;
    // The authority runs from after "://" to the first '/', '?' or '#', or to the end.
    size_t authorityEnd = url.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    // The last '@' of the authority ends the user information (a password may hold '@').
    const size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    // No '@', or one before the authority, means there is no user information, and the URL is
    // returned unchanged.
    if (at == std::string::npos || at < authorityBegin)
        return url;
    return url.substr(0, authorityBegin) + url.substr(at + 1);
}

std::vector<SourceSpec> ParseSources(const std::string& text)
{
    std::vector<SourceSpec> specs;
    std::stringstream entries(text);
    std::string entry;
    while (std::getline(entries, entry, ';')) {
        entry = Trim(entry);
        if (entry.empty())
            continue;
        if (IsPatternEntry(entry)) {
            specs.push_back(ParsePattern(entry));
            continue;
        }
        SourceSpec spec;
        spec.location = entry;
        if (IsUrl(entry)) {
            spec.kind = SourceSpec::Kind::Url;
            // Options follow the URL after blanks (a URL has none of its own).
            std::stringstream words(entry);
            std::string word;
            words >> spec.location;
            while (words >> word)
                if (word.rfind("detect=", 0) == 0 && IsUrl(word.substr(7)))
                    spec.detect = word.substr(7);
            spec.name = UrlWithoutCredentials(spec.location);
        } else {
            spec.kind = SourceSpec::Kind::File;
            const size_t slash = entry.find_last_of('/');
            // Only '/' separates folders here; a path without one is its own name.
            spec.name = slash == std::string::npos ? entry : entry.substr(slash + 1);
        }
        specs.push_back(spec);
    }
    return specs;
}

std::vector<SourceSpec> SourcesFromEnvironment()
{
    const char* value = std::getenv("TORVANE_SOURCES");
    // An unset variable gives no sources.
    return value ? ParseSources(value) : std::vector<SourceSpec>();
}
