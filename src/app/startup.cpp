#include "app/startup.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <stdexcept>
#include <string_view>

#include "base/console.h"
#include "base/env.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/backend.h"
#include "core/feedback_sender.h"
#include "logging/log_setup.h"

namespace ondula {
namespace {

constexpr OptionSpec kOptions[] = {
    {"--headless", nullptr, nullptr,
     "run without a window: start the generator at once and publish; Ctrl+C stops",
     [](Options& o, const std::string&) { o.headless = true; }},
    {"--preset", nullptr, "NAME",
     "with --headless: apply the effect NAME (replace mode, then its quick values) first",
     [](Options& o, const std::string& v) { o.preset = v; }},
    {"--fade", nullptr, "S",
     "with --preset: fade into it over S seconds, each target from what it played (intensity "
     "ones from dark)",
     [](Options& o, const std::string& v) { o.fade = v; }},
    {"--out", nullptr, "HOST:PORT[,FORM]",
     "send the output there (default 127.0.0.1:7000; ONDULA_OUT); again for up to 8 "
     "destinations, each getting every tick, in the output's form or its own FORM: message, "
     "bundle or blob",
     [](Options& o, const std::string& v) {
       if (o.out) {
         o.more_out.push_back(v);
       } else {
         o.out = v;
       }
     }},
    {"--rate", nullptr, "HZ", "output ticks per second, 1 to 200 (default 20; ONDULA_OUT_RATE)",
     [](Options& o, const std::string& v) { o.rate = v; }},
    {"--burst", nullptr, "N",
     "datagrams per slice, spread over the first half of each tick (default 64; 0: all at once)",
     [](Options& o, const std::string& v) { o.burst = v; }},
    {"--bundle", nullptr, nullptr, "pack each tick's messages in OSC bundles (ONDULA_OUT_BUNDLE=1)",
     [](Options& o, const std::string&) { o.bundle = true; }},
    {"--bundle-bytes", nullptr, "N",
     "with --bundle: bytes per datagram, 64 to 65507 (default 1472)",
     [](Options& o, const std::string& v) { o.bundle_bytes = v; }},
    {"--out-blob", nullptr, nullptr,
     "send the targets with a universe and slot as one 512-byte blob per universe at "
     "/dmx/universe/U (ONDULA_OUT_BLOB=1)",
     [](Options& o, const std::string&) { o.out_blob = true; }},
    {"--allow-broadcast", nullptr, nullptr,
     "let the output go to a broadcast or multicast address (multicast TTL 1), or 0.0.0.0",
     [](Options& o, const std::string&) { o.allow_broadcast = true; }},
    {"--quiet-out", nullptr, nullptr,
     "no line per message sent; a summary every 10 s instead (ONDULA_QUIET_OUT=1)",
     [](Options& o, const std::string&) { o.quiet_out = true; }},
    {"--master-speed", nullptr, "X",
     "master speed 0..4 (default 1): scales the speed of every group that runs free",
     [](Options& o, const std::string& v) { o.master_speed = v; }},
    {"--master-size", nullptr, "X",
     "master size 0..1 (default 1): scales every group's swing around its offset",
     [](Options& o, const std::string& v) { o.master_size = v; }},
    {"--master-intensity", nullptr, "X",
     "master intensity 0..1 (default 1): scales every intensity group (DIMMER, INTENSITY, "
     "INTENSITY paths, or marked) and nothing else",
     [](Options& o, const std::string& v) { o.master_intensity = v; }},
    {"--bpm", nullptr, "BPM",
     "tempo 20..300 (default 120) of the groups whose \"beats\" is above 0",
     [](Options& o, const std::string& v) { o.bpm = v; }},
    {"--link", nullptr, nullptr,
     "join the Ableton Link session of the local network: tempo and beat follow it",
     [](Options& o, const std::string&) { o.link = true; }},
    {"--rig", nullptr, "SPEC",
     "put targets made from an address template in place of a group's:\n"
     "GROUP=TEMPLATE:UNIVERSE:FIRSTxCOUNT, for example DIMMER=ola:1:1x12; TEMPLATE is ola,\n"
     "ola-int, qlc, generic, eos (Eos channels from FIRST) or gma3 (the faders of page 1's\n"
     "executors from FIRST); repeatable; applied after the saved show and --preset",
     [](Options& o, const std::string& v) { o.rigs.push_back(v); }},
    {"--feedback", nullptr, "HOST:PORT",
     "send every change back to a controller there, on the route's own address (TouchOSC,\n"
     "Open Stage Control); repeatable, at most 8; /ondula/feedback/add does the same",
     [](Options& o, const std::string& v) { o.feedback.push_back(v); }},
    {"--fresh", nullptr, nullptr,
     "start with an empty show instead of the one saved when the program last ran (the saved\n"
     "one is replaced at the first change)",
     [](Options& o, const std::string&) { o.fresh = true; }},
    {"--debug", nullptr, nullptr, "log DEBUG records too (also ONDULA_DEBUG=1)",
     [](Options& o, const std::string&) { o.debug = true; }},
    {"--screenshot", nullptr, "PATH", "open the main window, save it as a PNG image and quit",
     [](Options& o, const std::string& v) { o.screenshot = v; }},
    {"--osc-bind", nullptr, "ADDR",
     "listen for remote control on this local IPv4 address only (default 0.0.0.0: all)",
     [](Options& o, const std::string& v) { o.osc_bind = v; }},
    {"--http", nullptr, "PORT",
     "serve OSCQuery (the routes, their values and a WebSocket) on this TCP port,\n"
     "on the address of --osc-bind (default 8080; 0: no web server)",
     [](Options& o, const std::string& v) { o.http = v; }},
    {"--no-mdns", nullptr, nullptr, "do not announce the show on the network (DNS-SD)",
     [](Options& o, const std::string&) { o.no_mdns = true; }},
    {"--no-web", nullptr, nullptr, "no phone page at /remote/ (OSCQuery stays on)",
     [](Options& o, const std::string&) { o.no_web = true; }},
    {"--web-pin", nullptr, "PIN",
     "the phone page asks for this PIN once, and every WebSocket write\n"
     "then needs the token it gives (also ONDULA_WEB_PIN)",
     [](Options& o, const std::string& v) { o.web_pin = v; }},
    {"--version", nullptr, nullptr, "print the version and quit",
     [](Options& o, const std::string&) { o.version = true; }},
    {"--help", "-h", nullptr, "print this help and quit",
     [](Options& o, const std::string&) { o.help = true; }},
    {"--help-remote", nullptr, nullptr, "print every remote-control route and quit",
     [](Options& o, const std::string&) { o.help_remote = true; }},
};

bool is_option_name(std::string_view arg) {
  for (const OptionSpec& option : kOptions) {
    if (arg == option.name || (option.alias != nullptr && arg == option.alias)) return true;
  }
  return false;
}

}  // namespace

std::span<const OptionSpec> option_table() {
  return kOptions;
}

ParsedArguments parse_arguments(int argc, const char* const* argv) {
  ParsedArguments parsed;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    for (const OptionSpec& option : kOptions) {
      const bool named = arg == option.name || (option.alias != nullptr && arg == option.alias);
      // "--name=value" for options that take a value.
      const std::string prefix = std::string(option.name) + "=";
      const bool inline_value = option.value_name != nullptr && arg.starts_with(prefix);
      if (!named && !inline_value) continue;
      if (option.value_name == nullptr) {
        option.apply(parsed.options, {});
      } else if (inline_value) {
        option.apply(parsed.options, std::string(arg.substr(prefix.size())));
      } else if (i + 1 < argc && !is_option_name(argv[i + 1])) {
        // An option is never taken as a value: "--debug" counts wherever it stands.
        option.apply(parsed.options, argv[++i]);
      } else {
        parsed.errors.push_back(fmt::format("{} needs a value {}", option.name, option.value_name));
      }
      break;
    }
  }
  return parsed;
}

