#include "effects/remote.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "core/backend.h"
#include "osc/encoder.h"
#include "osc/udp_socket.h"

namespace ondula {
namespace {

// The window's refreshes pass through; every box answers itself (no, cancel) at once.
class NoBoxView final : public EffectsView {
 public:
  explicit NoBoxView(EffectsView& window) : window_(window) {}
  void populate_presets() override { window_.populate_presets(); }
  void highlight_card(const std::optional<std::string>& name) override {
    window_.highlight_card(name);
  }
  void refresh_active_panel() override { window_.refresh_active_panel(); }

 private:
  EffectsView& window_;
};

// Puts `view` in place for one command and the previous one back however it ends.
class ScopedView {
 public:
  ScopedView(EffectLibrary& library, EffectsView* view)
      : library_(library), previous_(library.view()) {
    library_.set_view(view);
  }
  ~ScopedView() { library_.set_view(previous_); }
  ScopedView(const ScopedView&) = delete;
  ScopedView& operator=(const ScopedView&) = delete;

 private:
  EffectLibrary& library_;
  EffectsView* previous_;
};

SaveInclude everything(Backend& backend) {
  SaveInclude include;
  for (const auto& group : backend.get_attributes())
    include.attributes.push_back(group.name);
  return include;
}

// The looks in the effects folder, without waiting on anything but the folder itself.
std::size_t looks_in(const std::filesystem::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (!file.starts_with('.') && to_lower(file).ends_with(".json")) ++count;
  }
  return count;
}

// A remote save: the state is captured here, on the library's thread and under its lock, and
// written by the library's saver on a thread of its own, so neither the remote-control worker nor
// the library waits for the file. One at a time; within the limits of what remote control may
// create.
void save_remotely(EffectLibrary& library, const std::string& name, RemoteSave mode) {
  const auto refuse = [&](const std::string& why) {
    preset_log(fmt::format("Refused remote save_effect of {}: {}", remote_text(name), why));
  };
  if (library.saver().busy()) {
    refuse("another save is still being written");
    return;
  }
  const StoreLimits limits = library.backend().store_limits();
  const std::filesystem::path path = library.dirs().effects_dir / (name + ".json");
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (const std::size_t looks = looks_in(library.dirs().effects_dir);
        looks >= limits.max_effects) {
      refuse(fmt::format("{} holds {} looks, the most remote saves create (ONDULA_MAX_EFFECTS)",
                         library.dirs().effects_dir.string(), looks));
      return;
    }
  }
  if (mode == RemoteSave::in_place) {
    library.save_effect(name, everything(library.backend()), limits.max_effect_bytes);
    return;
  }
  try {
    ensure_dirs(library.dirs());
    if (!library.saver().start(name, path, library.effect_to_save(everything(library.backend())),
                               limits.max_effect_bytes)) {
      refuse("another save is still being written");
    }
  } catch (const std::exception& e) {
    preset_log(fmt::format("Failed to save preset '{}' → {}: {}", name, path.string(), e.what()));
  }
}

}  // namespace

std::optional<std::string> recall_preset(EffectLibrary& library, const std::string& name,
                                         bool merge, std::optional<double> fade_s) {
  library.refresh_index();
  if (!library.name_to_path().contains(name)) {
    // Only folders that exist: a line must not send the operator looking for one that does not.
    std::string folders;
    std::error_code ec;
    std::vector<std::filesystem::path> dirs = {library.dirs().effects_dir};
    dirs.insert(dirs.end(), library.dirs().legacy_dirs.begin(), library.dirs().legacy_dirs.end());
    for (const auto& dir : dirs) {
      if (!std::filesystem::is_directory(dir, ec)) continue;
      folders += (folders.empty() ? "" : " or ") + dir.string();
    }
    if (folders.empty()) folders = "no effects folder exists yet";
    return fmt::format("Preset '{}' is not in the library ({}).", name, folders);
  }
  if (!library.apply_preset(name, merge, std::nullopt, fade_s)) {
    return fmt::format("Preset '{}' could not be applied.", name);
  }
  library.apply_overrides_quick(library.active().at(name));
  return std::nullopt;
}

namespace {

// One message /ondula/effect/list to the asker, every look's name a string argument, in the
// list's order. A reply that cannot leave is said in one line; the list was printed all the same.
void reply_with_names(EffectLibrary& library, const EffectCommand& command) {
  std::vector<std::string> names;
  for (const auto& [name, path] : library.name_to_path())
    names.push_back(name);
  std::vector<std::uint8_t> datagram;
  osc::encode_text_message("/ondula/effect/list", names, datagram);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(command.reply_port));
  const bool ok = ::inet_pton(AF_INET, command.reply_host.c_str(), &to.sin_addr) == 1 &&
                  osc::UdpSocket().send_to(to, datagram);
  if (!ok) {
    preset_log(fmt::format("The list of {} look(s) could not be sent to {}:{}", names.size(),
                           command.reply_host, command.reply_port));
  }
}

}  // namespace

void run_effect_command(EffectLibrary& library, const EffectCommand& command, RemoteSave save) {
  const std::string name(trim(command.name));
  if (command.kind != EffectCommand::Kind::list) {
    if (const auto problem = effect_name_problem(name)) {
      preset_log(fmt::format("Refused remote {} of {}: {}", effect_command_operation(command.kind),
                             remote_text(command.name), *problem));
      return;
    }
  }
  NoBoxView no_boxes(*library.view());
  ScopedView scoped(library, &no_boxes);
  switch (command.kind) {
    case EffectCommand::Kind::list:
      library.refresh_index();  // prints the names
      if (command.reply_port > 0) reply_with_names(library, command);
      return;
    case EffectCommand::Kind::apply:
      if (const auto error = recall_preset(library, name, command.merge, command.fade_s))
        preset_log(*error);
      return;
    case EffectCommand::Kind::save:
      save_remotely(library, name, save);
      return;
    case EffectCommand::Kind::remove: {
      // A name with no file in the effects folder: said so, rather than "Deleted".
      const auto path = effect_file_path(library.dirs(), name);
      std::error_code ec;
      if (!path || !std::filesystem::exists(std::filesystem::symlink_status(*path, ec))) {
        preset_log(fmt::format("No preset '{}' in {}; nothing deleted.", name,
                               library.dirs().effects_dir.string()));
        return;
      }
      library.delete_effect(name);
      return;
    }
  }
}

EffectCommandHandler SharedEffectLibrary::handler() {
  return [self = shared_from_this()](const EffectCommand& command) {
    self->with_library([&](EffectLibrary& library) {
      run_effect_command(library, command, RemoteSave::in_background);
    });
  };
}

}  // namespace ondula
