#include "app/startup.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <string_view>

#include "base/console.h"
#include "base/env.h"
#include "base/number_format.h"
#include "core/backend.h"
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
    {"--master-speed", nullptr, "X",
     "master speed 0..4 (default 1): scales the speed of every group that runs free",
     [](Options& o, const std::string& v) { o.master_speed = v; }},
    {"--master-size", nullptr, "X",
     "master size 0..1 (default 1): scales every group's swing around its offset",
     [](Options& o, const std::string& v) { o.master_size = v; }},
    {"--bpm", nullptr, "BPM",
     "tempo 20..300 (default 120) of the groups whose \"beats\" is above 0",
     [](Options& o, const std::string& v) { o.bpm = v; }},
    {"--link", nullptr, nullptr,
     "join the Ableton Link session of the local network: tempo and beat follow it",
     [](Options& o, const std::string&) { o.link = true; }},
    {"--debug", nullptr, nullptr, "log DEBUG records too (also ONDULA_DEBUG=1)",
     [](Options& o, const std::string&) { o.debug = true; }},
    {"--screenshot", nullptr, "PATH", "open the main window, save it as a PNG image and quit",
     [](Options& o, const std::string& v) { o.screenshot = v; }},
    {"--version", nullptr, nullptr, "print the version and quit",
     [](Options& o, const std::string&) { o.version = true; }},
    {"--help", "-h", nullptr, "print this help and quit",
     [](Options& o, const std::string&) { o.help = true; }},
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

std::string usage_text() {
  std::string text =
      "Usage: ondula [options]\n"
      "\n"
      "Animates stage-lighting attributes with low-frequency oscillators and streams the values\n"
      "as OSC over UDP (default target 127.0.0.1:7000; remote control on UDP port 8000).\n"
      "Without a display the program runs headless.\n"
      "\n"
      "Options:\n";
  for (const OptionSpec& option : kOptions) {
    std::string name = option.name;
    if (option.alias != nullptr) name = std::string(option.alias) + ", " + name;
    if (option.value_name != nullptr) name += std::string(" ") + option.value_name;
    text += fmt::format("  {:<20} {}\n", name, option.help);
  }
  text +=
      "\n"
      "Environment:\n"
      "  ONDULA_DEBUG=1         log DEBUG records\n"
      "  ONDULA_OSC_PORT        first port of the remote-control scan (default 8000)\n"
      "  ONDULA_SCALE           pixels per point for the window's fonts\n"
      "  ONDULA_COMPACT=1       compact window layout\n"
      "  ONDULA_EMULATE=WxH     window size, for example 1280x720\n"
      "\n"
      "Log files: ~/.ondula/logs (macOS: ~/Library/Logs/Ondula).\n";
  return text;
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
}

std::optional<std::string> prepare_process(const Options& options, Platform platform) {
  apply_environment_defaults();
  const bool debug = debug_flag(options);
  try {
    std::string path = install_global_logging(debug ? LogLevel::debug : LogLevel::info, platform);
    get_logger("ondula")->info("Ondula starting; debug={}", format_bool(debug));
    flush_log_capture();  // the two start-up records lead the file
    return path;
  } catch (const std::exception& e) {
    console_line(fmt::format("[WARN] logging setup failed: {}", e.what()));
  }
  return std::nullopt;
}

}  // namespace ondula
