// The window presenter (SDL2): the framebuffer through the palette into a
// streaming texture, scaled up by a whole factor with nearest-neighbour, and
// the window's key events turned into keyboard keys. Without SDL2 in the
// build there is no window and makeWindowPresenter returns nullptr.
#include "display/presenters.h"
#include "display/terminal.h"

#ifdef OFDM_HAVE_SDL2

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace ofdm {
namespace {

constexpr const char* kWindowTitle = "OFDM analyser";
// The terminal's line while the window shows a graphic screen.
constexpr const char* kWindowNotice =
    "The graphic screen is in the window \"OFDM analyser\": ENTER here or there goes on";
// The whole factor of the window: as large as fits the usable desktop with
// this much room left for the window's frame (pixels).
constexpr int kFrameAllowance = 64;
constexpr int kMaxScale = 8;
constexpr Uint32 kFrameIntervalMs = 16;  // about 60 frames a second
// Longest single wait of poll(): the keyboard may have other sources (the
// terminal) to look at, so even a wait without limit returns now and then.
constexpr int kLongestWaitMs = 10;

Uint32 argb(const Rgb& c) { return 0xFF000000u | (Uint32{c.r} << 16) | (Uint32{c.g} << 8) | Uint32{c.b}; }

// A key event of the window as a keyboard key, or -1 for none. Printable
// characters come as text input events instead.
int keyOf(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return kKeyEnter;
    case SDLK_BACKSPACE:
      return kKeyBackspace;
    case SDLK_ESCAPE:
      return kKeyEscape;
    case SDLK_TAB:
      return '\t';
    case SDLK_UP:
      return kKeyUp;
    case SDLK_DOWN:
      return kKeyDown;
    case SDLK_RIGHT:
      return kKeyRight;
    case SDLK_LEFT:
      return kKeyLeft;
    case SDLK_HOME:
      return kKeyHome;
    case SDLK_END:
      return kKeyEnd;
    case SDLK_INSERT:
      return kKeyInsert;
    case SDLK_DELETE:
      return kKeyDelete;
    case SDLK_PAGEUP:
      return kKeyPageUp;
    case SDLK_PAGEDOWN:
      return kKeyPageDown;
    default:
      break;
  }
  if (sym >= SDLK_F1 && sym <= SDLK_F12) return kKeyF1 + static_cast<int>(sym - SDLK_F1);
  return -1;
}

// Text input arrives as UTF-8; the keyboard takes Latin-1 characters, so
// code points above 255 are dropped.
void appendText(const char* text, std::deque<int>& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    unsigned cp = *p;
    int extra = 0;
    if (cp >= 0xF0) {
      cp &= 0x07;
      extra = 3;
    } else if (cp >= 0xE0) {
      cp &= 0x0F;
      extra = 2;
    } else if (cp >= 0xC0) {
      cp &= 0x1F;
      extra = 1;
    }
    ++p;
    for (; extra > 0 && (*p & 0xC0) == 0x80; --extra, ++p) cp = (cp << 6) | (*p & 0x3Fu);
    if (extra == 0 && cp < 256) out.push_back(static_cast<int>(cp));
  }
}

// The video drivers that put a window on a display the operator sees. SDL
// falls back to others (offscreen, dummy, KMSDRM) when these fail, as with
// a DISPLAY that names no X server; their windows are never seen.
bool isRealDisplayDriver(const char* name) {
  return name != nullptr && (std::strcmp(name, "x11") == 0 || std::strcmp(name, "wayland") == 0);
}

bool envSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

class WindowPresenter : public Presenter, public KeySource {
 public:
  WindowPresenter(Keyboard& keyboard, SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture,
                  std::unique_ptr<Presenter> fallback, Terminal* terminal)
      : keyboard_(keyboard),
        window_(window),
        renderer_(renderer),
        texture_(texture),
        fallback_(std::move(fallback)),
        terminal_(terminal) {}

