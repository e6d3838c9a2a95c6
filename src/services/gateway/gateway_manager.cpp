#include "services/gateway/gateway_manager.h"

// Compiled here rather than in the layer's shared moc unit, so linking a gateway manager
// does not pull in every other QObject of the layer.
#include "moc_gateway_manager.cpp"
