// A TCP connection to olad made within a time limit. Inside olad/ only.
#pragma once

#include "rdm/olad/endpoint.h"

namespace rdm {

// A TCP connection to the endpoint made within timeoutMs, handed back as a
// blocking descriptor (what libola's socket expects); -1 with why otherwise.
// The kernel's own connect waits about two minutes on a host that drops
// packets.
int connectWithin(const Endpoint &endpoint, int timeoutMs, QString *why);

}  // namespace rdm
