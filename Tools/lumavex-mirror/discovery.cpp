/*
 * Finds DNS-SD services of type _airplay._tcp over IPv4 through a client of the Avahi daemon, run
 * by a simple poll loop on the calling thread. browse_receivers creates the poll, the client and a
 * service browser. The browser's on_browse callback starts one resolver for each new service, and
 * on_resolved appends each resolved service to a Browse record. Both callbacks reach that record
 * through their context pointer. Between poll iterations, the loop in browse_receivers reads the
 * record to decide when to stop.
 */
#include "discovery.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>

#include <memory>

namespace lumavex::mirror {
namespace {

struct SimplePollFree {
  void operator()(AvahiSimplePoll* p) const { avahi_simple_poll_free(p); }
};
struct ClientFree {
  void operator()(AvahiClient* c) const { avahi_client_free(c); }
};

// Filled in by the callbacks and read by the loop in browse_receivers. all_for_now alone cannot
// end a full browse, because resolvers started before it may still be outstanding, and pending
// tracks those.
struct Browse {
  std::vector<ReceiverEntry> found;
  int pending = 0;  // resolvers still running
  bool all_for_now = false;
  std::string error;
};

// Runs once for each resolver. Only a FOUND event with an address adds an entry, with null names
// turned into empty strings. Every event decrements pending and frees the resolver, so a failed
// resolution does not hold a full browse open until the time-out.
void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                 const char* name, const char*, const char*, const char* host,
                 const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                 void* context) {
  auto* browse = static_cast<Browse*>(context);
  if (event == AVAHI_RESOLVER_FOUND && address) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    browse->found.push_back({name ? name : "", host ? host : "", text, port});
  }
  --browse->pending;
  avahi_service_resolver_free(resolver);
}

void on_browse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* context) {
  auto* browse = static_cast<Browse*>(context);
  switch (event) {
    case AVAHI_BROWSER_NEW:
      // Counted only when the resolver was created, so pending matches the resolvers that exist.
      if (avahi_service_resolver_new(avahi_service_browser_get_client(browser), interface, protocol,
                                     name, type, domain, AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                     on_resolved, browse))
        ++browse->pending;
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
      browse->all_for_now = true;
      break;
    case AVAHI_BROWSER_FAILURE:
      // Only recorded here: the loop sees the non-empty error and stops, and the caller gets it
      // only if nothing was found.
      browse->error = std::string("browse failed: ") +
                      avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser)));
      break;
    default:
      break;
  }
}

}  // namespace

std::vector<ReceiverEntry> browse_receivers(std::chrono::milliseconds timeout, bool first_only,
                                            std::string& error) {
  std::unique_ptr<AvahiSimplePoll, SimplePollFree> poll(avahi_simple_poll_new());
  int rc = 0;
  std::unique_ptr<AvahiClient, ClientFree> client(
      avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), nullptr, nullptr, &rc));
  if (!client) {
    error = std::string("cannot reach the Avahi daemon: ") + avahi_strerror(rc);
    return {};
  }
  Browse browse;
  // The browser belongs to the client and is freed with it.
  if (!avahi_service_browser_new(client.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, "_airplay._tcp",
                                 nullptr, AvahiLookupFlags(0), on_browse, &browse)) {
    error = std::string("cannot browse: ") + avahi_strerror(avahi_client_errno(client.get()));
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Stop conditions are checked before each iteration: an error, the first entry in first_only
  // mode, or ALL_FOR_NOW with no resolver outstanding. Otherwise it waits at most the time left,
  // e.g. 1200 ms of a 3 s budget after 1.8 s.
  for (;;) {
    if (!browse.error.empty()) break;
    if (first_only && !browse.found.empty()) break;
    if (!first_only && browse.all_for_now && browse.pending == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A non-zero result means the poll was quit or failed, which also ends the browse.
    if (avahi_simple_poll_iterate(poll.get(), int(left.count())) != 0) break;
  }
  // When entries were found they are returned and error is not touched, even if a failure was
  // recorded after them.
  if (browse.found.empty()) error = browse.error;
  return browse.found;
}

}  // namespace lumavex::mirror
