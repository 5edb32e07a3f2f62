#pragma once

// The show's OSC address space as OSCQuery describes it: every global route of the parameter
// table, a container per group and per target holding their keys, the effect commands and the
// list of looks. Made from one copy of the state, so a request never holds a lock of Backend's
// while it writes its answer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/show_state.h"
#include "model/value.h"

namespace ondula {
class Backend;
}

namespace ondula::web {

// What the tree shows besides the rig: the value of each readable global route and the looks.
struct TreeState {
  ShowState show;
  std::vector<std::pair<std::string, Value>> globals;  // by address, as Backend::read gives them
  std::vector<std::string> looks;
  // The sampled nodes' values by path (live_nodes.h); the server fills them, or nobody.
  std::map<std::string, Value, std::less<>> live;
};

// The state as the tree shows it now: Backend's show copy and its readable global routes.
TreeState capture_tree_state(Backend& backend, std::vector<std::string> looks);

// What ?HOST_INFO tells.
struct HostInfo {
  std::string name = "Ondula";
  std::string osc_ip;  // empty: the address the client reached us on
  int osc_port = 0;    // 0: remote control is off
  int ws_port = 0;
};

struct QueryAnswer {
  int status = 200;  // 200, or the codes OSCQuery gives: 204, 400, 404
  std::string body;  // JSON, empty for 204 and the errors
};

class OscQueryTree {
 public:
  explicit OscQueryTree(TreeState state);

  // The answer to a GET of `target` ("/ondula/master/speed?VALUE"): the node and all below it;
  // one attribute ({"VALUE": [1.0]}); HOST_INFO. A path that names no node is 404, an attribute
  // this server does not know 400, and one the node lacks (VALUE of a write-only route) 204.
  QueryAnswer answer(std::string_view target, const HostInfo& host) const;

  // The JSON of the node at `path`, or empty when there is none.
  std::string node_json(std::string_view path) const;
  // The whole tree as GET / answers it, appended to `out`: a caller that keeps its buffer from
  // one tree to the next writes the next without fresh memory.
  void append_whole(std::string& out) const;

  // The containers of the rig: each group's and each target's path, in the rig's order.
  std::vector<std::string> rig_paths() const;

  // The sampled nodes' values from now on: they move every tick while the output runs, and the
  // copy of the show they sit beside need not be made again for them.
  void set_live(std::map<std::string, Value, std::less<>> live) { state_.live = std::move(live); }
  const std::map<std::string, Value, std::less<>>& live() const { return state_.live; }

 private:
  struct Node;
  std::optional<Node> locate(std::string_view path) const;
  // The node's value; none for a container or a command.
  Value value_of(const Node& node) const;
  // The node's JSON, with everything below it when `contents`.
  void write_node(std::string& out, const Node& node, std::string_view path,
                  bool contents = true) const;
  void write_attributes(std::string& out, const Node& node) const;
  void write_rig_contents(std::string& out, const Node& node, std::string_view path) const;
  void write_live_node(std::string& out, const Node& node) const;

  TreeState state_;
};

// The percent-decoded path of a request target and its query ("VALUE"), without the '?'.
// Nothing for a target that is no absolute path or holds a bad escape.
struct RequestTarget {
  std::string path;
  std::string query;
};
std::optional<RequestTarget> parse_request_target(std::string_view target);

}  // namespace ondula::web
