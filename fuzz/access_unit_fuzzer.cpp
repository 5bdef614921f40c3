// The access-unit path of a pass-through recording: the codec configuration a sender announces
// (an avcC record) turned into the movie's sample description (H264FormatDescription), then the
// sender's access units with its timestamps, copied into a movie as the recording loop copies
// them. Input: a 2-byte length and the avcC record, then units, each a 2-byte length, an 8-byte
// timestamp in microseconds and the unit's bytes. A refused configuration says why in one line;
// once the writer has started, whatever the units and times, every well-formed unit is taken and
// the movie is finished, within the work budget.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "H264FormatDescription.h"
#include "MovieWriter.h"
#include "SenderClock.h"
#include "input_budget.h"
#include "scratch.h"

namespace {

const std::string& moviePath() {
  static const std::string path = fuzz::scratch_folder("access-unit") + "/movie.mov";
  return path;
}

uint64_t readBigEndian(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBudget budget("access unit", 3000.0, 96u << 20);
  if (size < 2) return 0;
  const size_t recordLength = readBigEndian(data, 2);
  if (recordLength > size - 2) return 0;
  std::span<const uint8_t> rest(data + 2 + recordLength, size - 2 - recordLength);

  std::string error;
  const std::optional<lumavex::H264FormatDescription> format =
      lumavex::H264FormatDescription::fromAvcC(std::span<const uint8_t>(data + 2, recordLength), &error);
  // The Annex B reading of the same bytes, as the sender's own encoder output is read.
  (void)lumavex::annexBToLengthPrefixed(rest, 4);
  if (!format) {
    if (error.empty() || error.find('\n') != std::string::npos) fuzz::oracle_failure("a refused configuration without its one line");
    return 0;
  }
  if (int64_t{format->width()} * format->height() > lumavex::kMaxPicturePixels) fuzz::oracle_failure("a picture beyond the limit taken");
  auto shared = std::make_shared<const lumavex::H264FormatDescription>(*format);

  struct Unit {
    std::vector<uint8_t> bytes;
    int64_t timeUs;
  };
  std::vector<Unit> units;
  while (rest.size() >= 10 && units.size() < 64) {
    const size_t length = readBigEndian(rest.data(), 2);
    const int64_t timeUs = static_cast<int64_t>(readBigEndian(rest.data() + 2, 8));
    if (length > rest.size() - 10) break;
    units.push_back({std::vector<uint8_t>(rest.begin() + 10, rest.begin() + 10 + long(length)), timeUs});
    rest = rest.subspan(10 + length);
  }

  const std::string& path = moviePath();
  std::unique_ptr<lumavex::MovieWriter> writer =
      lumavex::MovieWriter::create(path, lumavex::MovieFileType::quickTimeMovie, &error);
  if (!writer) fuzz::oracle_failure("no writer");
  lumavex::VideoOutputSettings settings;
  settings.width = format->width();
  settings.height = format->height();
  settings.compression.averageBitRate = 1e6;
  settings.compression.maxKeyFrameInterval = 30;
  std::shared_ptr<lumavex::MovieWriterInput> input =
      lumavex::MovieWriterInput::create(lumavex::MediaType::video, settings, *format);
  // The recording loop's time scale for 30 pictures a second.
  const int32_t timeScale = 600;
  input->setMediaTimeScale(timeScale);
  writer->setMovieTimeScale(timeScale);
  if (!writer->canAddInput(*input)) return 0;
  writer->addInput(input);
  if (!writer->startWriting()) {
    // Odd sizes and the like: refused with its reason, nothing written.
    if (writer->error().empty()) fuzz::oracle_failure("a writer that did not start without a reason");
    return 0;
  }
  writer->startSessionAtSourceTime(lumavex::kMediaTimeZero);

  // The sender's timestamps as the recording loop turns them into ticks of the track, the units
  // arriving 30 a second: a unit whose NAL lengths walk to its end is always taken.
  lumavex::SenderClock clock(timeScale);
  for (size_t i = 0; i < units.size(); ++i) {
    const int64_t tick = clock.tickFor(units[i].timeUs, static_cast<int64_t>(i) * 33'333, nullptr);
    const bool wellFormed = lumavex::inspectH264Sample(units[i].bytes, format->nalLengthSize()).wellFormed;
    // The unit in a packet of its own, as the receiver hands the recording loop its access units.
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(units[i].bytes.size())) < 0) {
      av_packet_free(&packet);
      continue;  // no memory for this unit: the rest still go in
    }
    std::copy(units[i].bytes.begin(), units[i].bytes.end(), packet->data);
    const bool appended = input->appendSampleBuffer({packet, lumavex::MediaTimeMake(tick, timeScale), shared});
    av_packet_free(&packet);
    if (wellFormed && !appended) fuzz::oracle_failure("a well-formed unit was refused");
  }
  input->markAsFinished();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  writer->finishWriting([&] {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
  }
  const lumavex::MovieWriterStatus status = writer->status();
  // Nothing a sender sends fails the writer once it has started.
  if (status != lumavex::MovieWriterStatus::completed) {
    std::fprintf(stderr, "==oracle== writer error: %s\n", writer->error().c_str());
    fuzz::oracle_failure("the writer did not complete");
  }
  writer.reset();
  std::remove(path.c_str());
  return 0;
}
