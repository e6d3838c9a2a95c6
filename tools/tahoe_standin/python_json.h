#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes JSON the way Tahoe-LAFS's Python does (json.dumps(..., indent=1)):
// one member per line, one space of indent per level, ", " never at line
// ends but "," alone, ": " after keys, ASCII only, floats in repr() form.
class PythonJson {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // Starts the next array element.
    void item();
    // Starts the next object member.
    void key(std::string_view name);
    void string(std::string_view utf8);
    void boolean(bool v) { _out += v ? "true" : "false"; }
    void integer(std::uint64_t v) { _out += std::to_string(v); }
    void number(double v);
    const std::string &text() const { return _out; }

private:
    void open(char c);
    void close(char c);
    void newline(size_t depth);

    std::string _out;
    std::vector<bool> _empty;
};
