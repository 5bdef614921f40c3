// air_serve: the receiver's control thread. Started by air_create on its own thread, it binds the
// control port, has the services registered, accepts the one control connection and answers its
// requests one at a time until the connection ends or the instance is stopped.
#pragma once

struct air;
struct rtsp;

void air_serve(air* instance);

// Hands one parsed request to the handler its method and URI select (compared by prefix, in the
// table's order). A request no row matches gets no reply. Control thread only.
void air_dispatch(air* instance, rtsp* request);
