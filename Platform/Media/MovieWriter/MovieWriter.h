// MovieWriter: writes H.264 video (libx264, or HEVC on a hardware encoder) into a QuickTime
// movie through FFmpeg's mov muxer, with a video input (MovieWriterInput) fed by a
// PixelBufferAdaptor. An input given the format of an H.264 stream of its size (a source format
// hint) also takes that stream's encoded samples and copies them into the movie as they are; the
// stream's configuration is then the track's sample description, and pictures appended after
// such samples are encoded with their parameter sets in-band. The movie is fragmented at every
// key frame, so a file cut short by a crash or power loss still plays up to its last complete
// fragment.
//
// A writer can be paused: nothing is appended while it is, and the movie goes on after the resume
// as if the pause had not been. Pictures carry the producer's own times, which stand still while
// paused (a frame counter); encoded samples carry the stream's times, which run on, and the
// writer takes the time spent paused off them. After a resume, samples are taken again from the
// next key frame, so the movie never holds a picture that cannot be decoded.
//
// Threads: one producer thread (the frame loop) drives the writer, its input and adaptor; the
// status, error and readiness queries may be called from any thread. Encoding and muxing run on
// a thread owned by the writer, fed through a bounded queue; the completion of finishWriting is
// called on that thread, which the writer joins when it is destroyed (so the completion must
// not destroy the writer itself).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "H264FormatDescription.h"
#include "MediaTime.h"
#include "MediaType.h"
#include "PixelBuffer.h"

struct AVPacket;

namespace lumavex {

enum class MovieFileType { quickTimeMovie };

enum class VideoCodecType { h264, hevc };
enum class H264ProfileLevel { highAutoLevel };
enum class H264EntropyMode { cabac, cavlc };

struct VideoCompressionProperties {
  double averageBitRate = 0;       // bits per second
  double maxKeyFrameInterval = 0;  // frames between key frames
  bool allowFrameReordering = true;
  std::optional<H264ProfileLevel> profileLevel;  // H.264 only
  std::optional<H264EntropyMode> entropyMode;    // H.264 only
};

struct VideoOutputSettings {
  VideoCodecType codec = VideoCodecType::h264;
  double width = 0;  // rounded to the even size the encoder accepts
  double height = 0;
  VideoCompressionProperties compression;
};

// One encoded H.264 access unit for stream copy: NAL units preceded by their lengths as `format`
// says, in `packet` (not owned; its bytes are in a reference-counted buffer, as the receiver hands
// them out). The writer takes a new reference to those bytes, never a copy, unless a format other
// than the previous sample's (of the same picture size) has its parameter sets written in-band
// before this sample.
struct EncodedSample {
  const AVPacket* packet = nullptr;
  MediaTime presentationTime = kMediaTimeInvalid;
  std::shared_ptr<const H264FormatDescription> format;
};

enum class MovieWriterStatus : int { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

class MovieWriter;

// The writer's video input: its settings, media time scale and real-time flag.
class MovieWriterInput {
 public:
  // Null for an audio input: this writer writes video only.
  static std::shared_ptr<MovieWriterInput> create(MediaType type, const VideoOutputSettings& settings);
  // An input that also takes encoded samples of this H.264 format (see appendSampleBuffer). The
  // settings' codec must be H.264 and their size the format's (the writer refuses it otherwise).
  static std::shared_ptr<MovieWriterInput> create(MediaType type, const VideoOutputSettings& settings,
                                                  const H264FormatDescription& sourceFormatHint);
  const std::optional<H264FormatDescription>& sourceFormatHint() const { return sourceFormatHint_; }
  // Gives the hint later, when the stream's format is known only after the input was added;
  // before startWriting, which refuses a hint that is not the settings' size.
  void setSourceFormatHint(const H264FormatDescription& hint) { sourceFormatHint_ = hint; }

  const VideoOutputSettings& outputSettings() const { return settings_; }
  MediaType mediaType() const { return MediaType::video; }

  // 0 (the default) lets the writer use its movie time scale.
  void setMediaTimeScale(int32_t timescale) { mediaTimeScale_ = timescale; }
  int32_t mediaTimeScale() const { return mediaTimeScale_; }

  // In real time the input also paces its readiness to the wall clock (see
  // isReadyForMoreMediaData); otherwise only the encoder's backlog limits it.
  void setExpectsMediaDataInRealTime(bool realTime) { realTime_ = realTime; }
  bool expectsMediaDataInRealTime() const { return realTime_; }

  // False while the encoder's queue is full, while the writer is not writing or is paused, after
  // markAsFinished, and, in real time, while the next frame's time (the last presentation time
  // plus the last frame interval, or one tick of the media time scale) lies ahead of the recorded
  // time (the wall clock time since the session started, less the time spent paused), so a loop
  // repeating its last picture does not run ahead of real time.
  bool isReadyForMoreMediaData() const;

  // No more pictures will be appended.
  void markAsFinished();

  // Copies one encoded sample into the movie at its presentation time (stream copy, no
  // encoding), less the time the writer has spent paused. Waits while the writer's queue is
  // full. False, appending nothing, without a source format hint, when the writer is not writing,
  // is paused, or waits for a key frame after a resume and this is none, the input is finished,
  // the time is not later than the previous one, the sample's NAL lengths do not walk to its
  // end, or its format has another picture size or NAL length size than the track.
  bool appendSampleBuffer(const EncodedSample& sample);

