#pragma once

#include "core/veltra_error.h"

namespace veltra {

// `tahoe create-client` failed; the message is meant for the user.
class NodeSetupException : public VeltraError {
public:
    using VeltraError::VeltraError;
};

} // namespace veltra
