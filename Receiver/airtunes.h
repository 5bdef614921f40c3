// The audio side of the receiver: two UDP sockets whose datagrams are read and dropped.
// Started and stopped by the control thread (or air_destroy).
#pragma once

#include <cstdint>

struct airtunes;

// Opens the data and control sockets and starts the draining thread. Null when memory for the
// record cannot be had.
airtunes* airtunes_start();

uint16_t airtunes_data_port(airtunes* record);
uint16_t airtunes_control_port(airtunes* record);

// Stops the thread, closes both sockets, frees the record and nulls *record.
void airtunes_stop(airtunes** record);