namespace {

constexpr const char* kSummary =
    "Animates stage-lighting attributes with low-frequency oscillators and streams the values\n"
    "as OSC over UDP (default target 127.0.0.1:7000; remote control on UDP port 8000).\n"
    "Without a display the program runs headless.";

constexpr HelpEntry kEnvironment[] = {
    {"ONDULA_DEBUG=1", "log DEBUG records"},
    {"ONDULA_OSC_PORT", "first port of the remote-control scan, 0 to 65535 (default 8000)"},
    {"ONDULA_OUT=HOST:PORT", "output destination (as --out)"},
    {"ONDULA_OUT_RATE", "output ticks per second (as --rate)"},
    {"ONDULA_OUT_BUNDLE=1", "OSC bundles (as --bundle); 0: none, over a saved show's"},
    {"ONDULA_OUT_BLOB=1", "universe blobs (as --out-blob); 0: none, over a saved show's"},
    {"ONDULA_QUIET_OUT=1", "no line per message sent (as --quiet-out); 0: the lines again"},
    {"ONDULA_REALTIME=0", "keep the output thread at normal priority, not real-time"},
    {"ONDULA_LOG_MAX_MB",
     "log file size from which per-message lines go to the console only\n"
     "(default 1024; they also stop with under 1 GiB or 2 % disk free)"},
    {"ONDULA_SCALE", "pixels per point for the window's fonts"},
    {"ONDULA_COMPACT=1", "compact window layout"},
    {"ONDULA_EMULATE=WxH", "window size, for example 1280x720"},
    {"ONDULA_OSC_ALLOW",
     "who may drive remote control: IPv4 addresses and ranges,\n"
     "comma-separated (10.0.0.5,192.168.1.0/24); unset: everyone"},
    {"ONDULA_HTTP_PORT", "the web server's TCP port (as --http)"},
    {"ONDULA_HTTP_MAX_CLIENTS", "WebSocket clients at once (default 64)"},
    {"ONDULA_WEB_PIN", "the phone page's PIN (as --web-pin)"},
    {"ONDULA_MAX_GROUPS", "groups remote control may create (default 1000)"},
    {"ONDULA_MAX_OVERRIDES", "target overrides remote control may create (default 100000)"},
    {"ONDULA_MAX_EFFECTS", "looks remote saves may fill the effects folder with (default 1000)"},
    {"ONDULA_MAX_EFFECT_MB", "size of a look a remote save writes, 1 to 16 MiB (default 16)"},
    {"XDG_DATA_HOME", "the user's data folder (default ~/.local/share)"},
    {"XDG_STATE_HOME", "the user's state folder (default ~/.local/state)"},
};

// Where an installed program keeps its files; a run from the build tree uses the repository's
// effects/ instead.
constexpr HelpEntry kFiles[] = {
    {"~/.local/share/ondula/effects",
     "your effects: saved, listed and recalled here\n"
     "($XDG_DATA_HOME/ondula/effects when set)"},
    {"/usr/share/ondula/effects",
     "the shipped looks, read only (share/ondula/effects beside the\n"
     "program's folder); a look is copied to your effects on first apply"},
    {"~/.local/state/ondula/show.json",
     "the show as it stands: rig, parameters, masters, tempo, Link,\n"
     "output and remote settings; saved a second after a change,\n"
     "restored at start unless --fresh; the command line and the\n"
     "environment win over it ($XDG_STATE_HOME/ondula/show.json when set)"},
    {"~/.ondula/logs", "log files, one per start (macOS: ~/Library/Logs/Ondula)"},
};

// "  name    help", continuation lines of the help under its first.
void append_entry(std::string& text, const std::string& name, std::string_view help,
                  std::size_t width) {
  text += fmt::format("  {:<{}} ", name, width);
  for (char c : help) {
    text += c;
    if (c == '\n') text.append(width + 3, ' ');
  }
  text += '\n';
}

// "-h, --help", "--out HOST:PORT".
std::string option_label(const OptionSpec& option) {
  std::string name = option.name;
  if (option.alias != nullptr) name = std::string(option.alias) + ", " + name;
  if (option.value_name != nullptr) name += std::string(" ") + option.value_name;
  return name;
}

}  // namespace

