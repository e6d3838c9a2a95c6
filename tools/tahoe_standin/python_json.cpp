#include "python_json.h"

#include "unicode_names.h"

#include <charconv>

void PythonJson::open(char c)
{
    _out.push_back(c);
    _empty.push_back(true);
}

void PythonJson::close(char c)
{
    const bool wasEmpty = _empty.back();
    _empty.pop_back();
    if (!wasEmpty)
        newline(_empty.size());
    _out.push_back(c);
}

void PythonJson::newline(size_t depth)
{
    _out.push_back('\n');
    _out.append(depth, ' ');
}

void PythonJson::item()
{
    if (!_empty.back())
        _out.push_back(',');
    _empty.back() = false;
    newline(_empty.size());
}

void PythonJson::key(std::string_view name)
{
    item();
    _out += unicode_names::pythonJsonString(name);
    _out += ": ";
}

void PythonJson::string(std::string_view utf8) { _out += unicode_names::pythonJsonString(utf8); }

void PythonJson::number(double v)
{
    // Shortest text that reads back as the same double, like Python's repr().
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, end);
    if (text.find_first_of(".eEn") == std::string::npos)
        text += ".0";
    _out += text;
}
