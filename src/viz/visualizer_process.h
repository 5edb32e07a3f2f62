#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "viz/message_channel.h"
#include "viz/plain_value.h"
#include "viz/proc_snapshot.h"
#include "viz/tracks_agg.h"
#include "viz/visualizer_state.h"

namespace ondula {

// How the renderer child is started: an executable and its arguments. The channels' descriptors
// are appended as "--viz-fds=C,c,D,d".
struct RendererCommand {
  std::string executable;
  std::vector<std::string> args;
};

// This program's own executable with "--renderer".
RendererCommand renderer_command_of_this_program();

// Starts, feeds and stops the renderer child process. The child is a fresh process (fork and
// exec of `command`), named OndulaVizProc, fed through two channels of 8 messages: commands
// (the quit command) and state messages (latest wins).
//
// Thread rules: every operation runs on the caller's thread (the UI thread) and may block it
// only for the waits stated; the manager itself is not shared between threads.
class VisualizerProcManager {
 public:
  explicit VisualizerProcManager(RendererCommand command = renderer_command_of_this_program());
  // Stops the child, as the program's exit waits for it.
  ~VisualizerProcManager();
  VisualizerProcManager(const VisualizerProcManager&) = delete;
  VisualizerProcManager& operator=(const VisualizerProcManager&) = delete;

  // Starts a child unless one is running, then waits 0.15 s. Throws std::runtime_error when the
  // child cannot be created or its executable cannot be run.
  void start();
  // Asks the child to quit, waits up to `timeout` seconds, then terminates it (0.5 s more, then
  // kills it); forgets child and channels and waits 0.1 s. Nothing when there is no child.
  void stop(double timeout = 2.0);
  void restart();

  // Replaces whatever is pending on the data channel by `message`. Never blocks, never fails
  // visibly: a message the channel cannot take is lost.
  void push_state(const PlainValue& message);
  void push_state(const VisualizerState& snapshot);
  void push_state(const ProcSnapshot& snapshot);
  void push_tracks_agg(const TracksAgg& agg);

  // A child has been started and not yet stopped (it may have ended by itself).
  bool has_process() const { return pid_ > 0; }
  // The child exists and runs.
  bool is_alive();
  pid_t pid() const { return pid_; }
  // The wait status of the last child that ended, once it has been seen to end.
  std::optional<int> exit_status() const { return exit_status_; }
  int pending_data() const { return data_q_ ? data_q_->pending() : 0; }
  MessageChannel* data_queue() { return data_q_ ? &*data_q_ : nullptr; }

 private:
  // Waits up to `seconds` for the child to end; true when it has.
  bool wait_for_exit(double seconds);

  RendererCommand command_;
  pid_t pid_ = 0;
  bool reaped_ = false;
  std::optional<int> exit_status_;
  std::optional<MessageChannel> cmd_q_;
  std::optional<MessageChannel> data_q_;
};

}  // namespace ondula