std::string_view program_summary() {
  return kSummary;
}

std::span<const HelpEntry> environment_table() {
  return kEnvironment;
}

std::span<const HelpEntry> files_table() {
  return kFiles;
}

std::string usage_text() {
  std::string text = fmt::format("Usage: ondula [options]\n\n{}\n\nOptions:\n", kSummary);
  for (const OptionSpec& option : kOptions)
    append_entry(text, option_label(option), option.help, 24);
  text += "\nEnvironment:\n";
  for (const HelpEntry& entry : kEnvironment)
    append_entry(text, entry.name, entry.help, 22);
  text += "\nFiles:\n";
  for (const HelpEntry& entry : kFiles)
    append_entry(text, entry.name, entry.help, 32);
  return text;
}

namespace {

// The option's text from the command line, else from the environment variable, with the name to
// blame when it is wrong.
struct Setting {
  std::string name;
  std::string text;
};
std::optional<Setting> setting(const std::optional<std::string>& option, const char* option_name,
                               const char* env_name) {
  if (option) return Setting{option_name, *option};
  if (auto env = get_env(env_name)) return Setting{env_name, *env};
  return std::nullopt;
}

std::int64_t whole_number(const Setting& s, std::int64_t min, std::int64_t max,
                          std::string_view what) {
  std::int64_t n = 0;
  const char* end = s.text.data() + s.text.size();
  const auto [ptr, ec] = std::from_chars(s.text.data(), end, n);
  if (s.text.empty() || ec != std::errc() || ptr != end || n < min || n > max) {
    throw std::invalid_argument(fmt::format(
        "{} must be a whole number from {} to {} ({}), got '{}'", s.name, min, max, what, s.text));
  }
  return n;
}

}  // namespace