  ~WindowPresenter() override {
    keyboard_.removeSource(this);
    closeWindow();
    if (noticeShown_) terminal_->endGraphic();
  }
  WindowPresenter(const WindowPresenter&) = delete;
  WindowPresenter& operator=(const WindowPresenter&) = delete;

  // The window was made by makeWindowPresenter; it stays hidden until the
  // first frame.
  int open() override { return usingFallback() ? fallback_->open() : 0; }

  void show(const Framebuffer& fb, const std::array<Rgb, 16>& palette, const std::vector<TextLabel>& labels,
            bool force) override {
    if (usingFallback()) {
      fallback_->show(fb, palette, labels, force);
      return;
    }
    std::deque<int> keys;
    pump(keys);
    for (int key : keys) keyboard_.push(key);
    // Closed by the operator: stays hidden until this display is over.
    if (closedByOperator_) return;
    if (!force && !hidden_ && SDL_GetTicks() - lastFrame_ < kFrameIntervalMs) {
      // Drawn later, by poll() while the console waits, if no frame follows.
      pendingFb_ = &fb;
      pendingPalette_ = &palette;
      return;
    }
    if (hidden_) {
      SDL_ShowWindow(window_);
      if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) == 0 && fallback_) {
        // A window that cannot be shown is no window: the rest of the run
        // shows its graphics through the fallback.
        closeWindow();
        fallback_->show(fb, palette, labels, true);
        return;
      }
      SDL_RaiseWindow(window_);
      hidden_ = false;
      showNotice();
    }
    frame(fb, palette);
  }

  void hide() override {
    if (usingFallback()) {
      fallback_->hide();
      return;
    }
    if (!hidden_) SDL_HideWindow(window_);
    hidden_ = true;
    closedByOperator_ = false;
    pendingFb_ = nullptr;
    if (noticeShown_) {
      terminal_->endGraphic();
      noticeShown_ = false;
    }
  }

  // Keys typed into the window while the console waits for a line.
  void poll(std::deque<int>& out, int timeoutMs) override {
    if (usingFallback()) return;
    const std::size_t before = out.size();
    pump(out);
    if (pendingFb_ != nullptr && !hidden_ && SDL_GetTicks() - lastFrame_ >= kFrameIntervalMs) {
      frame(*pendingFb_, *pendingPalette_);
    }
    if (out.size() != before || timeoutMs == 0) return;
    const int wait = timeoutMs < 0 ? kLongestWaitMs : std::min(timeoutMs, kLongestWaitMs);
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, wait) != 0) {
      bool close = false;
      handle(event, out, close);
      pump(out, close);
    }
  }

  // A hidden window can deliver no key the operator means: while the text
  // console is in charge, a wait must see standard input alone, and end
  // with the read error once that is closed.
  bool closed() const override { return hidden_ || usingFallback(); }

 private:
  bool usingFallback() const { return window_ == nullptr; }

  // The terminal does not stand blank while the window has the picture.
  void showNotice() {
    if (terminal_ == nullptr || noticeShown_) return;
    terminal_->beginGraphic({});
    terminal_->drawGraphic(composeNoticeFrame(kWindowNotice, terminal_->size().columns));
    noticeShown_ = true;
  }

  void closeWindow() {
    if (window_ == nullptr) return;
    SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    hidden_ = true;
    pendingFb_ = nullptr;
  }

  void pump(std::deque<int>& out, bool close = false) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handle(event, out, close);
    if (close && !hidden_ && !closedByOperator_) {
      // Closing the window ends the display as ENTER would; the window is
      // kept for the next display.
      out.push_back(kKeyEnter);
      SDL_HideWindow(window_);
      hidden_ = true;
      closedByOperator_ = true;
    }
  }

  void handle(const SDL_Event& event, std::deque<int>& out, bool& close) {
    switch (event.type) {
      case SDL_TEXTINPUT:
        appendText(event.text.text, out);
        break;
      case SDL_KEYDOWN: {
        const int key = keyOf(event.key.keysym.sym);
        if (key >= 0) out.push_back(key);
        break;
      }
      case SDL_QUIT:
        close = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) close = true;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED && !hidden_) render();
        break;
      default:
        break;
    }
  }

  void frame(const Framebuffer& fb, const std::array<Rgb, 16>& palette) {
    upload(fb, palette);
    render();
    lastFrame_ = SDL_GetTicks();
    pendingFb_ = nullptr;
  }

  void upload(const Framebuffer& fb, const std::array<Rgb, 16>& palette) {
    std::array<Uint32, 16> colours{};
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = argb(palette[i]);
    void* pixels = nullptr;
    int pitch = 0;  // bytes per texture row
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
    const std::uint8_t* index = fb.data();
    for (int y = 0; y < Framebuffer::kHeight; ++y) {
      auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(pixels) + static_cast<std::ptrdiff_t>(y) * pitch);
      for (int x = 0; x < Framebuffer::kWidth; ++x) row[x] = colours[*index++ & 0x0F];
    }
    SDL_UnlockTexture(texture_);
  }

  // The texture keeps the last frame, so an exposed window is redrawn
  // without the framebuffer.
  void render() {
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }

  Keyboard& keyboard_;
  SDL_Window* window_;  // null once the fallback took over
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  std::unique_ptr<Presenter> fallback_;  // may be null
  Terminal* terminal_;                   // may be null
  bool noticeShown_ = false;
  bool hidden_ = true;
  bool closedByOperator_ = false;
  Uint32 lastFrame_ = 0;  // SDL ticks, ms
  // A frame skipped by the throttle: the surface's own framebuffer and
  // palette, which outlive the display (cleared by hide()).
  const Framebuffer* pendingFb_ = nullptr;
  const std::array<Rgb, 16>* pendingPalette_ = nullptr;
};

}  // namespace

