// One control request, as the bytes of one receive, through parse_plist and the dispatch of a
// connected receiver: SETUP starts and replaces media sides and the timing exchange, TEARDOWN
// stops them, GET /info builds its reply. Successive inputs arrive on the same connection, as a
// sender's requests do. Budget per request: a few milliseconds of CPU and at most 2 MiB of heap
// (what the largest request body may build is bounded well below that).
#include <cstddef>
#include <cstdint>

#include "fuzz_instance.h"
#include "input_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  air* instance = fuzz::control_instance();
  {
    fuzz::InputBudget budget("control request", 250.0, 2u << 20);
    fuzz::serve_one_request(instance, data, size);
  }
  fuzz::take_replies(instance);
  return 0;
}
