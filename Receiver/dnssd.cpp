/*
 * Advertises the receiver over DNS-SD. dnssd_create fills a record with the DNS-SD and TXT-record
 * functions it will call. Each register function builds a TXT record from key/value pairs and
 * registers an _airplay._tcp or _raop._tcp service on the given port through those pointers. A
 * successful registration's reference stays in the record until dnssd_destroy deallocates it. The
 * format helpers build the device identifier and the instance name from the six hardware address
 * bytes.
 */
#include "dnssd.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "open_port.h"

// Fixed strings carried under the key pk by both services; the _airplay._tcp record also carries
// the second under pi.
const char DNSSD_PUBLIC_KEY[65] = "5e3f0c9a1b7d24e68a0f3c5b9d2e7a41c6f08b3d5a9e2c7f1b4d6a8e0c3f5b72";
const char DNSSD_PAIRING_ID[37] = "7d2c41e9-3b5a-4f86-9c0e-2a6b8d1f5e37";

namespace {

using TxtPairs = std::pair<const char*, const char*>;

// Key order is part of the record: senders read the keys in the order they were set.
constexpr TxtPairs kRaopTxt[] = {
    {"cn", "0,1,3"}, {"da", "true"}, {"et", "0,3,5"}, {"ft", "0x527FFFF7"},
    {"md", "0,1,2"}, {"am", "AppleTV5,3"}, {"pk", DNSSD_PUBLIC_KEY}, {"sf", "0x4"},
    {"tp", "UDP"}, {"vn", "65537"}, {"vs", "320.20"}, {"vv", "2"},
};

// Loopback keeps the services on this machine (Avahi refuses the local-only index); with the
// local network asked for, every interface Avahi uses. The host is Avahi's own name (NULL), which
// resolves to the loopback address there: Avahi refuses the single-label "localhost".
uint32_t advertised_interface() {
  // An index of 0 asks for every interface; if_nametoindex also yields 0 when no interface is
  // named lo.
  return receiver_listens_on_lan() ? 0 : if_nametoindex("lo");
}

int register_service(dnssd* record, DNSServiceRef* reference, const char* name, const char* type,
                     const TxtPairs* pairs, size_t count, uint16_t port) {
  TXTRecordRef txt;
  record->TXTRecordCreate(&txt, 0, nullptr);
  for (size_t i = 0; i < count; ++i) {
    // The key goes in as a NUL-terminated string, so only the value needs an explicit length.
    record->TXTRecordSetValue(&txt, pairs[i].first, static_cast<uint8_t>(std::strlen(pairs[i].second)),
                              pairs[i].second);
  }
  // Flags 0, with the default domain and host, and the port converted to network byte order as the
  // DNS-SD API takes it.
  DNSServiceErrorType result = record->DNSServiceRegister(
      reference, 0, advertised_interface(), name, type, nullptr, nullptr, htons(port),
      record->TXTRecordGetLength(&txt), record->TXTRecordGetBytesPtr(&txt), nullptr, nullptr);
  record->TXTRecordDeallocate(&txt);
  // A failed registration leaves no reference, so dnssd_destroy skips it; the caller only logs the
  // result.
  if (result != kDNSServiceErr_NoError) *reference = nullptr;
  return result;
}

}  // namespace

// An overwrite flag of 0 keeps any value the environment already set.
void dnssd_quiet_compatibility_warning() { setenv("AVAHI_COMPAT_NOWARN", "1", 0); }

dnssd* dnssd_create() {
  dnssd* record = new (std::nothrow) dnssd{};
  if (!record) return nullptr;
  // Every library call goes through these pointers; here each is set to the library's own
  // function.
  record->DNSServiceRegister = DNSServiceRegister;
  record->DNSServiceRefDeallocate = DNSServiceRefDeallocate;
  record->TXTRecordCreate = TXTRecordCreate;
  record->TXTRecordSetValue = TXTRecordSetValue;
  record->TXTRecordGetLength = TXTRecordGetLength;
  record->TXTRecordGetBytesPtr = TXTRecordGetBytesPtr;
  record->TXTRecordDeallocate = TXTRecordDeallocate;
  return record;
}

int dnssd_register_airplay(dnssd* record, const char* device_id, const char* name, uint16_t port) {
  const TxtPairs pairs[] = {
      {"deviceid", device_id}, {"features", "0x527FFFF7"}, {"flags", "0x4"},
      {"model", "AppleTV5,3"}, {"pk", DNSSD_PUBLIC_KEY},    {"pi", DNSSD_PAIRING_ID},
      {"srcvers", "320.20"},   {"vv", "2"},
  };
  return register_service(record, &record->airplay_service, name, "_airplay._tcp", pairs,
                          std::size(pairs), port);
}

int dnssd_register_raop(dnssd* record, const char* name, uint16_t port) {
  return register_service(record, &record->raop_service, name, "_raop._tcp", kRaopTxt,
                          std::size(kRaopTxt), port);
}

void dnssd_destroy(dnssd** record) {
  if (!record || !*record) return;
  dnssd* r = *record;
  if (r->raop_service) {
    r->DNSServiceRefDeallocate(r->raop_service);
    r->raop_service = nullptr;
  }
  if (r->airplay_service) {
    r->DNSServiceRefDeallocate(r->airplay_service);
    r->airplay_service = nullptr;
  }
  delete r;
  *record = nullptr;
}

// Six bytes as two hex digits each plus five colons make 17 characters, so 18 holds the
// terminating zero.
void dnssd_format_device_id(const uint8_t hwaddr[6], char out[18]) {
  std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", hwaddr[0], hwaddr[1], hwaddr[2], hwaddr[3],
                hwaddr[4], hwaddr[5]);
}

// 12 hex digits, '@' and a name of at most AIR_NAME_MAX (1010) bytes make 1023 characters, so 1024
// holds the terminating zero.
void dnssd_format_raop_name(const uint8_t hwaddr[6], const char* name, char out[1024]) {
  std::snprintf(out, 1024, "%02X%02X%02X%02X%02X%02X@%s", hwaddr[0], hwaddr[1], hwaddr[2], hwaddr[3],
                hwaddr[4], hwaddr[5], name);
}
