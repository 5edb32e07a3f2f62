#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_shared.h"
#include "base/clock.h"
#include "base/pi_mutex.h"
#include "core/beat_clock.h"
#include "core/change_hub.h"
#include "core/crossfade.h"
#include "core/effect_commands.h"
#include "core/level_tap.h"
#include "core/out_target.h"
#include "core/param_table.h"
#include "core/show_state.h"
#include "core/tap_tempo.h"
#include "core/visualizer.h"
#include "model/attributes.h"
#include "model/engine.h"
#include "model/param_set.h"
#include "model/tracks.h"
#include "model/waves.h"
#include "osc/ipv4_allowlist.h"
#include "osc/send_form.h"

namespace ondula {

class FeedbackSender;
class OSCSender;
class OSCInServer;
class OutputPacer;
class TickPlan;

// What the output thread has done so far: published ticks, messages sent, deadlines skipped after
// a tick overran its slot, and the time between the starts of the last two published ticks.
struct OutputCounters {
  std::uint64_t ticks = 0;
  std::uint64_t messages = 0;
  std::uint64_t skipped = 0;
  double last_period_s = 0.0;
};

// What remote control is doing: listening on `port`, or off for `off_reason` ("not started",
// "disabled", "stopped", or why it could not start).
struct RemoteStatus {
  bool listening = false;
  std::int64_t port = 0;
  std::string off_reason = "not started";
};

// How many groups' parameter sets and targets' overrides writes from outside may create
// (ONDULA_MAX_GROUPS, ONDULA_MAX_OVERRIDES): each distinct remote address would otherwise keep
// one for ever. What exists is never refused.
struct StoreLimits {
  std::size_t max_groups = 1000;
  std::size_t max_overrides = 100000;
  // The looks remote saves may fill the effects folder with, and the size of each one's file
  // (the most the effect reader reads back).
  std::size_t max_effects = 1000;
  std::uint64_t max_effect_bytes = std::uint64_t{16} << 20;
};

// Arguments of Backend::add_attribute_target that are passed by name.
struct TargetArgs {
  Value path;                     // for "osc"; none becomes the empty text
  std::string uid;                // empty: NAME#n (osc) or NAME#DMXc (dmx)
  Value ch;                       // for "dmx"; must convert to an integer
  std::optional<ValueForm> form;  // for "osc": how its level goes on the wire
  std::optional<DmxSlot> dmx;     // for "osc": its universe and slot
};

// What the evaluation of every target at one reading `t` of the time base shares.
struct EvalInstant {
  double t = 0.0;             // the time base's reading
  double warped = 0.0;        // t run through the master speed: the time of free-running groups
  double master_speed = 1.0;  // the slope of `warped` around t
  double master_size = 1.0;
  // The beat at t, the time of groups in beat mode, and its slope in beats per minute: read from
  // the beat clock when the first such group needs them (Backend::need_beat_locked).
  std::optional<double> beat;
  double bpm = 120.0;
};

// The one model and controller of the program: attribute groups and their targets, parameter
// sets and per-target overrides, the global generator values, the pausable time base, the
// evaluation of targets and the visualizer's tracks, the masters and the beat clock.
//
// Thread rules: every public operation may be called from any thread (UI, OSC input handlers,
// the engine's frame hand-over). Each takes `mutex_` for its whole duration and returns copies,
// never references into the store. The attached visualizer is called only after `mutex_` has
// been released, so it may call back into Backend from any of its threads. The engine's frame
// hand-over (`on_value_update`) takes no lock at all, so stopping the engine never waits on a
// thread that waits for `mutex_`.
class Backend {
 public:
  explicit Backend(std::shared_ptr<Clock> clock = system_clock());
  ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // --- Attribute store -------------------------------------------------------------------------
  void set_attributes(const AttributeInput& mapping);
  AttributeMap get_attributes() const;
  // Appends one target. Type "dmx" with a channel that is not a whole number throws NotANumber
  // after the group has been created.
  void add_attribute_target(std::string_view group, std::string_view type,
                            const TargetArgs& args = {});
  // Appends OSC targets (each named NAME#n in order) in one step: one count of the group, one
  // change of the rig and one rebuild of the lanes for the whole batch, so a Count of thousands
  // costs what one add costs.
  void add_attribute_targets(std::string_view group, std::span<const TargetArgs> targets);
  void clear_attribute(std::string_view group);
  // Puts `targets` (OSC targets; their uids are given here) in place of the group's targets in
  // one step, creating the group at the end of the map when it is new. Its parameters stay; the
  // overrides of targets past the new count go.
  void replace_group_targets(std::string_view group, std::vector<AttributeTarget> targets);
  void remove_attribute_target(std::string_view group, std::int64_t index);
  void set_active_attribute(std::optional<std::string_view> group);
  std::optional<std::string> active_attribute() const;
  ParamSet get_attr_params(std::string_view reference);
  // "beats" must read as a number 0 or above (0: the group runs free on its speed); anything else
  // throws std::invalid_argument and changes nothing.
  void set_param_for_attr(std::string_view reference, std::string_view key, const Value& value);
  // The same for writes from outside (remote control): a write that would create a group's set
  // beyond max_groups, or an override beyond max_overrides, changes nothing and returns false.
  // Groups of the attribute map, their OSC targets and what already has a set or an override
  // are always written.
  bool set_param_for_attr_within_limits(std::string_view reference, std::string_view key,
                                        const Value& value);
  void set_store_limits(StoreLimits limits);
  StoreLimits store_limits() const;
  // The group's per-target overrides by target ordinal (from 1); empty when it has none.
  std::map<std::int64_t, ParamSet> get_target_overrides(std::string_view group) const;
  // Lays `params` over the group's set and, when `overrides` is given, makes them the group's
  // per-target overrides, in one step: no publishing tick sees half a look. Values are coerced
  // as set_param_for_attr coerces them; empty override sets are dropped.
  void set_group_params(std::string_view group, const ParamSet& params,
                        const std::optional<std::map<std::int64_t, ParamSet>>& overrides);

