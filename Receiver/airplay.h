// The mirroring side of the receiver: one TCP data connection carrying 128-byte-header packets.
// Started and stopped by the control thread (or air_destroy); pulled by the host's frame loop.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct AVFrame;
struct AVPacket;
struct airplay;

// Opens the data listener and starts the reader thread. Only a connection from `allowed_peer`
// (IPv4, network byte order: the control connection's peer) is accepted. Null when memory for
// the record cannot be had.
airplay* airplay_start(uint32_t allowed_peer);

// A record that reads an already connected socket (one end of a socket pair, in tests and fuzz
// targets) instead of accepting one; it owns `connection` from now on. Data port 0.
airplay* airplay_start_connected(int connection);

uint16_t airplay_data_port(airplay* record);

// Stops the reader, frees the record and nulls *record. Null or *null: nothing happens.
void airplay_stop(airplay** record);

// One frame pull: -1 without a decoder, else the decoder's pull result.
int airplay_pull(airplay* record, AVFrame* frame);
// The same, with the picture by reference (h264_decoder_pull_reference).
int airplay_pull_reference(airplay* record, AVFrame* frame);

// One access-unit pull (air_next_access_unit): -1 without a decoder, else the decoder's result.
int airplay_pull_access_unit(airplay* record, AVPacket* packet);

// Reads exactly n bytes; returns n, or the first recv result that was 0 or negative.
ssize_t recv_all(int fd, void* buffer, size_t n);
