// SPDX-License-Identifier: Apache-2.0
// The TCP port of the daemon's external interface: where the client connects and where the
// simulator listens, unless told otherwise (--port).
#ifndef QOR_COMMON_QORD_PORT_H
#define QOR_COMMON_QORD_PORT_H

constexpr int kQordPort = 9293;

#endif
