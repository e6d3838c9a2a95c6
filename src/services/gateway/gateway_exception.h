#pragma once

#include "core/veltra_error.h"

namespace veltra {

// The gateway could not be found or started; the message is meant for the user.
class GatewayException : public VeltraError {
public:
    using VeltraError::VeltraError;
};

} // namespace veltra