  void ensure_attr_params(std::string_view group);
  ParamSet merge_params_for_index(std::string_view group, std::int64_t ordinal);
  void rebuild_attr_lanes_all();
  void apply_engine_targets(int lanes);

  // --- Time base, evaluation and tracks --------------------------------------------------------
  void set_visualizer_paused(bool paused);
  void reset_visualizer_timebase();
  double viz_now() const;

  static WaveFn wave_fn_from_params(const ParamSet& params);
  WaveFn engine_wave_fn() const;
  // One value 0..1 per OSC target of the group, in order. Throws NotANumber when a numeric
  // parameter of the group is text that is not a number.
  std::vector<double> eval_group_values01_by_index(std::string_view group, double t);
  // As above at `t`, or at the raw monotonic clock reading when no time is given.
  std::vector<double> eval_attr_values01(std::string_view group,
                                         std::optional<Value> t = std::nullopt);
  TrackSet get_visualizer_tracks();
  void notify_visualizer_tracks_changed();
  static Rgb color_for_attr(std::string_view group);

  // The attached in-process visualizer, or nullptr.
  void set_visualizer(std::shared_ptr<Visualizer> visualizer);
  std::shared_ptr<Visualizer> visualizer() const;

  // --- Masters and musical time ----------------------------------------------------------------
  // Each of these is read by its route (read, real, flag below: "/ondula/master/speed",
  // "/ondula/bpm", "/ondula/link" ...); their setters keep logic of their own.
  //
  // Every group's output goes through the masters, on top of its own set. Master speed (0..4,
  // default 1) scales the speed of every group that runs free, and their cycle positions go on
  // from where they are; master size (0..1, default 1) scales every group's swing around its
  // offset. A value outside the range is clamped; one that is no number (text, NaN) throws
  // std::invalid_argument and changes nothing.
  static constexpr double kMaxMasterSpeed = 4.0;
  void set_master_speed(const Value& factor);
  void set_master_size(const Value& factor);

  // The intensity master (0..1, default 1) scales the levels of every intensity group
  // (intensity.h) and nothing else; the master blackout puts those groups at 0 while everything
  // else keeps moving. Neither is the gate's "/ondula/blackout" level. A master outside its range
  // is clamped; one that is no number throws std::invalid_argument and changes nothing.
  void set_master_intensity(const Value& factor);
  void set_master_blackout(const Value& on);
  // Whether the group of this name is intensity now.
  bool is_intensity(std::string_view group);

