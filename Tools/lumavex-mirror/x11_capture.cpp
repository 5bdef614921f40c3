/*
 * Captures the X11 root window, or the part of it one RandR output shows, as a live ScreenSource.
 * open() connects and checks the pixel layout. It then sets up MIT-SHM, DAMAGE and XFIXES where
 * the server offers them, and opens the encoder. Through the ScreenSource overrides,
 * wait_for_change() tells whether a picture is due and capture() takes one. They share changed_,
 * which damage events and pointer moves set and capture() clears, and subtracted_at_, which lets
 * read_events() drop damage the last read already covers. Once ended_ is set by a lost connection
 * or a failed read, every wait returns at once and capture() returns nothing.
 */
#include "x11_capture.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "screen_source.h"
#include "stop_signal.h"

namespace lumavex::mirror {
namespace {

// Deleter for xcb replies, which libxcb allocates with malloc and the caller must free.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Whether the server has an extension. A request of a missing one closes the connection, so
// each is asked here first.
bool has_extension(xcb_connection_t* c, xcb_extension_t* extension) {
  // Null when the query itself failed; present is false when the server lacks the extension.
  const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension);
  return reply && reply->present;
}

// A rectangle in root-window pixel coordinates.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  // Edges that only touch do not overlap: {0,0,10,10} and {10,0,5,5} give 10 < 10, false.
  bool intersects(const Area& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
  }
};

// The pixel layout of the root window as FFmpeg names it; none for layouts we do not read.
AVPixelFormat root_pixel_format(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  // The bits per pixel come from the pixmap format whose depth matches the root window's depth.
  int bits_per_pixel = 0;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == screen->root_depth) bits_per_pixel = it.data->bits_per_pixel;
  const xcb_visualtype_t* visual = nullptr;
  // The visual is found by the root visual's id among all allowed depths.
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) visual = v.data;
  // Only 32-bit pixels in LSB-first byte order are read, so the masks map straight to byte
  // positions: red 0xff0000 stores the bytes as blue, green, red, unused.
  if (!visual || bits_per_pixel != 32 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return AV_PIX_FMT_NONE;
  if (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff)
    return AV_PIX_FMT_BGR0;
  if (visual->red_mask == 0xff && visual->green_mask == 0xff00 && visual->blue_mask == 0xff0000)
    return AV_PIX_FMT_RGB0;
  return AV_PIX_FMT_NONE;
}

// The area of the RandR output `name`; nothing, with the names there are in `error`, when no
// active output has that name.
std::optional<Area> monitor_area(xcb_connection_t* c, xcb_window_t root, const std::string& name,
                                 std::string& error) {
  // The version reply doubles as the check that RandR works at all; GetScreenResourcesCurrent is a
  // RandR 1.3 request.
  Reply<xcb_randr_query_version_reply_t> version(
      has_extension(c, &xcb_randr_id)
          ? xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr)
          : nullptr);
  if (!version) {
    error = "--monitor needs the RandR extension, which this X server lacks";
    return std::nullopt;
  }
  Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
      xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root),
                                                   nullptr));
  if (!resources) {
    error = "cannot read the monitors (RandR screen resources)";
    return std::nullopt;
  }
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
  std::string names;
  for (int i = 0; i < count; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    // Outputs without a CRTC or not connected are skipped and are also left out of the name list.
    if (!output || output->crtc == XCB_NONE || output->connection != XCB_RANDR_CONNECTION_CONNECTED) continue;
    const std::string output_name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                                  std::size_t(xcb_randr_get_output_info_name_length(output.get())));
    // Only used for the error text.
    names += (names.empty() ? "" : ", ") + output_name;
    if (output_name != name) continue;
    Reply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    // A matching output whose CRTC has no size does not end the search, so the error can name it
    // among the monitors.
    if (crtc && crtc->width > 0 && crtc->height > 0) return Area{crtc->x, crtc->y, crtc->width, crtc->height};
  }
  error = "no monitor named \"" + name + "\" (monitors: " + (names.empty() ? "none" : names) + ")";
  return std::nullopt;
}

