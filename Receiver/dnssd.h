// dnssd: the receiver's two DNS-SD service registrations, _airplay._tcp and _raop._tcp, made
// through Avahi's DNS-SD compatible library. Registered by the control thread, withdrawn by
// air_destroy after that thread has ended; never used from two threads at once.
#pragma once

#include <dns_sd.h>

#include <cstdint>

struct dnssd {
  // The seven DNS-SD operations the record uses.
  DNSServiceErrorType (*DNSServiceRegister)(DNSServiceRef*, DNSServiceFlags, uint32_t, const char*,
                                            const char*, const char*, const char*, uint16_t, uint16_t,
                                            const void*, DNSServiceRegisterReply, void*);
  void (*DNSServiceRefDeallocate)(DNSServiceRef);
  void (*TXTRecordCreate)(TXTRecordRef*, uint16_t, void*);
  DNSServiceErrorType (*TXTRecordSetValue)(TXTRecordRef*, const char*, uint8_t, const void*);
  uint16_t (*TXTRecordGetLength)(const TXTRecordRef*);
  const void* (*TXTRecordGetBytesPtr)(const TXTRecordRef*);
  void (*TXTRecordDeallocate)(TXTRecordRef*);
  DNSServiceRef raop_service;
  DNSServiceRef airplay_service;
};

// The TXT "pk" value shared by both records: 32 bytes as 64 lower-case hexadecimal digits.
extern const char DNSSD_PUBLIC_KEY[65];
// The TXT "pi" value of _airplay._tcp, in UUID text form.
extern const char DNSSD_PAIRING_ID[37];

// A zero-filled record with the operations filled in; null when memory cannot be had.
dnssd* dnssd_create();

// Avahi's DNS-SD compatibility library prints a warning about itself to the user on its first
// use unless its documented switch (AVAHI_COMPAT_NOWARN) is set. A program that embeds the
// receiver calls this first thing in main, before any thread exists (it sets the environment);
// a choice the caller's environment already made is kept.
void dnssd_quiet_compatibility_warning();

// Each registers one service on `port` (host byte order) with its TXT keys in their fixed order;
// the reference goes to the record. Returns the DNS-SD result (0 on success) so the caller can
// say that the receiver runs unadvertised; a failed registration leaves its reference null.
int dnssd_register_airplay(dnssd* record, const char* device_id, const char* name, uint16_t port);
int dnssd_register_raop(dnssd* record, const char* name, uint16_t port);

// Withdraws both registrations, releases the record and nulls *record. Null or *null: nothing.
void dnssd_destroy(dnssd** record);

// The identifier texts made from the 6-byte device identifier: "BC:92:6B:0A:29:57" (18 bytes with
// the terminator) and "BC926B0A2957@<name>" (the name must be at most 1010 bytes).
void dnssd_format_device_id(const uint8_t hwaddr[6], char out[18]);
void dnssd_format_raop_name(const uint8_t hwaddr[6], const char* name, char out[1024]);