  // --- Fades -----------------------------------------------------------------------------------
  // The fade of a recall that names none (0: a recall jumps), 0..kMaxFadeS seconds; anything
  // else throws std::invalid_argument (or is clamped, for a number out of range).
  static constexpr double kMaxFadeS = 3600.0;
  void set_fade_time(const Value& seconds);
  // Called by a recall before it changes anything: over `seconds` from now each target goes from
  // what it plays to what the store then holds (crossfade.h). During a fade it starts from the
  // levels of the last tick; 0 or less ends any fade, so the recall jumps.
  void begin_fade(double seconds);
  // Whether a fade is under way at the clock's now.
  bool fading() const;

  // A group whose "beats" is above 0 takes its cycle position from the beat: beat / beats +
  // phase. The tempo is BeatClock::kMinBpm..kMaxBpm; any other value (text, NaN, out of range)
  // throws std::invalid_argument and changes nothing. The beat goes on without a jump, and with
  // Link on the tempo goes to the session. The beat clock is safe from any thread on its own:
  // these operations do not take mutex_ to reach it.
  void set_bpm(const Value& bpm);
  // One tap at the clock's now. From the second tap of a series on: the series' tempo (kept in
  // range) and the tap on a whole beat; returns that tempo.
  std::optional<double> tap_tempo();
  // Joins or leaves the Link session of the local network, in a "[Link]" line. With no network
  // interface up, a WARN line says that the beat runs alone until one comes up (Link looks again
  // every few seconds).
  void set_link_enabled(bool on);
  std::size_t link_peers() const;
  // The beat at the clock's now; it runs on while the time base is paused (the beat light's).
  double beat_now() const;
  // The window's listener for Link's events, called on Link's thread after the "[Link] Peers"
  // line; {} drops it, waiting for a call in progress.
  void set_link_listener(LinkListener listener);

  // --- Global generator controls --------------------------------------------------------------
  // The generator's values are read and written by their route (read, real, flag, text, write
  // below), as their row of the table says (param_table.h). The setters that the remote routes'
  // lines name are each one write of that route. Values that must be numbers throw NotANumber
  // when they are not.
  void set_wave(const Value& name);
  void set_speed(const Value& speed);
  void set_amp(const Value& amp);
  void set_offset(const Value& offset);
  void set_async(const Value& on);
  void set_group_mode(const std::string& mode);
  void set_group_size(const Value& size);
  void set_env_rise(const Value& v);
  void set_env_high(const Value& v);
  void set_env_fall(const Value& v);
  void set_env_low(const Value& v);
  void set_blackout(const Value& level01);
  void set_gate_blackout(const Value& on);
  void set_noiser_enabled(const Value& on);
  void set_noiser_depth(const Value& depth);
  void set_noiser_rate(const Value& rate_hz);
  void set_phase_spread(const Value& spread);
  void set_phase_offset_deg(const Value& degrees);

  // Builds or updates the engine and runs it; resumes the time base.
  void start();
  // Halts the engine; pauses the time base.
  void stop();
  // One value 0..1 per lane from the engine's last frame; 0.0 each before the first frame.
  std::vector<double> get_programmer_values01() const;
  // The engine's callback, on the engine thread: keeps the frame and its mean level.
  void on_value_update(std::shared_ptr<const LFOFrame> frame, double mean);
  double current_value() const;
  std::vector<std::uint8_t> last_frame() const;
  // The engine once the first start has created it, else nullptr.
  std::shared_ptr<LFOEngine> engine() const;