// Pictures are taken only when something changed on the captured area: damage, a new cursor shape
// or a pointer move.
class X11ScreenSource final : public ScreenSource {
 public:
  static std::unique_ptr<VideoSource> open(const std::string& display, const std::string& monitor,
                                           const EncodeSettings& settings, std::string& error);
  ~X11ScreenSource() override;

 private:
  // Private so that only open() builds one, fully set up before it is returned.
  X11ScreenSource(const EncodeSettings& settings) : converter_(settings) {}
  bool attach_shared_memory();
  void watch_damage();
  bool wait_for_change(Clock::time_point until) override;
  AVFrame* capture() override;
  void read_events();
  void look_at_pointer();
  void take_cursor();
  const uint8_t* grab();
  void draw_cursor(uint8_t* pixels, int stride) const;

  // Owned; the destructor disconnects it.
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  Area area_;
  AVPixelFormat format_ = AV_PIX_FMT_NONE;
  std::chrono::microseconds frame_time_{};

  // Shared memory the server writes the screen into (none: plain GetImage replies).
  int shm_id_ = -1;
  // Null when MIT-SHM could not be set up; grab() then uses plain GetImage replies.
  uint8_t* shm_ = nullptr;
  xcb_shm_seg_t segment_ = XCB_NONE;
  // Kept because grab() returns a pointer into this reply, valid until the next grab().
  Reply<xcb_get_image_reply_t> plain_image_;

  // DAMAGE: without it every frame time counts as a change.
  xcb_damage_damage_t damage_ = XCB_NONE;
  // The event code of DamageNotify on this connection (the extension's first event plus its
  // offset).
  uint8_t damage_notify_ = 0;
  unsigned int subtracted_at_ = 0;  // the request sequence of the last subtract
  // False when one monitor is captured; it selects the damage report level and whether damage must
  // hit area_.
  bool whole_screen_ = true;
  bool changed_ = true;  // the first picture is always sent

  // XFIXES: the cursor as last drawn. Its shape changes come as events; its position is asked
  // once a frame time (a small reply), its image only when a picture is taken.
  bool has_cursor_ = false;
  // The event code of the XFIXES cursor notify on this connection.
  uint8_t cursor_notify_ = 0;
  // The image last read; capture() draws the cursor only while this is set.
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor_;
  // Where the drawn cursor's top-left corner was, in root coordinates.
  Area drawn_cursor_;
  int pointer_x_ = -1, pointer_y_ = -1;  // where the drawn cursor's pointer was
  // look_at_pointer() runs no earlier than this.
  Clock::time_point next_pointer_look_{};

  ScreenPictureConverter converter_;
  // Reused for every picture; capture() returns a pointer to it.
  FramePtr picture_;
  bool ended_ = false;
};

