// Not built yet: the network transport arrives with the TLS client.
#include "context.h"

calder::CTransport* pTCPTransportCreator(unsigned long long, void*) { return nullptr; }