  // --- Publishing tick and output settings -----------------------------------------------------
  // Rate-limited: sends one message per OSC target, the value at the time base's reading. The
  // datagrams leave in the sender's form (output_form()): by default in slices of 64, spread over
  // the first half of the tick period from now, each slice with its lines in one console write.
  void tick_and_publish();
  // The same tick as scheduled by the output thread: `now` is its deadline on this Backend's
  // clock, which the rate limit compares, so a thread woken a little late or early never trips
  // it. True when the tick got through the output switch and the rate limit.
  bool tick_and_publish_at(double now, const SendSpread& spread);
  static bool use_byte_payload(std::string_view path);
  // Universe blobs: every target with a universe and slot goes out in one 512-byte blob per
  // universe at /dmx/universe/{u}, after the per-target messages of the tick, instead of a
  // message of its own. Off by default. These settings are read by route ("/ondula/out/blob",
  // "/ondula/out/enabled", "/ondula/out/rate" ...: read, flag, real below).
  void set_universe_blobs(bool on);
  void set_osc_out_enabled(const Value& on);
  // One destination in place of all, in the output's own form (OutForm::follow).
  void set_osc_out_target(const Value& host, const Value& port);
  // The destinations every tick goes to, in order (out_target.h): at least one, at most
  // kMaxOutDestinations, each place once. The first is osc_out_ip():osc_out_port(). Replacing
  // them keeps the sender, socket and encoded datagrams of every place that stays. Throws
  // std::invalid_argument for an empty, too long or repeating list, changing nothing. The
  // targets are used as given: the routes and the command line check them first.
  void set_out_destinations(const std::vector<OutDestination>& destinations);
  std::vector<OutDestination> out_destinations() const;
  // Adds a destination, or gives one already there (same host text and port) its new form.
  // Throws std::length_error when kMaxOutDestinations are there already.
  void add_out_destination(const OutDestination& destination);
  // Removes the destination at host:port; false when there is none. Throws std::logic_error for
  // the last one: the output always has a destination.
  bool remove_out_destination(std::string_view host, int port);
  // --allow-broadcast: a broadcast, multicast or unspecified target may be used (out_target.h),
  // and the sender's socket may send there (SO_BROADCAST, multicast TTL 1: the local network
  // only). Off by default.
  void set_allow_broadcast(bool on);
  bool allow_broadcast() const;
  // Ticks per second, 1 to 200; anything else throws std::out_of_range (or NotANumber) and keeps
  // the rate.
  static constexpr double kMinOutRateHz = 1.0;
  static constexpr double kMaxOutRateHz = 200.0;
  void set_osc_out_rate(const Value& hz);
  void osc_send(std::string_view address, const std::vector<Value>& args = {});
  std::string osc_out_ip() const;
  int osc_out_port() const;

  // --- Output thread ---------------------------------------------------------------------------
  // The thread "OSCOut" (output_pacer.h) publishes at the output rate while it runs; the window's
  // Start and the headless run start it, their close stops it. Stop in the window only pauses the
  // time base: the frozen values keep going out. Call these without holding any Backend lock.
  void start_output();
  void stop_output();
  bool output_running() const;
  // Any thread, lock-free.
  OutputCounters output_counters() const;
  void set_output_form(const SendForm& form);
  SendForm output_form() const;

  // --- Remote control input --------------------------------------------------------------------
  // Starts the remote-control server on the first free port of osc_port() .. osc_port() + 19
  // (8000 .. 8019 when osc_port() is 0) and keeps that port in osc_port(). Does nothing when
  // input is disabled or a server runs. Throws std::runtime_error "[Backend] Aucun port OSC libre
  // de {want} à {last}" (nesting the last EADDRINUSE std::system_error) when all are taken; any
  // other failure (a port out of 0..65535, a bind refused) reaches the caller unchanged.
  void start_osc();
  // Stops the server, if any: handles what it has queued, then joins its threads.
  void stop_osc();
  // stop_osc(), then stop().
  void shutdown();
  std::int64_t osc_port() const;
  // Any thread, lock-free: the window's status strip reads it twice a second.
  RemoteStatus remote_status() const;
  // The handler of the routes /ondula/effect/... (the effect library lives above core); none
  // makes those routes say there is no library. See EffectCommandHandler for its thread rules.
  void set_effect_command_handler(EffectCommandHandler handler);
  std::shared_ptr<const EffectCommandHandler> effect_command_handler() const;
  // The OSC setup panel writes these two fields directly; they take effect at the next start.
  // Whether remote control is on is read as "/ondula/remote/enabled".
  void write_osc_enabled(bool on);
  void write_osc_port(std::int64_t port);
  // The local address the server binds ("0.0.0.0": every interface) and the senders it accepts
  // (everyone by default). Both take effect at the next start.
  void set_osc_bind(std::string ip);
  std::string osc_bind() const;
  void set_osc_allow(osc::Ipv4Allowlist allow);

  // --- Feedback to controllers -----------------------------------------------------------------
  // Every change sent back out to the controllers' destinations, and /ondula/sync
  // (feedback_sender.h). For the life of Backend; its thread starts at the first use.
  FeedbackSender& feedback() const;

  // --- Lanes -----------------------------------------------------------------------------------
  int start_channel() const;
  int num_channels() const;
  std::string group_mode() const;
  int group_size() const;
  bool async_mode() const;
  std::vector<int> active_channels_seq() const;

  const Clock& clock() const { return *clock_; }