OutputSettings read_output_settings(const Options& options) {
  OutputSettings out;
  out.allow_broadcast = options.allow_broadcast;
  if (auto s = setting(options.rate, "--rate", "ONDULA_OUT_RATE")) {
    const auto rate = parse_real(s->text);
    if (!rate || !(*rate >= Backend::kMinOutRateHz && *rate <= Backend::kMaxOutRateHz)) {
      throw std::invalid_argument(
          fmt::format("{} must be a number from {:g} to {:g} (ticks per second), got '{}'", s->name,
                      Backend::kMinOutRateHz, Backend::kMaxOutRateHz, s->text));
    }
    out.rate_hz = *rate;
  }
  if (auto s = setting(options.out, "--out", "ONDULA_OUT")) {
    if (1 + options.more_out.size() > kMaxOutDestinations) {
      throw std::invalid_argument(fmt::format("--out: at most {} destinations, not {}",
                                              kMaxOutDestinations, 1 + options.more_out.size()));
    }
    try {
      const OutDestination first = parse_out_destination(s->text, options.allow_broadcast);
      out.target = OutTarget{first.host, first.port};
      if (first.form != OutForm::follow || !options.more_out.empty()) {
        out.destinations.push_back(first);
        for (const std::string& text : options.more_out) {
          const OutDestination d = parse_out_destination(text, options.allow_broadcast);
          for (const OutDestination& before : out.destinations) {
            if (before.same_place(d))
              throw std::invalid_argument(fmt::format("'{}' is given twice", text));
          }
          out.destinations.push_back(d);
        }
      }
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(fmt::format("{}: {}", s->name, e.what()));
    }
  }
  if (options.burst) {
    out.burst = static_cast<std::size_t>(whole_number({"--burst", *options.burst}, 0, 100000,
                                                      "datagrams per slice; 0: all at once"));
  }
  // A switch that is off sets nothing: the restored show's form stays.
  // "1" switches on, "0" off: a switch restored from the saved show has no option to lift it.
  const auto on = [](bool option, const char* env) -> std::optional<bool> {
    const std::optional<std::string> value = get_env(env);
    if (option || value == std::optional<std::string>("1")) return true;
    if (value == std::optional<std::string>("0")) return false;
    return std::nullopt;
  };
  out.bundle = on(options.bundle, "ONDULA_OUT_BUNDLE");
  if (options.bundle_bytes) {
    out.bundle_bytes = static_cast<std::size_t>(
        whole_number({"--bundle-bytes", *options.bundle_bytes},
                     static_cast<std::int64_t>(SendForm::kMinBundleBytes),
                     static_cast<std::int64_t>(SendForm::kMaxBundleBytes), "bytes per datagram"));
  }
  out.universe_blobs = on(options.out_blob, "ONDULA_OUT_BLOB");
  out.quiet = on(options.quiet_out, "ONDULA_QUIET_OUT");
  return out;
}

bool start_sets_show(const Options& options, const OutputSettings& output) {
  const bool sets_output = output.rate_hz || output.target || !output.destinations.empty() ||
                           output.burst || output.bundle || output.bundle_bytes || output.quiet ||
                           output.universe_blobs;
  const bool sets_values = options.master_speed || options.master_size ||
                           options.master_intensity || options.bpm || options.link;
  return options.preset || !options.rigs.empty() || sets_output || sets_values ||
         !options.feedback.empty() || options.osc_bind;
}