std::unique_ptr<VideoSource> X11ScreenSource::open(const std::string& display, const std::string& monitor,
                                                   const EncodeSettings& settings, std::string& error) {
  auto source = std::unique_ptr<X11ScreenSource>(new X11ScreenSource(settings));
  int screen_number = 0;
  // xcb_connect returns a connection object even on failure, so the error check below is needed.
  source->connection_ = xcb_connect(display.c_str(), &screen_number);
  xcb_connection_t* c = source->connection_;
  if (xcb_connection_has_error(c)) {
    error = "cannot open the X display \"" + display + "\"";
    return nullptr;
  }
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Walks to the screen the display name selects.
  for (int i = 0; i < screen_number && roots.rem; ++i) xcb_screen_next(&roots);
  const xcb_screen_t* screen = roots.data;
  source->root_ = screen->root;
  source->format_ = root_pixel_format(c, screen);
  if (source->format_ == AV_PIX_FMT_NONE) {
    error = "the X screen's pixel layout (depth " + std::to_string(screen->root_depth) + ") is not supported";
    return nullptr;
  }
  source->area_ = Area{0, 0, screen->width_in_pixels, screen->height_in_pixels};
  if (!monitor.empty()) {
    auto area = monitor_area(c, screen->root, monitor, error);
    if (!area) return nullptr;
    source->area_ = *area;
    // Set before watch_damage(), which picks the damage report level from it.
    source->whole_screen_ = false;
  }
  // 30 fps gives 33333 µs; a rate of 0 or less counts as 1 fps.
  source->frame_time_ = std::chrono::microseconds(1000000 / std::max(1, settings.fps));
  // On failure shm_ stays null and grab() falls back to GetImage.
  source->attach_shared_memory();
  source->watch_damage();
  Reply<xcb_xfixes_query_version_reply_t> xfixes(
      has_extension(c, &xcb_xfixes_id)
          ? xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr)
          : nullptr);
  // Cursor tracking is on only when XFIXES 4.0 answered.
  source->has_cursor_ = xfixes != nullptr;
  if (source->has_cursor_) {
    source->cursor_notify_ =
        uint8_t(xcb_get_extension_data(c, &xcb_xfixes_id)->first_event + XCB_XFIXES_CURSOR_NOTIFY);
    // Asks for an event whenever the displayed cursor changes shape.
    xcb_xfixes_select_cursor_input(c, source->root_, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  }
  source->picture_ = source->converter_.make_picture();
  // An empty error means make_picture() failed, since open_encoder() fills in its own.
  if (!source->picture_ || !source->open_encoder(settings, error)) {
    if (error.empty()) error = "out of memory for a picture";
    return nullptr;
  }
  return source;
}

X11ScreenSource::~X11ScreenSource() {
  // Requests that need the connection go before the disconnect; the local mapping is detached
  // last.
  if (segment_ != XCB_NONE) xcb_shm_detach(connection_, segment_);
  if (damage_ != XCB_NONE) xcb_damage_destroy(connection_, damage_);
  if (connection_) xcb_disconnect(connection_);
  if (shm_) shmdt(shm_);
}

// MIT-SHM works only when the server runs on this machine; elsewhere GetImage replies carry the
// pixels instead.
bool X11ScreenSource::attach_shared_memory() {
  xcb_connection_t* c = connection_;
  if (!has_extension(c, &xcb_shm_id)) return false;
  Reply<xcb_shm_query_version_reply_t> version(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!version) return false;
  // Four bytes per pixel: 1920 x 1080 needs 8294400 bytes.
  const std::size_t size = std::size_t(area_.width) * area_.height * 4;
  shm_id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (shm_id_ < 0) return false;
  void* address = shmat(shm_id_, nullptr, 0);
  segment_ = xcb_generate_id(c);
  // The attach is sent only when shmat worked; the checked request waits for the server, so a
  // server that cannot reach this memory fails here.
  Reply<xcb_generic_error_t> failed(
      address == reinterpret_cast<void*>(-1)
          ? nullptr
          : xcb_request_check(c, xcb_shm_attach_checked(c, segment_, uint32_t(shm_id_), 0)));
  // Marked for removal at once: it goes away with the last detach, even if we are killed.
  shmctl(shm_id_, IPC_RMID, nullptr);
  // Either failure leaves no segment, so grab() uses GetImage.
  if (address == reinterpret_cast<void*>(-1) || failed) {
    if (address != reinterpret_cast<void*>(-1)) shmdt(address);
    segment_ = XCB_NONE;
    return false;
  }
  shm_ = static_cast<uint8_t*>(address);
  return true;
}

