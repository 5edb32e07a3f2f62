#pragma once

// Process preparation: the command line, environment defaults, the debug switch and the log
// capture. No Qt here: it runs before any toolkit object exists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "core/out_target.h"
#include "core/rig_builder.h"
#include "logging/log_file.h"
#include "osc/send_form.h"

namespace ondula {

class Backend;

struct Options {
  bool debug = false;                     // --debug anywhere
  bool headless = false;                  // --headless
  bool help = false;                      // --help, -h
  bool help_remote = false;               // --help-remote
  bool version = false;                   // --version
  std::optional<std::string> screenshot;  // --screenshot PATH
  std::optional<std::string> preset;      // --preset NAME, headless runs only
  std::optional<std::string> osc_bind;    // --osc-bind ADDR
  std::optional<std::string> http;        // --http PORT (0: no web server)
  bool no_mdns = false;                   // --no-mdns
  bool no_web = false;                    // --no-web
  std::optional<std::string> web_pin;     // --web-pin PIN
  // The output; checked by read_output_settings().
  std::optional<std::string> rate;          // --rate HZ
  std::optional<std::string> out;           // --out HOST:PORT[,FORM], the first one
  std::vector<std::string> more_out;        // every further --out, in order
  std::optional<std::string> burst;         // --burst N
  bool bundle = false;                      // --bundle
  std::optional<std::string> bundle_bytes;  // --bundle-bytes N
  bool quiet_out = false;                   // --quiet-out
  bool out_blob = false;                    // --out-blob
  bool allow_broadcast = false;             // --allow-broadcast
  // Musical time and masters, as typed: the backend reads and checks them (apply_start_values).
  std::optional<std::string> master_speed;      // --master-speed X
  std::optional<std::string> master_size;       // --master-size X
  std::optional<std::string> master_intensity;  // --master-intensity X
  std::optional<std::string> fade;              // --fade S, with --preset
  std::optional<std::string> bpm;               // --bpm BPM
  bool link = false;                            // --link
  std::vector<std::string> rigs;                // --rig SPEC, repeatable
  std::vector<std::string> feedback;            // --feedback HOST:PORT, repeatable
  bool fresh = false;                           // --fresh: the autosaved show is not restored
};

// One row of the command-line table. A new option is one row (and its field in Options).
struct OptionSpec {
  const char* name;        // "--headless"
  const char* alias;       // "-h", or nullptr
  const char* value_name;  // "PATH" for an option that takes a value, nullptr for a switch
  const char* help;
  void (*apply)(Options& options, const std::string& value);
};
std::span<const OptionSpec> option_table();

struct ParsedArguments {
  Options options;
  std::vector<std::string> errors;  // e.g. an option missing its value
};
// Reads the options of the table; any other argument is left alone (Qt reads its own).
ParsedArguments parse_arguments(int argc, const char* const* argv);

// A named entry of the help's Environment and Files sections. A '\n' in the help starts a
// continuation line.
struct HelpEntry {
  const char* name;  // "ONDULA_OUT=HOST:PORT", "~/.ondula/logs"
  const char* help;
};
std::span<const HelpEntry> environment_table();
std::span<const HelpEntry> files_table();

// What the program does, in a few lines ('\n' between them).
std::string_view program_summary();

// --help: the summary, then one line per option, environment variable and file. The manual page
// (man_page.h) is made from the same tables, so the two say the same.
std::string usage_text();

// The output as the command line and the environment set it (the command line wins): rate,
// destination, slices, bundles, universe blobs and quiet lines. Reads ONDULA_OUT_RATE, ONDULA_OUT,
// ONDULA_OUT_BUNDLE, ONDULA_OUT_BLOB and ONDULA_QUIET_OUT. Throws std::invalid_argument with one
// line saying which setting is wrong and what it accepts. What neither sets is none: the restored
// show's value stays, or the default (20 ticks a second to 127.0.0.1:7000, SendForm's form).
struct OutputSettings {
  std::optional<double> rate_hz;
  std::optional<OutTarget> target;
  // Every --out in order, when there are several or the first has a form of its own; else
  // empty, and `target` alone says where the output goes, as one --out always has.
  std::vector<OutDestination> destinations;
  std::optional<std::size_t> burst;
  // These three: true from the option or the variable at "1", false from the variable at "0".
  std::optional<bool> bundle;
  std::optional<std::size_t> bundle_bytes;
  std::optional<bool> quiet;
  std::optional<bool> universe_blobs;
  bool allow_broadcast = false;
};
OutputSettings read_output_settings(const Options& options);

// Whether the command line or the environment sets part of the saved show: a look or a rig, the
// output, a master, the tempo, Link, feedback destinations or the remote-control address.
bool start_sets_show(const Options& options, const OutputSettings& output);

// Environment defaults, each only when absent: SDL_AUDIODRIVER=dummy, ONDULA_VIZ_AUTOSTART=0.
void apply_environment_defaults();

// --debug on the command line, or ONDULA_DEBUG exactly "1".
bool debug_flag(const Options& options);

// --fade S read and checked: seconds 0..Backend::kMaxFadeS, given with --preset. Throws
// std::invalid_argument with one line otherwise.
std::optional<double> read_preset_fade(const Options& options);

// Every --rig SPEC read and checked against the built-in address templates. Throws
// std::invalid_argument with one line naming the first that cannot be built.
std::vector<RigSpec> read_rig_specs(const Options& options);

// Every --feedback HOST:PORT read and checked (at most FeedbackSender::kMaxDestinations, each a
// usable destination). Throws std::invalid_argument with one line naming the first that is not.
std::vector<OutTarget> read_feedback_targets(const Options& options);

// --master-speed, --master-size and --bpm, then --link (so a session that is found keeps its own
// tempo). A value the backend refuses is said in one "[Backend] WARN" line and the run goes on
// with the value it had. Then each --rig, in order, in place of its group's targets. Then the
// --feedback destinations, when any is given, in place of the restored show's; one the feedback
// refuses (the output's own destination) is said in one WARN line and left out.
void apply_start_values(Backend& backend, const Options& options);

// Environment defaults, then the log capture at DEBUG or INFO and the start-up record
// "Ondula starting; debug={flag}". A capture that cannot be installed prints
// "[WARN] logging setup failed: {error}" and start-up goes on. Returns the log file's path.
// `log_max_mb`: the log file's cap for per-message lines (ONDULA_LOG_MAX_MB).
std::optional<std::string> prepare_process(const Options& options,
                                           Platform platform = build_platform(),
                                           std::int64_t log_max_mb = LogCap::kDefaultMaxMb);

}  // namespace ondula
