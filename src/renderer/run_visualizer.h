#pragma once

#include <functional>

#include "viz/message_channel.h"
#include "viz/renderer_state.h"

struct SDL_Window;

namespace ondula {

inline constexpr const char* kRendererTitle = "Waveform Visualizer – Kavella (macOS)";
inline constexpr int kRendererWidth = 860;
inline constexpr int kRendererHeight = 360;
inline constexpr int kRendererMaxFps = 60;
inline constexpr int kRendererFontSize = 14;

// Test and tooling hooks; the program passes none.
struct RendererHooks {
  // Called after each frame has been presented, with its number from 1.
  std::function<void(long frame, SDL_Window* window)> on_frame;
  // Called once after the loop with the final state and the number of frames drawn.
  std::function<void(const RendererState& state, long frames)> on_exit;
};

// Sets SDL_AUDIODRIVER=dummy, SDL_VIDEO_ALLOW_SCREENSAVER=1 and
// SDL_HINT_VIDEO_HIGHDPI_DISABLED=0 where they are not set yet.
void set_renderer_environment();

// The renderer's main loop: opens the window, then each frame handles the window's events, takes
// at most one command and every pending state message, draws and paces itself to 60 frames per
// second at most. Returns 0 when the window is closed, Escape is pressed or the quit command
// arrives; 1 when SDL cannot open the window. Either channel may be null.
int run_visualizer(MessageChannel* cmd_q, MessageChannel* data_q, const RendererHooks& hooks = {});

// The child process's entry: `argv` holds "--renderer" and "--viz-fds=C,c,D,d", the consumer
// descriptors of the command and data channels.
int renderer_main(int argc, char** argv, const RendererHooks& hooks = {});

}  // namespace ondula