void X11ScreenSource::watch_damage() {
  xcb_connection_t* c = connection_;
  if (!has_extension(c, &xcb_damage_id)) return;
  Reply<xcb_damage_query_version_reply_t> version(
      xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!version) return;
  // The DamageNotify code on this connection, compared with each event in read_events().
  damage_notify_ = uint8_t(xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY);
  damage_ = xcb_generate_id(c);
  // The whole screen needs only "something changed"; one monitor needs the changed rectangles
  // to tell whether they touch it.
  xcb_damage_create(
      c, damage_, root_,
      whole_screen_ ? XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY : XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
  // Nothing waits for a reply here, so the flush is what sends the create.
  xcb_flush(c);
}

void X11ScreenSource::read_events() {
  // Drains the queued events without blocking.
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // Damage reported before the last subtract is in the picture taken after it already.
    if (damage_ != XCB_NONE && (event->response_type & 0x7f) == damage_notify_ &&
        event->full_sequence >= subtracted_at_) {
      // The mask strips the bit that marks events sent by another client.
      const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
      // The damaged rectangle is relative to the drawable, so its position is added to compare it
      // with area_ in root coordinates.
      const Area damaged{notify->area.x + notify->geometry.x, notify->area.y + notify->geometry.y,
                         notify->area.width, notify->area.height};
      if (whole_screen_ || damaged.intersects(area_)) changed_ = true;
    } else if (has_cursor_ && (event->response_type & 0x7f) == cursor_notify_ &&
               drawn_cursor_.intersects(area_)) {
      changed_ = true;  // the visible cursor took another shape
    }
    std::free(event);
  }
  // xcb_poll_for_event also returns null on a broken connection, so it is checked after the loop.
  if (xcb_connection_has_error(connection_)) {
    error_ = "the X server closed the connection";
    ended_ = true;
  }
}

// The pointer moved where the cursor can be seen: that is a change too (the server reports no
// damage for the cursor).
void X11ScreenSource::look_at_pointer() {
  if (!has_cursor_) return;
  Reply<xcb_query_pointer_reply_t> pointer(
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
  // An unchanged position, or a failed query, means no change.
  if (!pointer || (pointer->root_x == pointer_x_ && pointer->root_y == pointer_y_)) return;
  // The drawn rectangle moved by the pointer's offset: drawn at (95,195) with the pointer at
  // (100,200), a pointer now at (300,50) puts it at (295,45).
  const Area at{pointer->root_x - (pointer_x_ - drawn_cursor_.x),
                pointer->root_y - (pointer_y_ - drawn_cursor_.y), drawn_cursor_.width, drawn_cursor_.height};
  // A change when no cursor was drawn yet, or when either the new place or the old place, which
  // must be cleared, is on the captured area.
  if (pointer_x_ < 0 || at.intersects(area_) || drawn_cursor_.intersects(area_)) changed_ = true;
}

// The cursor's image and position for the picture about to be taken.
void X11ScreenSource::take_cursor() {
  if (!has_cursor_) return;
  cursor_.reset(
      xcb_xfixes_get_cursor_image_reply(connection_, xcb_xfixes_get_cursor_image(connection_), nullptr));
  // A failed reply leaves cursor_ null and the last drawn position as it was.
  if (!cursor_) return;
  drawn_cursor_ =
      Area{cursor_->x - cursor_->xhot, cursor_->y - cursor_->yhot, cursor_->width, cursor_->height};
  pointer_x_ = cursor_->x;
  pointer_y_ = cursor_->y;
}

bool X11ScreenSource::wait_for_change(Clock::time_point until) {
  for (;;) {
    // The pointer is asked at most once per frame time.
    if (Clock::now() >= next_pointer_look_) {
      look_at_pointer();
      next_pointer_look_ = Clock::now() + frame_time_;
    }
    read_events();
    // Without DAMAGE every call reports a change, so pictures follow the frame rate.
    if (damage_ == XCB_NONE) changed_ = true;
    if (changed_ || ended_) return true;
    const auto now = Clock::now();
    // False when the deadline passed or a stop was asked for.
    if (now >= until || StopSignal::requested()) return false;
    const auto wake = std::min(until, next_pointer_look_);
    // Rounded up so that poll does not wake early: 0.4 ms becomes 1 ms.
    const int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(wake - now).count());
    // The stop signal's descriptor wakes the wait too; when it has none, only the X connection is
    // watched.
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {StopSignal::wake_fd(), POLLIN, 0}};
    ::poll(fds, fds[1].fd >= 0 ? 2 : 1, std::max(timeout, 0));
  }
}