  // --- Show state ------------------------------------------------------------------------------
  // Every write above tells this hub what changed (the table's address, param_table.h), so each
  // view follows the state instead of keeping a copy. Any thread.
  ChangeHub& changes() const { return changes_; }
  // The last tick's levels for a view that shows them (level_tap.h); any thread.
  LevelTap& level_tap() const { return level_tap_; }
  std::uint64_t state_version() const { return changes_.version(); }
  // The current value of a readable global row of the table, by its address ("/ondula/bpm"); none
  // for an address that is no such row. Reading "/ondula/bpm" makes the beat clock.
  Value read(std::string_view address) const;
  // The same read as a real, a flag or a text; an address that is no readable row throws
  // std::invalid_argument naming it, and a value that is no number NotANumber.
  double real(std::string_view address) const;
  bool flag(std::string_view address) const;
  std::string text(std::string_view address) const;
  // Writes a writable global row that holds a value: one of the generator as its row says
  // (write_generator), any other through its setter, as the setter converts and refuses it; false
  // for an address that is no such row. "/ondula/out/target" takes "host:port".
  bool write(std::string_view address, const Value& value);
  // The value that a group key reads for `reference` (a group or a target), as the evaluation
  // takes it: the target's own value over its group's.
  Value read_param(std::string_view reference, std::string_view key);
  // Whether the time base runs (Start) or stands (Stop).
  bool running() const;
  // A copy of the show that a restart brings back. The store, the generator values, the masters,
  // the output and the tempo are copied under mutex_ in one step, and nothing else is done under
  // it; the send form and the remote settings, which have locks of their own, come after. Does
  // not make the beat clock (one not made yet reads the default tempo, Link off).
  ShowState show_state() const;

 private:
  using Lock = std::lock_guard<RecursivePiMutex>;

  // Publishes the group's or the target's change of `key`, as set_param_for_attr wrote it.
  void publish_param(const AttrRef& ref, std::string_view key, const Value& value);
  void publish_rig();
  ParamSet& ensure_params_locked(const std::string& group);
  int rebuild_lanes_locked();
  // Tells `viz` the lane count; call without holding mutex_.
  static void hint_visualizer(const std::shared_ptr<Visualizer>& viz, int lanes);
  // The levels 0..1 of the group's OSC targets, in order; `osc_targets`: their count, when the
  // caller keeps it (the tick's plan does), so it is not counted again.
  void eval_group_locked(const std::string& group, EvalInstant& at, std::vector<double>& out,
                         std::optional<std::size_t> osc_targets = std::nullopt);
  // The levels of `n` targets that read `own` with `overrides` (by target number, may be null).
  void eval_targets_locked(const ParamSet& own, const std::map<std::int64_t, ParamSet>* overrides,
                           std::size_t n, EvalInstant& at, std::vector<double>& out);
  // Makes the tick's plan for the store (and a fade's dropped targets) as they are now.
  void make_tick_plan_locked();
  // The levels of the targets a fade starts from, at `at`.
  void eval_fade_from_locked(EvalInstant& at);
  // Every OSC target of the store in order, with whether its group is intensity.

  EvalInstant eval_instant_locked(double t) const;
  // Fills in the beat and the tempo of `at`, once.
  void need_beat_locked(EvalInstant& at);
  // The beat clock, made at its first use.
  BeatClock& beats() const;
  // Stores a global value that is no row of the table and, once the engine exists, gives the
  // engine `params`.
  template <typename T>
  void store_engine_value(T& field, T value, const LFOEngineParams& params);
  // Writes a value of the global generator as its row says (ParamRow::apply, clamp, choices):
  // converts it (a number that is none throws NotANumber, changing nothing), stores it, updates
  // the engine and tells the hub.
  void write_generator(const ParamRow& row, const Value& value);
  // The global generator's value of group key `key`, and all of them as a group's set; under
  // mutex_.
  const Value& generator_locked(std::string_view key) const;
  ParamSet generator_set_locked() const;
  // A copy of `field` taken under mutex_.
  template <typename T>
  Value locked(const T& field) const {
    Lock lock(mutex_);
    return Value(field);
  }
  // Engine updates after a global setter; no-ops until the first start creates the engine.
  void reapply_wave();
  void apply_speed_to_engine();
  void apply_phase_to_engine();
  // The output thread, bound to this Backend's tick, rate and report.
  std::unique_ptr<OutputPacer> make_output_pacer();
  // The quiet output's line every ten seconds, on the output thread.
  void report_output(std::uint64_t ticks, std::uint64_t skipped, double seconds);
  // ONDULA_OSC_PORT read as a decimal integer, 8000 when unset; throws NotANumber otherwise.
  static std::int64_t initial_osc_port();

