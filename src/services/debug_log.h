#pragma once

#include <QString>
#include <functional>

// Plain text lines, tagged by subsystem ("[tahoe] …"), no levels.
// Lines go to stderr and, once the shell names one, to a log file.
class DebugLog {
public:
    static void write(const QString &line);

    // Appends every later line to this file as well (created with owner-only rights).
    static void setFile(const QString &path);
    static QString filePath();

    // Tests capture lines here; an empty sink restores the default.
    using Sink = std::function<void(const QString &)>;
    static void setSink(Sink sink);

    // Whether stderr receives lines too (on by default).
    static void setEcho(bool on);
};
