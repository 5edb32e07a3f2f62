#include "renderer/run_visualizer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/console.h"
#include "renderer/renderer_fonts.h"
#include "renderer/scene_painter.h"
#include "viz/scene.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace ondula {
namespace {

// SDL and SDL_ttf for the lifetime of the loop; the window closes when this ends.
struct SdlSession {
  SDL_Window* window = nullptr;
  TTF_Font* font = nullptr;
  bool ttf = false;

  ~SdlSession() {
    if (font) TTF_CloseFont(font);
    if (ttf) TTF_Quit();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

// Handles every pending event; false once the loop should end after this frame.
bool handle_events() {
  bool keep_going = true;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) keep_going = false;
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE) keep_going = false;
    if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) keep_going = false;
    // A resize needs nothing here: each frame asks for the window's surface, which SDL
    // re-creates at the new size, and is laid out for that size.
  }
  return keep_going;
}

bool quit_requested(MessageChannel* cmd_q) {
  if (!cmd_q) return false;
  const std::optional<std::vector<std::uint8_t>> bytes = cmd_q->try_take();
  if (!bytes) return false;
  const std::optional<PlainValue> command = decode_plain(*bytes);
  return command && is_quit_command(*command);
}

void merge_pending(MessageChannel* data_q, RendererState& state) {
  if (!data_q) return;
  while (std::optional<std::vector<std::uint8_t>> bytes = data_q->try_take()) {
    if (std::optional<PlainValue> message = decode_plain(*bytes))
      merge_state_message(state, *message);  // anything but a record is ignored
  }
}

std::optional<std::array<int, 4>> parse_fds(std::string_view arg) {
  std::array<int, 4> fds{};
  std::size_t i = 0;
  while (i < fds.size() && !arg.empty()) {
    const std::size_t comma = arg.find(',');
    const std::string_view part = arg.substr(0, comma);
    int v = 0;
    if (part.empty() || part.size() > 6) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (fcntl(v, F_GETFD) < 0) return std::nullopt;
    fds[i++] = v;
    arg = comma == std::string_view::npos ? std::string_view() : arg.substr(comma + 1);
  }
  if (i != fds.size() || !arg.empty()) return std::nullopt;
  return fds;
}

}  // namespace

void set_renderer_environment() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEO_ALLOW_SCREENSAVER", "1", 0);
  setenv("SDL_HINT_VIDEO_HIGHDPI_DISABLED", "0", 0);
}

int run_visualizer(MessageChannel* cmd_q, MessageChannel* data_q, const RendererHooks& hooks) {
  // The window goes when the program that opened it is gone without closing it (killed,
  // crashed): we are then handed to another parent. Read first, before SDL's slow start, so a
  // parent that dies meanwhile is still noticed.
  const pid_t parent = getppid();
  set_renderer_environment();
  const std::shared_ptr<Clock> clock = system_clock();
  SdlSession sdl;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    console_line(std::string("[WARN] Visualizer: SDL cannot start: ") + SDL_GetError());
    return 1;
  }
  sdl.ttf = TTF_Init() == 0;  // without it there is no text, nothing more
  sdl.window = SDL_CreateWindow(kRendererTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                kRendererWidth, kRendererHeight, SDL_WINDOW_RESIZABLE);
  if (!sdl.window) {
    console_line(std::string("[WARN] Visualizer: cannot open the window: ") + SDL_GetError());
    return 1;
  }
  sdl.font = open_renderer_font(kRendererFontSize).font;
  RendererState state = make_renderer_state(clock->monotonic());

  {
    ScenePainter painter(sdl.font);
    const auto frame_period = std::chrono::microseconds(1000000 / kRendererMaxFps);
    auto next_frame = std::chrono::steady_clock::now();
    long frames = 0;
    bool running = true;
    while (running) {
      running = handle_events();
      if (quit_requested(cmd_q) || getppid() != parent) running = false;
      merge_pending(data_q, state);
      SDL_Surface* surface = SDL_GetWindowSurface(sdl.window);
      if (!surface) {
        console_line(std::string("[WARN] Visualizer: no window surface: ") + SDL_GetError());
        break;
      }
      painter.paint(build_scene(state, surface->w, surface->h, clock->monotonic()), surface);
      SDL_UpdateWindowSurface(sdl.window);
      ++frames;
      if (hooks.on_frame) hooks.on_frame(frames, sdl.window);
      next_frame += frame_period;
      const auto now = std::chrono::steady_clock::now();
      if (next_frame > now)
        std::this_thread::sleep_until(next_frame);
      else
        next_frame = now;  // late: do not try to catch up
    }
    if (hooks.on_exit) hooks.on_exit(state, frames);
  }
  return 0;
}

int renderer_main(int argc, char** argv, const RendererHooks& hooks) {
#if defined(__linux__)
  prctl(PR_SET_NAME, "OndulaVizProc", 0, 0, 0);
#endif
  std::optional<MessageChannel> cmd_q, data_q;
  constexpr std::string_view kFds = "--viz-fds=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kFds.size()) != kFds) continue;
    const std::optional<std::array<int, 4>> fds = parse_fds(arg.substr(kFds.size()));
    if (!fds) {
      console_line("[WARN] Visualizer: unusable " + std::string(arg));
      return 2;
    }
    cmd_q = MessageChannel::adopt_consumer((*fds)[0], (*fds)[1]);
    data_q = MessageChannel::adopt_consumer((*fds)[2], (*fds)[3]);
  }
  return run_visualizer(cmd_q ? &*cmd_q : nullptr, data_q ? &*data_q : nullptr, hooks);
}

}  // namespace ondula