void apply_environment_defaults() {
  set_env_default("SDL_AUDIODRIVER", "dummy");
  set_env_default("ONDULA_VIZ_AUTOSTART", "0");
}

bool debug_flag(const Options& options) {
  return options.debug || get_env("ONDULA_DEBUG") == std::optional<std::string>("1");
}

void apply_start_values(Backend& backend, const Options& options) {
  const struct {
    const char* name;
    const std::optional<std::string>& value;
    void (Backend::*set)(const Value&);
  } values[] = {
      {"--master-speed", options.master_speed, &Backend::set_master_speed},
      {"--master-size", options.master_size, &Backend::set_master_size},
      {"--master-intensity", options.master_intensity, &Backend::set_master_intensity},
      {"--bpm", options.bpm, &Backend::set_bpm},
  };
  for (const auto& v : values) {
    if (!v.value) continue;
    try {
      (backend.*v.set)(Value(*v.value));
    } catch (const std::exception& e) {
      console_line(fmt::format("[Backend] WARN: {} {} ignored: {}", v.name, *v.value, e.what()));
    }
  }
  if (options.link) backend.set_link_enabled(true);
  // Checked before start-up went this far (read_rig_specs): each builds.
  for (const RigSpec& spec : read_rig_specs(options)) {
    apply_rig_spec(backend, spec);
    console_line(fmt::format("[Backend] Rig: {} = {} targets of {} from universe {} slot {}",
                             spec.group, spec.count, spec.template_name, spec.universe,
                             spec.first_slot));
  }
  // The command line's list wins over the restored show's whole, as any other setting does.
  const std::vector<OutTarget> feedback = read_feedback_targets(options);
  if (feedback.empty()) return;
  FeedbackSender& sender = backend.feedback();
  sender.clear();
  for (const OutTarget& target : feedback) {
    if (const auto problem = sender.add(target.host, target.port)) {
      console_line(fmt::format("[Feedback] WARN: --feedback {}:{} left out: {}", target.host,
                               target.port, *problem));
    }
  }
}

std::vector<OutTarget> read_feedback_targets(const Options& options) {
  if (options.feedback.size() > FeedbackSender::kMaxDestinations) {
    throw std::invalid_argument(fmt::format("--feedback is given {} times; at most {} destinations",
                                            options.feedback.size(),
                                            FeedbackSender::kMaxDestinations));
  }
  std::vector<OutTarget> out;
  for (const std::string& text : options.feedback) {
    try {
      out.push_back(parse_out_target(text, options.allow_broadcast));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(fmt::format("--feedback: {}", e.what()));
    }
  }
  return out;
}

std::optional<double> read_preset_fade(const Options& options) {
  if (!options.fade) return std::nullopt;
  if (!options.preset) throw std::invalid_argument("--fade is the fade into --preset; add one");
  const std::optional<double> seconds = Value(*options.fade).try_real();
  if (!seconds || !(*seconds >= 0.0 && *seconds <= Backend::kMaxFadeS)) {
    throw std::invalid_argument(fmt::format("--fade {}: a fade is 0 to {} seconds", *options.fade,
                                            format_number(Backend::kMaxFadeS)));
  }
  return seconds;
}

std::vector<RigSpec> read_rig_specs(const Options& options) {
  std::vector<RigSpec> out;
  for (const std::string& text : options.rigs) {
    RigSpec spec = parse_rig_spec(text);
    if (const auto problem = rig_spec_problem(spec, builtin_templates())) {
      throw std::invalid_argument(fmt::format("--rig {}: {}", text, *problem));
    }
    out.push_back(std::move(spec));
  }
  return out;
}

std::optional<std::string> prepare_process(const Options& options, Platform platform,
                                           std::int64_t log_max_mb) {
  apply_environment_defaults();
  const bool debug = debug_flag(options);
  try {
    LogCap cap;
    cap.max_bytes = static_cast<std::uint64_t>(log_max_mb) << 20;
    std::string path =
        install_global_logging(debug ? LogLevel::debug : LogLevel::info, platform, std::move(cap));
    get_logger("ondula")->info("Ondula starting; debug={}", format_bool(debug));
    flush_log_capture();  // the two start-up records lead the file
    return path;
  } catch (const std::exception& e) {
    console_line(fmt::format("[WARN] logging setup failed: {}", e.what()));
  }
  return std::nullopt;
}

}  // namespace ondula