std::unique_ptr<Presenter> makeWindowPresenter(Keyboard& keyboard, std::unique_ptr<Presenter> fallback,
                                               Terminal* terminal) {
  // Without a display SDL is not touched at all (it could pick another
  // video driver, or take long to fail).
  const bool x11 = envSet("DISPLAY");
  const bool wayland = envSet("WAYLAND_DISPLAY");
  if (!x11 && !wayland) return nullptr;

  // The terminal restores itself on SIGINT and SIGTERM; SDL must not take
  // these signals over and turn them into window events.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // nearest-neighbour
#ifdef SDL_HINT_VIDEODRIVER
  // Only the drivers of the displays that are named; the others would only
  // be rejected below (and probing Wayland without one writes to stderr).
  const std::string drivers = std::string(x11 ? "x11" : "") + (x11 && wayland ? "," : "") + (wayland ? "wayland" : "");
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
#endif
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  if (!isRealDisplayDriver(SDL_GetCurrentVideoDriver())) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }

  int scale = 1;
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
    scale = std::clamp(std::min((usable.w - kFrameAllowance) / Framebuffer::kWidth,
                                (usable.h - kFrameAllowance) / Framebuffer::kHeight),
                       1, kMaxScale);
  }
  SDL_Window* window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        Framebuffer::kWidth * scale, Framebuffer::kHeight * scale, SDL_WINDOW_HIDDEN);
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  if (window != nullptr) {
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (renderer != nullptr) {
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, Framebuffer::kWidth,
                                Framebuffer::kHeight);
  }
  if (texture == nullptr) {
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_StartTextInput();
  auto presenter =
      std::make_unique<WindowPresenter>(keyboard, window, renderer, texture, std::move(fallback), terminal);
  keyboard.addSource(presenter.get());
  return presenter;
}

}  // namespace ofdm

#else  // no SDL2 in this build

namespace ofdm {

std::unique_ptr<Presenter> makeWindowPresenter(Keyboard&, std::unique_ptr<Presenter>, Terminal*) { return nullptr; }

}  // namespace ofdm

#endif