 private:
  friend class MovieWriter;
  friend class PixelBufferAdaptor;
  explicit MovieWriterInput(const VideoOutputSettings& settings) : settings_(settings) {}

  VideoOutputSettings settings_;
  int32_t mediaTimeScale_ = 0;
  bool realTime_ = false;
  std::optional<H264FormatDescription> sourceFormatHint_;
  MovieWriter* writer_ = nullptr;  // set by MovieWriter::addInput, cleared by its destructor
};

// Appends pixel buffers to a writer input at given presentation times.
class PixelBufferAdaptor {
 public:
  static std::unique_ptr<PixelBufferAdaptor> create(std::shared_ptr<MovieWriterInput> input);

  MovieWriterInput* writerInput() const { return input_.get(); }

  // Queues the picture (taking its own reference; the caller keeps and releases its own) for
  // encoding at `presentationTime`. Waits while the encoder's queue is full. Returns false,
  // appending nothing, when the writer is not writing or is paused, the input is finished, or the
  // time is invalid or not later than the previous one. The picture must not change once
  // appended: the same buffer appended again is a repeat of the same picture, and is not scaled
  // again.
  bool appendPixelBuffer(PixelBuffer* buffer, MediaTime presentationTime);

 private:
  explicit PixelBufferAdaptor(std::shared_ptr<MovieWriterInput> input) : input_(std::move(input)) {}
  std::shared_ptr<MovieWriterInput> input_;
};

class MovieWriter {
 public:
  // Creates the writer for a file at `path` (nothing is written before startWriting). Null with
  // *error set when the path is empty or the muxer is unavailable.
  static std::unique_ptr<MovieWriter> create(const std::string& path, MovieFileType type, std::string* error);
  ~MovieWriter();  // cancels writing still under way, then joins the writer's thread

  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  bool canApplyOutputSettings(const VideoOutputSettings& settings, MediaType type) const;
  bool canAddInput(const MovieWriterInput& input) const;
  void addInput(std::shared_ptr<MovieWriterInput> input);

  void setMovieTimeScale(int32_t timescale) { movieTimeScale_ = timescale; }
  int32_t movieTimeScale() const { return movieTimeScale_; }

  // Opens the encoder and the file and writes the movie header. False (status failed, error
  // set) when that fails, e.g. HEVC asked for and no hardware encoder opens.
  bool startWriting();
  // Presentation times are relative to this source time; the wall clock for real-time pacing
  // starts here.
  void startSessionAtSourceTime(MediaTime time);
  // The session ends at this source time, a time of the stream as the samples' are (the time
  // spent paused is taken off it): the last encoded sample lasts until then (a stream copied as
  // it came shows its last picture until the recording stopped). Call before finishWriting;
  // times not later than the last sample's change nothing.
  void endSessionAtSourceTime(MediaTime time);

  // Pausing: from pause() to resume() nothing is appended, the recorded time stands still and
  // the writer's thread writes out what it holds, so a movie cut short while paused keeps
  // everything recorded before the pause. Both may be called from any thread, in any order, at
  // any moment; a pause while paused and a resume while not paused do nothing. A pause before
  // the session starts counts from its start.
  void pause();
  void resume();
  bool isPaused() const;
  // The recorded time: the wall clock time since the session started, less the time spent
  // paused (zero before the session starts).
  MediaTime recordedTime() const;
  // The presentation time of the last picture or sample appended, as it lies in the movie (the
  // time spent paused taken off a sample's); invalid before the first.
  MediaTime lastAppendedTime() const;

  // Drains the queued pictures, flushes the encoder, writes the end of the movie, then calls
  // `completion` (may be empty) on the writer's thread, with the status completed or failed.
  void finishWriting(std::function<void()> completion);
  // Stops at once, discards queued pictures and removes the unfinished file; status cancelled.
  void cancelWriting();

  MovieWriterStatus status() const;
  // True once startWriting has succeeded: the file has its header, whatever happened after.
  bool hasStartedWriting() const;
  std::string error() const;  // empty unless the status is failed
  const std::string& outputPath() const { return path_; }

  // The size frames are encoded at (valid after startWriting).
  int encodedWidth() const;
  int encodedHeight() const;
  // Name of the encoder in use ("libx264", "hevc_vaapi", ...), after startWriting; "copy" while
  // an input with a source format hint has had no picture to encode.
  std::string encoderName() const;

 private:
  friend class MovieWriterInput;
  friend class PixelBufferAdaptor;
  struct Impl;

  MovieWriter(const std::string& path, std::unique_ptr<Impl> impl);
  bool readyForMore(const MovieWriterInput& input) const;
  bool append(MovieWriterInput& input, PixelBuffer* buffer, MediaTime time);
  bool appendSample(const EncodedSample& sample);
  bool startThread();
  void markInputFinished();

  std::string path_;
  int32_t movieTimeScale_ = 600;
  std::unique_ptr<Impl> impl_;
};

// The even encoder dimension for a requested size (at least 2).
int evenEncoderDimension(double requested);

}  // namespace lumavex
