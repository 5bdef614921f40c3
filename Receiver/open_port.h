// open_port: the one way the receiver opens its TCP and UDP sockets. Any receiver thread.
#pragma once

#include <cstdint>

// Opens an IPv4 socket (UDP when `udp` is set, else TCP) with address reuse on, bound to the port
// in *port (0: the system chooses) and writes the bound port back into *port. The address is the
// loopback one unless receiver_listens_on_lan(). A failed bind prints
// "open port %d bind failed %d, %d\n" and ends the process with status 1.
int open_port(uint16_t* port, int udp);

// True when the local network is asked for, by LUMAVEX_RECEIVER_NETWORK=lan (for scripts and
// tests) or by receiver_allow_lan(true): then sockets listen on every address and the services
// are advertised beyond this machine.
bool receiver_listens_on_lan();

// Lets the next receiver created in this process listen on the local network (the user's "Allow
// Other Computers"), or keeps it on loopback. Called before the receiver is created; a receiver
// already running keeps its sockets.
void receiver_allow_lan(bool allowed);