const uint8_t* X11ScreenSource::grab() {
  xcb_connection_t* c = connection_;
  xcb_generic_error_t* failure = nullptr;
  // With SHM the server writes the pixels into the segment and the reply only confirms it.
  if (shm_) {
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, root_, int16_t(area_.x), int16_t(area_.y), uint16_t(area_.width),
                          uint16_t(area_.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
        &failure));
    std::free(failure);
    return reply ? shm_ : nullptr;
  }
  plain_image_.reset(
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(area_.x),
                                        int16_t(area_.y), uint16_t(area_.width), uint16_t(area_.height), ~0u),
                          &failure));
  std::free(failure);
  // The reply must carry width × height × 4 bytes, the layout capture() assumes.
  if (!plain_image_ ||
      xcb_get_image_data_length(plain_image_.get()) < int64_t(area_.width) * area_.height * 4)
    return nullptr;
  return xcb_get_image_data(plain_image_.get());
}

// Blends the cursor (premultiplied ARGB) over the picture.
void X11ScreenSource::draw_cursor(uint8_t* pixels, int stride) const {
  const xcb_xfixes_get_cursor_image_reply_t* cursor = cursor_.get();
  const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor);
  // The cursor's top-left corner relative to the captured area; it can be negative.
  const int left = cursor->x - cursor->xhot - area_.x;
  const int top = cursor->y - cursor->yhot - area_.y;
  const bool bgr = format_ == AV_PIX_FMT_BGR0;
  // Rows and columns are clipped to the captured area on all four sides.
  for (int row = std::max(0, -top); row < cursor->height && top + row < area_.height; ++row) {
    uint8_t* line = pixels + std::ptrdiff_t(top + row) * stride;
    for (int col = std::max(0, -left); col < cursor->width && left + col < area_.width; ++col) {
      const uint32_t argb = image[row * cursor->width + col];
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint8_t* d = line + std::ptrdiff_t(left + col) * 4;
      const uint32_t b = argb & 0xff, g = (argb >> 8) & 0xff, r = (argb >> 16) & 0xff;
      // Premultiplied colour is added as it is, and the background is scaled by 255 − alpha. With
      // alpha 128, colour 128 and background 200: 128 + 200·127/255 = 227.
      const uint32_t keep = 255 - alpha;
      // In BGR0 the first byte is blue, in RGB0 red.
      d[0] = uint8_t((bgr ? b : r) + d[0] * keep / 255);
      d[1] = uint8_t(g + d[1] * keep / 255);
      d[2] = uint8_t((bgr ? r : b) + d[2] * keep / 255);
    }
  }
}

AVFrame* X11ScreenSource::capture() {
  if (ended_) return nullptr;
  // Reset the damage before reading: whatever is drawn while we read is reported again.
  if (damage_ != XCB_NONE)
    subtracted_at_ = xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE).sequence;
  // The cursor is read before the pixels so that both describe the same moment.
  take_cursor();
  // The pointer position was just read, so the next look is one frame time away.
  next_pointer_look_ = Clock::now() + frame_time_;
  // Cleared before the read, so that events arriving during the read mark the next picture as due.
  changed_ = false;
  const uint8_t* pixels = grab();
  if (!pixels) {
    error_ = xcb_connection_has_error(connection_) ? "the X server closed the connection"
                                                   : "cannot read the X screen";
    ended_ = true;
    return nullptr;
  }
  const int stride = area_.width * 4;
  // Draws into the grab buffer itself, which the next grab() overwrites.
  if (cursor_) draw_cursor(const_cast<uint8_t*>(pixels), stride);
  const RawPicture raw{pixels, stride, area_.width, area_.height, format_};
  // A conversion failure leaves its text in error_ and ends the source.
  if (!converter_.convert(raw, picture_.get(), error_)) {
    ended_ = true;
    return nullptr;
  }
  return picture_.get();
}

}  // namespace

// The only entry point outside this file's anonymous namespace.
std::unique_ptr<VideoSource> open_x11_screen(const std::string& display, const std::string& monitor,
                                             const EncodeSettings& settings, std::string& error) {
  return X11ScreenSource::open(display, monitor, settings, error);
}

}  // namespace lumavex::mirror