  const std::shared_ptr<Clock> clock_;

  // Declared first, so it outlives every field whose writes it is told of. Its lock is a leaf:
  // any code, holding any lock of Backend's, may publish.
  mutable ChangeHub changes_;

  // One publishing tick at a time, held from its evaluation to its last slice: the plan's
  // messages are what the sender reads while it sends. Outermost lock of the core, taken only
  // by the tick, before mutex_.
  std::mutex publish_mutex_;
  // What the tick sends for attributes_ as they were at targets_version_; guarded by
  // publish_mutex_, made under mutex_ too.
  std::unique_ptr<TickPlan> tick_plan_;
  // The same with universe blobs, for the destinations that take them; guarded likewise.
  std::unique_ptr<TickPlan> blob_plan_;
  // What the plan's targets are and, per plan group, whether the rig makes it intensity; made
  // with the plan, under mutex_ too (begin_fade reads them there).
  std::vector<Crossfade::Source> wire_sources_;
  std::vector<char> plan_rig_intensity_;
  std::uint64_t plan_fade_generation_ = 0;
  bool plan_has_dropped_ = false;
  // Each plan target's level at the last tick, before the intensity master: where the wire is
  // for a recall during a fade. Written by the tick under mutex_; wire_ticked_: since the plan.
  std::vector<double> wire_levels_;
  bool wire_ticked_ = false;
  // Hands a tick's levels to a view that asked; lock-free, written by the tick alone.
  mutable LevelTap level_tap_;

  // Guards every field below. Below publish_mutex_ only: code holding it may take the engine's
  // and the sender's locks, never the reverse, and never calls the visualizer. Priority
  // inheriting: the real-time output thread takes it every tick, so a normal thread holding it
  // runs at the output's priority until it lets go.
  mutable RecursivePiMutex mutex_;

  // The global generator's values, one per row of the table by its place (param_index); only
  // the generator's rows (ParamRow::global_generator) hold one, from the row's default on. They
  // drive the engine and seed every group set created later.
  std::vector<Value> generator_;

  std::shared_ptr<Visualizer> visualizer_;

  AttributeMap attributes_;
  // Changes whenever a target is added, removed or replaced in attributes_.
  std::uint64_t targets_version_ = 0;
  std::map<std::string, ParamSet, std::less<>> attr_params_;
  std::map<std::string, std::map<std::int64_t, ParamSet>, std::less<>> attr_overrides_;
  std::optional<std::string> active_attr_;
  StoreLimits store_limits_;

  int start_channel_ = 1;
  int num_channels_ = 1;
  std::string group_mode_ = "all";
  int group_size_ = 1;
  bool async_mode_ = true;
  std::vector<int> active_channels_seq_ = {1};

  // Created by the first start, kept for the life of Backend.
  std::shared_ptr<LFOEngine> engine_;
  // Written by the engine thread without a lock; readers get the old or the new frame whole.
  AtomicShared<LFOFrame> last_frame_;
  std::atomic<double> current_value_{0.0};

  // Output settings.
  bool osc_out_enabled_ = true;
  std::string osc_out_ip_ = "127.0.0.1";
  int osc_out_port_ = 7000;
  double osc_out_rate_hz_ = 20.0;
  bool universe_blobs_ = false;
  std::atomic<bool> allow_broadcast_{false};
  std::optional<double> last_out_;  // monotonic time of the last accepted tick

