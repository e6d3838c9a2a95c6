#pragma once

#include <QByteArray>
#include <optional>

namespace veltra {

// Reads the size from the gateway's JSON about one file (`GET …/name?t=json`), which for a
// mutable file is the only place its current size shows.
namespace FileInfoParser {

// The file's size; nullopt when the reply is not a file node with a whole-number size.
std::optional<qint64> size(const QByteArray &body);

} // namespace FileInfoParser

} // namespace veltra
