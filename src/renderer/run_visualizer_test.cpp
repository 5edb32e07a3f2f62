// The renderer's loop in this process, on SDL's dummy video driver.
#include "renderer/run_visualizer.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/console.h"

namespace ondula {
namespace {

struct Outcome {
  long frames = 0;
  RendererState state;
};

Outcome run(MessageChannel* cmd, MessageChannel* data,
            std::function<void(long, SDL_Window*)> on_frame) {
  Outcome r;
  RendererHooks hooks;
  hooks.on_frame = std::move(on_frame);
  hooks.on_exit = [&](const RendererState& s, long frames) {
    r.state = s;
    r.frames = frames;
  };
  EXPECT_EQ(run_visualizer(cmd, data, hooks), 0);
  return r;
}

void push_key(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

TEST(RunVisualizer, WindowAndEscape) {
  std::string title;
  int w = 0, h = 0;
  Uint32 flags = 0;
  const Outcome r = run(nullptr, nullptr, [&](long frame, SDL_Window* win) {
    if (frame == 1) {
      title = SDL_GetWindowTitle(win);
      SDL_GetWindowSize(win, &w, &h);
      flags = SDL_GetWindowFlags(win);
      push_key(SDLK_SPACE);  // other keys do nothing
    }
    if (frame == 3) push_key(SDLK_ESCAPE);
  });
  EXPECT_EQ(title, "Waveform Visualizer – Kavella (macOS)");
  EXPECT_EQ(w, 860);
  EXPECT_EQ(h, 360);
  EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_EQ(r.frames, 4);  // the frame that sees Escape is still finished
}

TEST(RunVisualizer, CloseRequestEndsTheLoop) {
  const Outcome r = run(nullptr, nullptr, [](long frame, SDL_Window*) {
    if (frame == 2) {
      SDL_Event e{};
      e.type = SDL_QUIT;
      SDL_PushEvent(&e);
    }
  });
  EXPECT_EQ(r.frames, 3);
}

TEST(RunVisualizer, ResizedWindowsAreDrawnAtTheirNewSize) {
  int w = 0, h = 0;
  const Outcome r = run(nullptr, nullptr, [&](long frame, SDL_Window* win) {
    if (frame == 1) SDL_SetWindowSize(win, 400, 200);
    if (frame == 3) {
      SDL_Surface* s = SDL_GetWindowSurface(win);
      w = s->w;
      h = s->h;
      push_key(SDLK_ESCAPE);
    }
  });
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 200);
}

TEST(RunVisualizer, MergesDataAndObeysTheQuitCommand) {
  MessageChannel cmd = MessageChannel::create();
  MessageChannel data = MessageChannel::create();
  ASSERT_TRUE(data.try_put(encode_plain(PlainRecord{{"speed", 3.5}, {"group_size", 4}})));
  ASSERT_TRUE(data.try_put(encode_plain(PlainList{"not", "a", "record"})));
  ASSERT_TRUE(data.try_put(std::vector<std::uint8_t>{0xde, 0xad}));
  ASSERT_TRUE(data.try_put(encode_plain(PlainRecord{{"amp", 10.0}})));
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome r = run(&cmd, &data, [&](long frame, SDL_Window*) {
    if (frame == 2) cmd.try_put(encode_plain(PlainList{"stop"}));  // not the quit command
    if (frame == 10) cmd.try_put(encode_plain(quit_command()));
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.frames, 11);
  EXPECT_EQ(r.state.speed, 3.5);
  EXPECT_EQ(r.state.group_size, 4);
  EXPECT_EQ(r.state.amp, 10.0);
  EXPECT_EQ(data.pending(), 0);
  // At most 60 frames per second: ten frame periods at least.
  EXPECT_GE(seconds, 10.0 / 60.0 - 0.01);
}

TEST(RendererMain, RejectsUnusableDescriptors) {
  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view l) { lines.emplace_back(l); });
  char prog[] = "ondula", sw[] = "--renderer", fds[] = "--viz-fds=3,x,5,6";
  char* argv[] = {prog, sw, fds, nullptr};
  EXPECT_EQ(renderer_main(3, argv), 2);
  EXPECT_EQ(lines, std::vector<std::string>{"[WARN] Visualizer: unusable --viz-fds=3,x,5,6"});
}

}  // namespace
}  // namespace ondula
