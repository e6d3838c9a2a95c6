// Placeholder until this layer has sources of its own.
