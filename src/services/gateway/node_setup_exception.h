#pragma once

#include "core/veltra_error.h"

// `tahoe create-client` failed; the message is meant for the user.
class NodeSetupException : public VeltraError {
public:
    using VeltraError::VeltraError;
};
