#include "unicode_names.h"

#include "nfc_tables.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

namespace unicode_names {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::u32string decodeUtf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        for (int k = 1; k <= extra; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

struct Tables {
    std::unordered_map<char32_t, std::pair<char32_t, char32_t>> decompositions;
    std::unordered_map<char32_t, std::uint8_t> classes;
    std::unordered_map<std::uint64_t, char32_t> compositions;

    Tables()
    {
        for (const auto &d : nfc_tables::decompositions)
            decompositions.emplace(d.cp, std::make_pair(d.first, d.second));
        for (const auto &c : nfc_tables::combiningClasses)
            classes.emplace(c.cp, c.cls);
        for (const auto &c : nfc_tables::compositions)
            compositions.emplace(key(c.first, c.second), c.composed);
    }
    static std::uint64_t key(char32_t a, char32_t b) { return (std::uint64_t(a) << 32) | b; }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

// Hangul syllables decompose and compose by arithmetic.
constexpr char32_t hangulBase = 0xAC00, leadBase = 0x1100, vowelBase = 0x1161, trailBase = 0x11A7;
constexpr int leadCount = 19, vowelCount = 21, trailCount = 28, syllableCount = 11172;

void decomposeInto(std::u32string &out, char32_t cp)
{
    if (cp >= hangulBase && cp < hangulBase + syllableCount) {
        const int index = cp - hangulBase;
        out.push_back(leadBase + index / (vowelCount * trailCount));
        out.push_back(vowelBase + (index % (vowelCount * trailCount)) / trailCount);
        if (index % trailCount)
            out.push_back(trailBase + index % trailCount);
        return;
    }
    const auto &t = tables();
    auto it = t.decompositions.find(cp);
    if (it == t.decompositions.end()) {
        out.push_back(cp);
        return;
    }
    decomposeInto(out, it->second.first);
    if (it->second.second)
        out.push_back(it->second.second);
}

std::uint8_t combiningClass(char32_t cp)
{
    const auto &t = tables();
    auto it = t.classes.find(cp);
    return it == t.classes.end() ? 0 : it->second;
}

std::optional<char32_t> composePair(char32_t a, char32_t b)
{
    if (a >= leadBase && a < leadBase + leadCount && b >= vowelBase && b < vowelBase + vowelCount)
        return hangulBase + ((a - leadBase) * vowelCount + (b - vowelBase)) * trailCount;
    if (a >= hangulBase && a < hangulBase + syllableCount && (a - hangulBase) % trailCount == 0 &&
        b > trailBase && b < trailBase + trailCount)
        return a + (b - trailBase);
    const auto &t = tables();
    auto it = t.compositions.find(Tables::key(a, b));
    if (it == t.compositions.end())
        return std::nullopt;
    return it->second;
}

} // namespace

std::string percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool isValidUtf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + extra >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string toNfc(std::string_view utf8)
{
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(utf8);

    // Full canonical decomposition, then canonical order of combining marks.
    std::u32string d;
    for (char32_t cp : decodeUtf8(utf8))
        decomposeInto(d, cp);
    for (size_t i = 0; i < d.size();) {
        if (combiningClass(d[i]) == 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < d.size() && combiningClass(d[j]) != 0)
            ++j;
        std::stable_sort(d.begin() + i, d.begin() + j,
                         [](char32_t a, char32_t b) { return combiningClass(a) < combiningClass(b); });
        i = j;
    }

    // Canonical composition: each mark joins the last starter unless blocked.
    std::u32string c;
    std::optional<size_t> starter;
    int lastClass = -1;
    for (char32_t cp : d) {
        const int cls = combiningClass(cp);
        if (starter && (lastClass < cls || (lastClass == 0 && c.size() - 1 == *starter))) {
            if (auto composed = composePair(c[*starter], cp)) {
                c[*starter] = *composed;
                continue;
            }
        }
        if (cls == 0) {
            starter = c.size();
            lastClass = 0;
        } else {
            lastClass = cls;
        }
        c.push_back(cp);
    }

    std::string out;
    out.reserve(utf8.size());
    for (char32_t cp : c)
        appendUtf8(out, cp);
    return out;
}

std::string pythonJsonString(std::string_view utf8)
{
    std::string out = "\"";
    char buf[16];
    for (char32_t cp : decodeUtf8(utf8)) {
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp >= 0x20 && cp < 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            const char32_t v = cp - 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            out += buf;
        }
    }
    out += '"';
    return out;
}

std::string htmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

} // namespace unicode_names
