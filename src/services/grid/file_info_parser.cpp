#include "services/grid/file_info_parser.h"

#include <nlohmann/json.hpp>
#include <limits>

namespace veltra {

namespace {

// Takes ["filenode", {…, "size": N, …}] and nothing else; nested objects (the metadata) are
// passed over.
class FileInfoReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<qint64> size;
    bool isFile = false;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override { return whole(v >= 0 ? std::optional<qint64>(v) : std::nullopt); }
    bool number_unsigned(number_unsigned_t v) override
    {
        const bool fits = v <= number_unsigned_t(std::numeric_limits<qint64>::max());
        return whole(fits ? std::optional<qint64>(qint64(v)) : std::nullopt);
    }
    bool number_float(number_float_t, const string_t &) override { return value(); }
    bool string(string_t &v) override
    {
        if (_depth == 1 && _topArray && _items++ == 0)
            isFile = v == "filenode";
        return value();
    }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override
    {
        if (_depth == 1)
            ++_items;
        _sizeNext = false;
        ++_depth;
        return true;
    }
    bool end_object() override
    {
        --_depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (_depth == 0)
            _topArray = true;
        _sizeNext = false;
        ++_depth;
        return true;
    }
    bool end_array() override
    {
        --_depth;
        return true;
    }
    bool key(string_t &k) override
    {
        _sizeNext = _depth == 2 && k == "size";
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool value()
    {
        _sizeNext = false;
        return true;
    }
    bool whole(std::optional<qint64> v)
    {
        if (_sizeNext)
            size = v;
        return value();
    }

    int _depth = 0;
    int _items = 0;
    bool _topArray = false;
    bool _sizeNext = false;
};

} // namespace

std::optional<qint64> FileInfoParser::size(const QByteArray &body)
{
    FileInfoReader reader;
    const bool ok = nlohmann::json::sax_parse(body.constData(), body.constData() + body.size(), &reader,
                                              nlohmann::json::input_format_t::json, true);
    if (!ok || !reader.isFile)
        return std::nullopt;
    return reader.size;
}

} // namespace veltra
