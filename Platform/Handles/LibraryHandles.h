// LibraryHandles: the owning handle of every FFmpeg and libplist object we hold, one
// std::unique_ptr type per kind, each releasing its object with the library's own call. Header
// only, and a leaf like the pixel buffer: the receiver, the media layer, the foundation and the
// tools all take their handles from here. The handles are plain unique_ptrs: one owner at a time.
#pragma once

#include <plist/plist.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace lumavex {

// Releases with a call that takes the object (sws_freeContext(p)).
template <typename T, auto Release>
struct ReleaseWith {
  void operator()(T* object) const { Release(object); }
};
// Releases with a call that takes the owner's pointer's address and nulls it (av_frame_free(&p)).
template <typename T, auto Release>
struct ReleaseThroughAddress {
  void operator()(T* object) const { Release(&object); }
};

// An output context: closes its file (if it opened one) and frees the context.
struct OutputFormatRelease {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

inline void releaseFFmpegMemory(void* memory) { av_free(memory); }
inline void releasePlist(void* node) { plist_free(static_cast<plist_t>(node)); }

using CodecContextPtr = std::unique_ptr<AVCodecContext, ReleaseThroughAddress<AVCodecContext, avcodec_free_context>>;
using FramePtr = std::unique_ptr<AVFrame, ReleaseThroughAddress<AVFrame, av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, ReleaseThroughAddress<AVPacket, av_packet_free>>;
using InputFormatPtr = std::unique_ptr<AVFormatContext, ReleaseThroughAddress<AVFormatContext, avformat_close_input>>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatRelease>;
using SwsPtr = std::unique_ptr<SwsContext, ReleaseWith<SwsContext, sws_freeContext>>;
using SwrPtr = std::unique_ptr<SwrContext, ReleaseThroughAddress<SwrContext, swr_free>>;
using BufferRefPtr = std::unique_ptr<AVBufferRef, ReleaseThroughAddress<AVBufferRef, av_buffer_unref>>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, ReleaseWith<AVAudioFifo, av_audio_fifo_free>>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, ReleaseThroughAddress<AVFilterGraph, avfilter_graph_free>>;
using FilterInOutPtr = std::unique_ptr<AVFilterInOut, ReleaseThroughAddress<AVFilterInOut, avfilter_inout_free>>;
using Md5Ptr = std::unique_ptr<AVMD5, ReleaseWith<void, releaseFFmpegMemory>>;

// A property-list node (plist_t is void*), and the bytes plist_to_bin and plist_to_xml hand out.
using PlistPtr = std::unique_ptr<void, ReleaseWith<void, releasePlist>>;
using PlistBinPtr = std::unique_ptr<char, ReleaseWith<char, plist_to_bin_free>>;
using PlistXmlPtr = std::unique_ptr<char, ReleaseWith<char, plist_to_xml_free>>;

}  // namespace lumavex