  // The output's destinations, each with its own sender (socket, form, encoded datagrams), in
  // order; never empty, at most kMaxOutDestinations. Guarded by outs_mutex_, a leaf below
  // mutex_ and publish_mutex_: held only to copy or replace the list, never while resolving,
  // sending or printing. Backend calls a sender after releasing mutex_ wherever it can block
  // (name resolution, sends); a tick keeps the senders it took alive through shared ownership
  // while a change replaces them. The senders' own locks sit below outs_mutex_.
  struct Out {
    OutDestination where;
    std::shared_ptr<OSCSender> sender;
  };
  mutable std::mutex outs_mutex_;
  std::vector<Out> outs_;
  std::uint64_t retired_messages_ = 0;  // sent by senders since removed; under outs_mutex_
  SendForm out_form_;                   // the output's form; under outs_mutex_
  // Every sender, first to last, as the tick takes them.
  struct Senders {
    std::array<std::shared_ptr<OSCSender>, kMaxOutDestinations> sender;
    std::array<OutForm, kMaxOutDestinations> form{};
    std::size_t count = 0;
  };
  Senders senders() const;
  std::uint64_t messages_sent() const;
  // The sender's form for a destination of `form`, from the output's.
  static SendForm sender_form(const SendForm& output, OutForm form);

  // The pausable time base: paused at construction, reading 0 until first resumed.
  double viz_time0_;
  bool viz_paused_ = true;
  std::optional<double> viz_pause_start_;
  double viz_paused_accum_ = 0.0;
  // Groups in beat mode stand still with the time base: at this beat while it is paused (read at
  // the pause, or at the first need when no beat clock existed then). The beat clock runs on, so
  // they take up the music's beat again when it resumes.
  std::optional<double> viz_pause_beat_;

  // The masters. The warped time is a straight line through (warp_t0_, warp_w0_) whose slope is
  // the master speed: a new speed starts a new line where the old one is, so no cycle jumps.
  double master_speed_ = 1.0;
  double master_size_ = 1.0;
  double master_intensity_ = 1.0;
  bool master_blackout_ = false;
  double fade_time_s_ = 0.0;
  // The fade under way, if any; the tick drops it once over. Each new fade or end of one bumps
  // fade_generation_, which the tick's plan was made for (plan_fade_generation_): a fade's
  // dropped targets travel in the plan as one more group at its end (plan_has_dropped_).
  std::unique_ptr<Crossfade> fade_;
  std::uint64_t fade_generation_ = 0;
  double warp_t0_ = 0.0;
  double warp_w0_ = 0.0;
  TapTempo tap_tempo_;

  // The tempo and the beat, alone or in a Link session, made at its first use (beats()): a Link
  // costs some 2 ms and two threads to make, which a run that never reads the beat, and each
  // fuzz input, need not pay. mutex_ guards its making; once made it is thread-safe on its own
  // and lives as long as Backend. Code holding mutex_ may call it; its listener never takes
  // mutex_.
  mutable std::unique_ptr<BeatClock> beat_clock_;

  // --- Remote control input ----------------------------------------------------------------------
  // Settings read and written from any thread without a lock.
  std::atomic<bool> osc_enabled_{true};
  std::atomic<std::int64_t> osc_port_{initial_osc_port()};
  // Serialises start_osc() and stop_osc() and guards osc_in_. Held while the server starts or
  // drains its handlers, whose Backend calls take mutex_: so mutex_ is never held while taking
  // osc_mutex_, and handlers never take osc_mutex_.
  mutable std::mutex osc_mutex_;
  std::string osc_bind_ = "0.0.0.0";  // guarded by osc_mutex_
  osc::Ipv4Allowlist osc_allow_;      // guarded by osc_mutex_
  // The running server. Its handlers call into this Backend: ~Backend destroys it first, which
  // drains and joins them while every other field still lives.
  std::shared_ptr<OSCInServer> osc_in_;
  // Written under osc_mutex_ by start_osc and stop_osc; read from any thread without it.
  AtomicShared<RemoteStatus> remote_status_{std::make_shared<const RemoteStatus>()};

  // --- Output thread -----------------------------------------------------------------------------
  // Made with Backend, for its life; ~Backend stops its thread before anything else goes. Its
  // start and stop take only its own lock; its ticks take mutex_, so mutex_ is never held while
  // starting or stopping it.
  std::unique_ptr<OutputPacer> pacer_;
  // Whether the output said it has no targets; guarded by publish_mutex_.
  bool said_no_targets_ = false;
  // Messages sent when the quiet output's last report window began; output thread only.
  std::uint64_t report_messages_ = 0;
  // Replaced whole and read as a copy, so a handler that runs keeps what it was called through.
  AtomicShared<EffectCommandHandler> effect_commands_;

  // Declared last, so it goes first: its thread reads Backend through its public operations
  // until it is joined. Its own lock is a leaf (feedback_sender.h).
  std::unique_ptr<FeedbackSender> feedback_;
};

}  // namespace ondula
