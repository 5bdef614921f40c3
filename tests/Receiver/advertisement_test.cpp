// The receiver's two DNS-SD services as a sender on this machine finds them through Avahi.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "air.h"
#include "dnssd.h"
#include "receiver_client.h"

using namespace receiver_test;

namespace {

// One resolved service instance: its port and its TXT key–value pairs.
struct Found {
  uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // in record order
};

// Browses one service type with avahi-client (whose resolver keeps the TXT order) and collects
// what it resolves and what it sees withdrawn. Driven by poll() from the test's thread.
class Browser {
 public:
  // The browser watches IPv4 only. If the client cannot be made, no browser is made either, and
  // ok() reports false.
  explicit Browser(const char* type) {
    poll_ = avahi_simple_poll_new();
    int error = 0;
    client_ = avahi_client_new(avahi_simple_poll_get(poll_), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (client_) {
      browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, type, nullptr,
                                           AvahiLookupFlags(0), on_browse, this);
    }
  }
  // The poll is freed last because the client and the browser run on it.
  ~Browser() {
    if (browser_) avahi_service_browser_free(browser_);
    if (client_) avahi_client_free(client_);
    avahi_simple_poll_free(poll_);
  }
  bool ok() const { return browser_ != nullptr; }

  // Runs the loop until `done` holds or the deadline passes.
  template <typename Done>
  bool run_until(Done done) {
    // Each iteration blocks for at most 100 ms. The loop gives up when the deadline passes, or
    // when the poll reports an error or a quit (a negative return).
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (avahi_simple_poll_iterate(poll_, 100) < 0) return false;
    }
    return true;
  }

  // Keyed by instance name, so a later resolution of the same name replaces the earlier one.
  // removed counts the withdrawals seen for each name.
  std::map<std::string, Found> resolved;
  std::map<std::string, int> removed;

 private:
  static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                        AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<Browser*>(context);
    if (event == AVAHI_BROWSER_NEW) {
      // Each new instance gets its own resolver, which is not kept anywhere: on_resolve frees it.
      avahi_service_resolver_new(self->client_, interface, protocol, name, type, domain, AVAHI_PROTO_INET,
                                 AvahiLookupFlags(0), on_resolve, self);
    } else if (event == AVAHI_BROWSER_REMOVE) {
      self->removed[name]++;
    }
  }

  static void on_resolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char*, const char*, const char*, const AvahiAddress*,
                         uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* self = static_cast<Browser*>(context);
    if (event == AVAHI_RESOLVER_FOUND) {
      Found found;
      found.port = port;
      for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
        char* key = nullptr;
        char* value = nullptr;
        avahi_string_list_get_pair(item, &key, &value, nullptr);
        // An item without '=' yields a null value, and it is stored as "" so that the pair can
        // still be compared.
        found.txt.emplace_back(key ? key : "", value ? value : "");
        avahi_free(key);
        avahi_free(value);
      }
      self->resolved[name] = found;
    }
    // The resolver is freed on failure as well as on success, so each one is freed exactly once.
    avahi_service_resolver_free(resolver);
  }

  AvahiSimplePoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
};

using Txt = std::vector<std::pair<std::string, std::string>>;

// Both browsers start before the receiver, so they are already listening when its services are
// announced.
TEST(Advertisement, BothServicesOnTheControlPortWithTheirKeysInOrder) {
  Browser airplay("_airplay._tcp");
  Browser raop("_raop._tcp");
  ASSERT_TRUE(airplay.ok() && raop.ok()) << "Avahi is not running: start it with scripts/start-services.sh";

  // A name of our own so that other receivers on this machine do not get in the way.
  const std::string name = "Lumavex advertisement " + std::to_string(getpid());
  Receiver receiver(name.c_str());
  uint16_t port = receiver.wait_port();
  ASSERT_NE(port, 0);
  // The second service's instance name is a fixed prefix, then '@', then the receiver's name.
  const std::string raop_name = "BC926B0A2957@" + name;

  ASSERT_TRUE(airplay.run_until([&] { return airplay.resolved.count(name) > 0; }));
  ASSERT_TRUE(raop.run_until([&] { return raop.resolved.count(raop_name) > 0; }));

  const std::string pk = DNSSD_PUBLIC_KEY;
  EXPECT_EQ(airplay.resolved[name].port, port);
  // The TXT list is a vector, so these comparisons check the key order too, not only the pairs.
  EXPECT_EQ(airplay.resolved[name].txt, (Txt{{"deviceid", "BC:92:6B:0A:29:57"},
                                             {"features", "0x527FFFF7"},
                                             {"flags", "0x4"},
                                             {"model", "AppleTV5,3"},
                                             {"pk", pk},
                                             {"pi", DNSSD_PAIRING_ID},
                                             {"srcvers", "320.20"},
                                             {"vv", "2"}}));
  EXPECT_EQ(raop.resolved[raop_name].port, port);
  EXPECT_EQ(raop.resolved[raop_name].txt,
            (Txt{{"cn", "0,1,3"}, {"da", "true"}, {"et", "0,3,5"}, {"ft", "0x527FFFF7"}, {"md", "0,1,2"},
                 {"am", "AppleTV5,3"}, {"pk", pk}, {"sf", "0x4"}, {"tp", "UDP"}, {"vn", "65537"},
                 {"vs", "320.20"}, {"vv", "2"}}));

  // Destroying the receiver must withdraw both services. EXPECT is used rather than ASSERT, so a
  // miss on the first still checks the second.
  receiver.destroy();
  EXPECT_TRUE(airplay.run_until([&] { return airplay.removed.count(name) > 0; }));
  EXPECT_TRUE(raop.run_until([&] { return raop.removed.count(raop_name) > 0; }));
}

TEST(Advertisement, IdentifierTexts) {
  struct Row {
    uint8_t hwaddr[6];
    const char* name;
    const char* device_id;
    const char* raop_name;
  };
  const Row rows[] = {
      {{0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57}, "Lumavex", "BC:92:6B:0A:29:57", "BC926B0A2957@Lumavex"},
      {{0x00, 0x0A, 0xFF, 0x10, 0x01, 0x02}, "a b", "00:0A:FF:10:01:02", "000AFF100102@a b"},
  };
  for (const Row& row : rows) {
    // The 18 bytes hold 17 characters (six two-digit hex bytes joined by five colons) plus the
    // terminator.
    char device_id[18];
    char raop_name[1024];
    dnssd_format_device_id(row.hwaddr, device_id);
    dnssd_format_raop_name(row.hwaddr, row.name, raop_name);
    EXPECT_STREQ(device_id, row.device_id);
    // The instance name is the same hex digits without colons, then '@', then the name exactly as
    // given, spaces included.
    EXPECT_STREQ(raop_name, row.raop_name);
  }
  // The longest name still fits.
  std::string longest(AIR_NAME_MAX, 'x');
  char raop_name[1024];
  // A name of AIR_NAME_MAX characters must come out whole, not cut short, in a 1024-byte buffer.
  dnssd_format_raop_name(rows[0].hwaddr, longest.c_str(), raop_name);
  EXPECT_EQ(std::string(raop_name), "BC926B0A2957@" + longest);
}

}  // namespace
