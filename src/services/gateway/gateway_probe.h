#pragma once

#include "services/gateway/gateway_timing.h"

#include <QCoroTask>
#include <QString>

namespace veltra {

// The liveness probe both gateway managers use: GET gatewayUrl + "/" on a fresh HTTP client.
namespace GatewayProbe {

// True when the gateway answers with a status below 500. A refused connection, a passed
// time limit, a broken answer or an unusable URL all mean false. Logs nothing.
QCoro::Task<bool> isAlive(QString gatewayUrl, GatewayTiming timing);

} // namespace GatewayProbe

} // namespace veltra
