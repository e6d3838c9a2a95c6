#pragma once

#include "core/veltra_error.h"

namespace veltra {

// The preferences could not be read or written, or hold a value of the wrong type.
class SettingsError : public VeltraError {
public:
    using VeltraError::VeltraError;
};

} // namespace veltra
