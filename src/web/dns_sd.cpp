#include "web/dns_sd.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <fmt/format.h>

#include "base/console.h"

namespace ondula::web {

struct DnsSdAnnouncer::State {
  Announcement what;
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::string name;

  // The services under `name`; on a collision, again under the next free name. Called with
  // Avahi's poll lock held (from its callbacks, or by the constructor before the poll runs).
  void publish();
  void on_group(AvahiEntryGroup* g, AvahiEntryGroupState state);
  void on_client(AvahiClient* c, AvahiClientState state);
};

namespace {

void group_callback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* self) {
  static_cast<DnsSdAnnouncer::State*>(self)->on_group(g, state);
}

void client_callback(AvahiClient* c, AvahiClientState state, void* self) {
  static_cast<DnsSdAnnouncer::State*>(self)->on_client(c, state);
}

void rename(std::string& name) {
  char* next = avahi_alternative_service_name(name.c_str());
  name = next;
  avahi_free(next);
}

}  // namespace

void DnsSdAnnouncer::State::publish() {
  if (!group) {
    group = avahi_entry_group_new(client, group_callback, this);
    if (!group) {
      console_line(fmt::format("[mDNS] WARN: cannot announce the show: {}",
                               avahi_strerror(avahi_client_errno(client))));
      return;
    }
  }
  avahi_entry_group_reset(group);
  for (;;) {
    int error = 0;
    if (what.http_port && !error)
      error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                            AvahiPublishFlags{}, name.c_str(), "_oscjson._tcp",
                                            nullptr, nullptr, what.http_port, nullptr);
    if (what.osc_port && !error)
      error = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                            AvahiPublishFlags{}, name.c_str(), "_osc._udp", nullptr,
                                            nullptr, what.osc_port, nullptr);
    if (error == AVAHI_ERR_COLLISION) {
      rename(name);
      avahi_entry_group_reset(group);
      continue;
    }
    if (!error) error = avahi_entry_group_commit(group);
    if (error) {
      console_line(fmt::format("[mDNS] WARN: cannot announce the show: {}", avahi_strerror(error)));
    }
    return;
  }
}

void DnsSdAnnouncer::State::on_group(AvahiEntryGroup* g, AvahiEntryGroupState state) {
  if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
    console_line(
        fmt::format("[mDNS] Announced as \"{}\" (_oscjson._tcp port {}, _osc._udp port {})", name,
                    what.http_port, what.osc_port));
  } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
    rename(name);
    group = g;
    publish();
  } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
    console_line(fmt::format("[mDNS] WARN: the announcement failed: {}",
                             avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g)))));
  }
}

void DnsSdAnnouncer::State::on_client(AvahiClient* c, AvahiClientState state) {
  client = c;
  if (state == AVAHI_CLIENT_S_RUNNING) {
    publish();
  } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
    // The host's name changes: announced again once the daemon runs under the new one.
    if (group) avahi_entry_group_reset(group);
  } else if (state == AVAHI_CLIENT_FAILURE) {
    console_line(
        fmt::format("[mDNS] WARN: the Avahi daemon went away: {}; the show is no longer "
                    "announced",
                    avahi_strerror(avahi_client_errno(c))));
  }
}

DnsSdAnnouncer::DnsSdAnnouncer(Announcement what) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.what = std::move(what);
  s.name = s.what.name;
  s.poll = avahi_threaded_poll_new();
  if (!s.poll) {
    console_line("[mDNS] WARN: cannot announce the show: out of memory");
    return;
  }
  int error = 0;
  // Created before the poll runs, so its first callbacks need no lock.
  s.client = avahi_client_new(avahi_threaded_poll_get(s.poll), AvahiClientFlags{}, client_callback,
                              &s, &error);
  if (!s.client) {
    console_line(fmt::format(
        "[mDNS] No Avahi daemon ({}): the show is not announced; point controllers at the "
        "ports yourself",
        avahi_strerror(error)));
    avahi_threaded_poll_free(s.poll);
    s.poll = nullptr;
    return;
  }
  avahi_threaded_poll_start(s.poll);
}

DnsSdAnnouncer::~DnsSdAnnouncer() {
  State& s = *state_;
  if (!s.poll) return;
  avahi_threaded_poll_stop(s.poll);
  // Freeing the client withdraws the services and frees the group.
  if (s.client) avahi_client_free(s.client);
  avahi_threaded_poll_free(s.poll);
}

bool DnsSdAnnouncer::active() const {
  return state_->poll != nullptr;
}

}  // namespace ondula::web
