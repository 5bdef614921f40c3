// lumavex-moviecheck: judges a recording by the numbered pictures it holds (pictures sent by
// `lumavex-mirror --test-pattern`). Prints, as text or with --json as one JSON object: how many
// pictures were decoded and how many carried a number, the lowest and highest number, how many
// different ones, which numbers in between are missing, repeats, pictures out of order and the
// duration. Exit status: 0 when the movie could be read, 1 when not, 2 on bad usage.
#include <cstdio>
#include <string>

#include "movie_check.h"

using lumavex::moviecheck::MovieTally;

namespace {

constexpr const char* kUsage =
    "usage: lumavex-moviecheck [--json] [--numbers] MOVIE\n"
    "  --json     one JSON object instead of text lines\n"
    "  --numbers  also list every number read, in presentation order\n";

// "3-7,9,12-13": runs of consecutive numbers.
std::string ranges(const std::vector<uint32_t>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(numbers[i]);
    if (j > i) text += "-" + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string json_list(const std::vector<uint32_t>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + std::to_string(numbers[i]);
  return text + "]";
}

std::string json_optional(const std::optional<uint32_t>& n) { return n ? std::to_string(*n) : "null"; }

void print_text(const MovieTally& t, bool numbers) {
  std::printf("pictures %lld\n", (long long)t.pictures);
  std::printf("numbered %lld\n", (long long)t.numbered);
  std::printf("first %s\n", t.first ? std::to_string(*t.first).c_str() : "none");
  std::printf("last %s\n", t.last ? std::to_string(*t.last).c_str() : "none");
  std::printf("distinct %lld\n", (long long)t.distinct);
  std::printf("missing %zu%s%s\n", t.missing.size(), t.missing.empty() ? "" : " ", ranges(t.missing).c_str());
  std::printf("repeats %lld\n", (long long)t.repeats);
  std::printf("out_of_order %lld\n", (long long)t.out_of_order);
  std::printf("duration %.3f\n", t.duration);
  std::printf("video_duration %.3f\n", t.video_duration);
  if (numbers) {
    std::string list;
    for (uint32_t n : t.numbers) list += " " + std::to_string(n);
    std::printf("numbers%s\n", list.c_str());
  }
}

void print_json(const MovieTally& t, bool numbers) {
  std::printf(
      "{\"pictures\":%lld,\"numbered\":%lld,\"first\":%s,\"last\":%s,\"distinct\":%lld,"
      "\"missing_count\":%zu,\"missing\":%s,\"repeats\":%lld,\"out_of_order\":%lld,"
      "\"duration\":%.6f,\"video_duration\":%.6f",
      (long long)t.pictures, (long long)t.numbered, json_optional(t.first).c_str(), json_optional(t.last).c_str(),
      (long long)t.distinct, t.missing.size(), json_list(t.missing).c_str(), (long long)t.repeats,
      (long long)t.out_of_order, t.duration, t.video_duration);
  if (numbers) std::printf(",\"numbers\":%s", json_list(t.numbers).c_str());
  std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, numbers = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--numbers") {
      numbers = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      std::fprintf(stderr, "lumavex-moviecheck: unexpected argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  const auto tally = lumavex::moviecheck::check_movie(path, error);
  if (!tally) {
    std::fprintf(stderr, "lumavex-moviecheck: %s\n", error.c_str());
    return 1;
  }
  json ? print_json(*tally, numbers) : print_text(*tally, numbers);
  return 0;
}
