#include "web/oscquery_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>

#include "base/text.h"
#include "core/backend.h"
#include "core/param_table.h"
#include "core/route_value.h"
#include "osc/encoder.h"
#include "web/json_text.h"
#include "web/live_nodes.h"

namespace ondula::web {
namespace {

constexpr std::string_view kAttr = "attr";
constexpr std::string_view kLooksPath = "/ondula/effect/looks";
// The rig's groups by name: a client that shows groups reads this, not the whole rig below them.
constexpr std::string_view kGroupsPath = "/ondula/rig/groups";

int access_mask(const ParamRow& row) {
  if (row.is_command()) return 2;
  switch (row.access) {
    case ParamAccess::read:
      return 1;
    case ParamAccess::write:
      return 2;
    case ParamAccess::read_write:
      return 3;
  }
  return 0;
}

std::string_view osc_type(const ParamRow& row) {
  // A command without arguments takes anything: OSCQuery's impulse, "N".
  return row.type.empty() ? std::string_view("N") : row.type;
}

void append_key(std::string& out, std::string_view key) {
  append_json_string(out, key);
  out += ':';
}

// The attributes of a row that do not depend on its value, written once per row: the tree of
// a 5,000-target rig repeats each group key's 5,000 times.
const std::string& row_attributes(const ParamRow& row) {
  static const auto kFragments = [] {
    std::map<const ParamRow*, std::string> fragments;
    for (const ParamRow& r : param_table()) {
      std::string out;
      append_key(out, "TYPE");
      append_json_string(out, osc_type(r));
      out += ",\"ACCESS\":";
      out += std::to_string(access_mask(r));
      if (r.control) {
        out += ",\"RANGE\":[{\"MIN\":";
        append_json_number(out, r.control->min);
        out += ",\"MAX\":";
        append_json_number(out, r.control->max);
        out += "}]";
      }
      const std::size_t values = r.type.size();
      if (!r.unit.empty() && values > 0) {
        out += ",\"UNIT\":[";
        for (std::size_t i = 0; i < values; ++i) {
          if (i) out += ',';
          append_json_string(out, r.unit);
        }
        out += ']';
      }
      if (values > 0) {
        // Values beyond RANGE are taken up to the accepted range and refused beyond it; nothing
        // is clipped.
        out += ",\"CLIPMODE\":[";
        for (std::size_t i = 0; i < values; ++i)
          out += i ? ",\"none\"" : "\"none\"";
        out += ']';
      }
      out += ",\"DESCRIPTION\":";
      append_json_string(out, r.description);
      fragments.emplace(&r, std::move(out));
    }
    return fragments;
  }();
  return kFragments.at(&row);
}

// `value` as the VALUE array of a route of `row`'s type; false when it has no such form.
bool append_value_array(std::string& out, const ParamRow& row, const Value& value) {
  const auto args = route_arguments(row, value);
  if (!args) return false;
  out += '[';
  bool first = true;
  for (const osc::DecodedArg& arg : *args) {
    if (!first) out += ',';
    first = false;
    if (const auto* f = std::get_if<float>(&arg)) {
      if (std::isfinite(*f))
        fmt::format_to(std::back_inserter(out), "{}", *f);
      else
        out += "null";
    } else if (const auto* i = std::get_if<std::int32_t>(&arg)) {
      out += std::to_string(*i);
    } else if (const auto* b = std::get_if<bool>(&arg)) {
      out += *b ? "true" : "false";
    } else if (const auto* s = std::get_if<std::string>(&arg)) {
      append_json_string(out, *s);
    } else {
      out += "null";
    }
  }
  out += ']';
  return true;
}

// The fixed part of the tree, made once from the table: containers and global rows by their
// path segments, in the table's order, with two places filled from the state: the rig under
// /ondula/attr and the looks.
struct FixedNode {
  enum class Kind { container, attr, looks, groups };
  Kind kind = Kind::container;
  std::string name;
  const ParamRow* row = nullptr;
  const LiveNode* live = nullptr;
  std::vector<std::unique_ptr<FixedNode>> children;

  FixedNode* child(std::string_view segment) const {
    for (const auto& c : children) {
      if (c->name == segment) return c.get();
    }
    return nullptr;
  }
  FixedNode& child_or_add(std::string_view segment) {
    if (FixedNode* c = child(segment)) return *c;
    children.push_back(std::make_unique<FixedNode>());
    children.back()->name = std::string(segment);
    return *children.back();
  }
};

std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The status line's sampled nodes; each group's level is added where the rig is written.
void add_status_nodes(FixedNode& root) {
  FixedNode* status = &root;
  for (std::string_view s : segments_of(kStatusPath))
    status = &status->child_or_add(s);
  for (const LiveNode& live : status_nodes())
    status->child_or_add(live.name).live = &live;
}

const FixedNode& fixed_root() {
  static const auto kRoot = [] {
    auto root = std::make_unique<FixedNode>();
    for (const ParamRow& row : param_table()) {
      if (row.address.empty()) continue;
      FixedNode* node = root.get();
      for (std::string_view s : segments_of(row.address))
        node = &node->child_or_add(s);
      node->row = &row;
    }
    root->child_or_add("ondula").child_or_add(kAttr).kind = FixedNode::Kind::attr;
    FixedNode* node = root.get();
    for (std::string_view s : segments_of(kLooksPath))
      node = &node->child_or_add(s);
    node->kind = FixedNode::Kind::looks;
    node = root.get();
    for (std::string_view s : segments_of(kGroupsPath))
      node = &node->child_or_add(s);
    node->kind = FixedNode::Kind::groups;
    add_status_nodes(*root);
    return root;
  }();
  return *kRoot;
}

std::vector<const ParamRow*> group_rows() {
  std::vector<const ParamRow*> rows;
  for (const ParamRow& row : param_table()) {
    if (row.scope == ParamScope::group) rows.push_back(&row);
  }
  return rows;
}

const std::vector<const ParamRow*>& group_keys() {
  static const std::vector<const ParamRow*> kRows = group_rows();
  return kRows;
}

void append_path(std::string& out, std::string_view parent, std::string_view name) {
  out += parent;
  if (parent.empty() || parent.back() != '/') out += '/';
  out += name;
}

}  // namespace

// Where a path lands: a fixed node, or in the rig (a group, a target, or one of their keys).
struct OscQueryTree::Node {
  const FixedNode* fixed = nullptr;
  const AttributeGroup* group = nullptr;
  std::int64_t ordinal = 0;        // a target's place, from 1
  const ParamRow* key = nullptr;   // a group's or target's key
  const LiveNode* live = nullptr;  // a sampled node: a group's level, a status
};

TreeState capture_tree_state(Backend& backend, std::vector<std::string> looks) {
  TreeState state;
  state.show = backend.show_state();
  for (const ParamRow& row : param_table()) {
    if (!row.address.empty() && row.readable() && !row.is_command())
      state.globals.emplace_back(std::string(row.address), backend.read(row.address));
  }
  state.looks = std::move(looks);
  return state;
}

OscQueryTree::OscQueryTree(TreeState state) : state_(std::move(state)) {}

namespace {

const Value* find_value(const std::vector<std::pair<std::string, Value>>& values,
                        std::string_view name) {
  for (const auto& [n, v] : values) {
    if (n == name) return &v;
  }
  return nullptr;
}

}  // namespace

std::optional<RequestTarget> parse_request_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  RequestTarget out;
  const std::size_t question = target.find('?');
  const std::string_view raw = target.substr(0, question);
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, std::min(query.find('&'), query.find('=')));
    out.query = std::string(query);
  }
  out.path.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out.path += raw[i];
      continue;
    }
    unsigned code = 0;
    if (i + 2 >= raw.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(raw.data() + i + 1, raw.data() + i + 3, code, 16);
    if (error != std::errc{} || end != raw.data() + i + 3) return std::nullopt;
    if (code == 0) return std::nullopt;  // a NUL in a path is never meant
    out.path += static_cast<char>(code);
    i += 2;
  }
  // "/ondula/" is "/ondula".
  while (out.path.size() > 1 && out.path.back() == '/')
    out.path.pop_back();
  return out;
}

std::optional<OscQueryTree::Node> OscQueryTree::locate(std::string_view path) const {
  Node node{&fixed_root()};
  for (std::string_view segment : segments_of(path)) {
    if (node.key || node.live) return std::nullopt;  // keys have nothing below them
    if (node.group) {
      if (node.ordinal == 0 && segment == kLevelKey) {
        node.live = &level_node();
        continue;
      }
      if (node.ordinal == 0 && is_decimal_digits(segment) && segment.size() <= 9) {
        std::int64_t place = 0;
        std::from_chars(segment.data(), segment.data() + segment.size(), place);
        if (place < 1 || static_cast<std::size_t>(place) > osc_target_count(*node.group))
          return std::nullopt;
        node.ordinal = place;
        continue;
      }
      node.key = find_group_param(segment);
      if (!node.key) return std::nullopt;
      continue;
    }
    if (node.fixed->kind == FixedNode::Kind::attr) {
      node.group = find_group(state_.show.rig, segment);
      if (!node.group) return std::nullopt;
      continue;
    }
    node.fixed = node.fixed->child(segment);
    if (!node.fixed) return std::nullopt;
    node.live = node.fixed->live;
  }
  return node;
}

Value OscQueryTree::value_of(const Node& node) const {
  if (node.key) {
    const std::string_view key = node.key->key;
    if (node.ordinal > 0) {
      if (auto g = state_.show.target_overrides.find(node.group->name);
          g != state_.show.target_overrides.end()) {
        if (auto t = g->second.find(node.ordinal); t != g->second.end()) {
          if (const Value* v = t->second.find(key)) return *v;
        }
      }
    }
    if (auto g = state_.show.group_params.find(node.group->name);
        g != state_.show.group_params.end()) {
      if (const Value* v = g->second.find(key)) return *v;
    }
    if (const Value* v = find_value(state_.show.generator, key)) return *v;
    return node.key->default_value;
  }
  if (node.group || !node.fixed->row) return Value();
  if (const Value* v = find_value(state_.globals, node.fixed->row->address)) return *v;
  return Value();
}

void OscQueryTree::write_attributes(std::string& out, const Node& node) const {
  if (node.live) return write_live_node(out, node);
  const ParamRow* row = node.key ? node.key : (node.group ? nullptr : node.fixed->row);
  if (row) {
    out += ',';
    out += row_attributes(*row);
    const Value value = row->readable() ? value_of(node) : Value();
    if (!value.is_none()) {
      const std::size_t mark = out.size();
      out += ",\"VALUE\":";
      if (!append_value_array(out, *row, value)) out.resize(mark);
    }
    if (row->address == "/ondula/effect/apply" && !state_.looks.empty()) {
      // A controller can offer the looks as a menu.
      out += ",\"RANGE\":[{\"VALS\":[";
      for (std::size_t i = 0; i < state_.looks.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, state_.looks[i]);
      }
      out += "]}]";
    }
    return;
  }
  if (!node.group && node.fixed->kind == FixedNode::Kind::looks) {
    out += ",\"TYPE\":\"s\",\"ACCESS\":1,\"RANGE\":[{\"VALS\":[";
    for (std::size_t i = 0; i < state_.looks.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, state_.looks[i]);
    }
    out += "]}],\"DESCRIPTION\":\"The looks of the library, by name.\"";
    return;
  }
  if (!node.group && node.fixed->kind == FixedNode::Kind::groups) {
    out += ",\"TYPE\":\"s\",\"ACCESS\":1,\"RANGE\":[{\"VALS\":[";
    for (std::size_t i = 0; i < state_.show.rig.size(); ++i) {
      if (i) out += ',';
      append_json_string(out, state_.show.rig[i].name);
    }
    out += "]}],\"DESCRIPTION\":\"The rig's groups, by name, in order.\"";
    return;
  }
  if (node.group) {
    out += node.ordinal > 0 ? ",\"DESCRIPTION\":\"A target of the group: its own keys.\""
                            : ",\"DESCRIPTION\":\"A group of targets: its keys, and each target.\"";
  }
}

void OscQueryTree::write_node(std::string& out, const Node& node, std::string_view path,
                              bool contents) const {
  out += "{\"FULL_PATH\":";
  append_json_string(out, path.empty() ? "/" : path);
  write_attributes(out, node);
  if (node.key || node.live || !contents) {
    out += '}';
    return;
  }
  std::string child_path;
  bool first = true;
  const auto open_child = [&](std::string_view name) {
    out += first ? ",\"CONTENTS\":{" : ",";
    first = false;
    append_key(out, name);
    child_path.clear();
    append_path(child_path, path, name);
  };
  if (node.group) {
    write_rig_contents(out, node, path);
    out += '}';
    return;
  } else if (node.fixed->kind == FixedNode::Kind::attr) {
    for (const AttributeGroup& group : state_.show.rig) {
      open_child(group.name);
      const std::string group_path = child_path;
      write_node(out, Node{node.fixed, &group, 0, nullptr}, group_path);
    }
  } else {
    for (const auto& child : node.fixed->children) {
      open_child(child->name);
      const std::string path_of_child = child_path;
      write_node(out, Node{child.get(), nullptr, 0, nullptr, child->live}, path_of_child);
    }
  }
  if (!first) out += '}';
  out += '}';
}

namespace {

// `value` as a VALUE array of `row`'s type; false when it has none. The tree's hot path: no
// argument list is made.
bool append_value_fast(std::string& out, const ParamRow& row, const Value& value) {
  const std::string_view type = row.type;
  if (type == "f") {
    const std::optional<double> v = value.try_real();
    if (!v || !osc::fits_float32(*v)) return false;
    const float f = static_cast<float>(*v);
    out += '[';
    if (std::isfinite(f))
      fmt::format_to(std::back_inserter(out), "{}", f);
    else
      out += "null";
    out += ']';
    return true;
  }
  if (type == "T") {
    if (value.is_none()) return false;
    out += value.truthy() ? "[true]" : "[false]";
    return true;
  }
  if (type == "s") {
    if (value.is_none()) return false;
    out += '[';
    append_json_string(out, value.to_text());
    out += ']';
    return true;
  }
  return append_value_array(out, row, value);
}

}  // namespace

// A group's or a target's keys, and a group's targets, each as a node: written here rather than
// through write_node, since a 5,000-target rig has some 90,000 of them. `path` is the node's.
void OscQueryTree::write_rig_contents(std::string& out, const Node& node,
                                      std::string_view path) const {
  // The node's path as it stands inside a JSON string, escaped once.
  std::string escaped;
  append_json_string(escaped, path);
  escaped = escaped.substr(1, escaped.size() - 2);
  const ParamSet* group_set = nullptr;
  if (auto g = state_.show.group_params.find(node.group->name); g != state_.show.group_params.end())
    group_set = &g->second;
  const std::map<std::int64_t, ParamSet>* overrides = nullptr;
  if (auto g = state_.show.target_overrides.find(node.group->name);
      g != state_.show.target_overrides.end())
    overrides = &g->second;
  const auto own_set = [&](std::int64_t place) -> const ParamSet* {
    if (!overrides) return nullptr;
    const auto t = overrides->find(place);
    return t == overrides->end() ? nullptr : &t->second;
  };
  const auto& keys = group_keys();
  // A key's ",VALUE:[...]" part, or nothing for a key that shows none.
  const auto value_part = [](std::string& to, const ParamRow& key, const Value& value) {
    if (!key.readable() || value.is_none()) return;
    const std::size_t mark = to.size();
    to += ",\"VALUE\":";
    if (!append_value_fast(to, key, value)) to.resize(mark);
  };
  // What each key reads where the target does not set it (the group's value, else the
  // generator's or the default), written once for all the group's targets: most keys of most
  // targets read it.
  std::vector<std::string> inherited(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const ParamRow& key = *keys[i];
    const Value* value = group_set ? group_set->find(key.key) : nullptr;
    if (!value) value = find_value(state_.show.generator, key.key);
    value_part(inherited[i], key, value ? *value : key.default_value);
  }
  const auto write_keys = [&](std::string_view parent, const ParamSet* own) {
    out += ",\"CONTENTS\":{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const ParamRow& key = *keys[i];
      if (i) out += ',';
      out += '"';
      out += key.key;
      out += "\":{\"FULL_PATH\":\"";
      out += parent;
      out += '/';
      out += key.key;
      out += "\",";
      out += row_attributes(key);
      if (const Value* value = own ? own->find(key.key) : nullptr)
        value_part(out, key, *value);
      else
        out += inherited[i];
      out += '}';
    }
  };
  write_keys(escaped, node.ordinal > 0 ? own_set(node.ordinal) : nullptr);
  if (node.ordinal == 0) {
    out += ",\"level\":{\"FULL_PATH\":\"";
    out += escaped;
    out += "/level\"";
    write_live_node(out, Node{node.fixed, node.group, 0, nullptr, &level_node()});
    out += '}';
    std::string target;
    const std::size_t count = osc_target_count(*node.group);
    for (std::size_t place = 1; place <= count; ++place) {
      const std::string name = std::to_string(place);
      target = escaped;
      target += '/';
      target += name;
      out += ",\"";
      out += name;
      out += "\":{\"FULL_PATH\":\"";
      out += target;
      out += "\",\"DESCRIPTION\":\"A target of the group: its own keys.\"";
      write_keys(target, own_set(static_cast<std::int64_t>(place)));
      out += "}}";
    }
  }
  out += '}';
}

void OscQueryTree::write_live_node(std::string& out, const Node& node) const {
  append_live_attributes(out, *node.live);
  const std::string path = node.group ? level_path(node.group->name)
                                      : fmt::format("{}/{}", kStatusPath, node.live->name);
  const auto value = state_.live.find(path);
  if (value == state_.live.end()) return;
  const std::size_t mark = out.size();
  out += ",\"VALUE\":";
  if (!append_live_value(out, *node.live, value->second)) out.resize(mark);
}

void OscQueryTree::append_whole(std::string& out) const {
  if (const auto root = locate("/")) write_node(out, *root, std::string_view());
}

std::string OscQueryTree::node_json(std::string_view path) const {
  const auto node = locate(path);
  if (!node) return {};
  std::string out;
  write_node(out, *node, path == "/" ? std::string_view() : path);
  return out;
}

std::vector<std::string> OscQueryTree::rig_paths() const {
  std::vector<std::string> paths;
  for (const AttributeGroup& group : state_.show.rig) {
    const std::string base = fmt::format("/ondula/attr/{}", group.name);
    paths.push_back(base);
    const std::size_t count = osc_target_count(group);
    for (std::size_t place = 1; place <= count; ++place)
      paths.push_back(fmt::format("{}/{}", base, place));
  }
  return paths;
}

QueryAnswer OscQueryTree::answer(std::string_view target, const HostInfo& host) const {
  const auto request = parse_request_target(target);
  if (!request) return {400, {}};
  if (request->query == "HOST_INFO") {
    std::string out = "{\"NAME\":";
    append_json_string(out, host.name);
    out +=
        ",\"EXTENSIONS\":{\"ACCESS\":true,\"VALUE\":true,\"RANGE\":true,\"DESCRIPTION\":true,"
        "\"TAGS\":false,\"EXTENDED_TYPE\":false,\"UNIT\":true,\"CRITICAL\":false,"
        "\"CLIPMODE\":true,\"LISTEN\":true,\"PATH_CHANGED\":true,\"PATH_ADDED\":true,"
        "\"PATH_REMOVED\":true,\"PATH_RENAMED\":false}";
    if (!host.osc_ip.empty()) {
      out += ",\"OSC_IP\":";
      append_json_string(out, host.osc_ip);
    }
    if (host.osc_port > 0) {
      out += ",\"OSC_PORT\":" + std::to_string(host.osc_port);
      out += ",\"OSC_TRANSPORT\":\"UDP\"";
    }
    if (host.ws_port > 0) out += ",\"WS_PORT\":" + std::to_string(host.ws_port);
    out += '}';
    return {200, std::move(out)};
  }
  const auto node = locate(request->path);
  if (!node) return {404, {}};
  const std::string_view path = request->path == "/" ? std::string_view() : request->path;
  if (request->query.empty()) {
    std::string out;
    write_node(out, *node, path);
    return {200, std::move(out)};
  }
  static constexpr std::array<std::string_view, 8> kAttributes = {
      "FULL_PATH", "CONTENTS", "TYPE", "VALUE", "RANGE", "ACCESS", "DESCRIPTION", "UNIT"};
  const std::string& attribute = request->query;
  if (attribute != "CLIPMODE" &&
      std::find(kAttributes.begin(), kAttributes.end(), attribute) == kAttributes.end())
    return {400, {}};
  // The attribute as the whole node writes it, taken out of that node's own text.
  std::string whole;
  write_node(whole, *node, path, attribute == "CONTENTS");
  const std::string key = "\"" + attribute + "\":";
  if (attribute == "CONTENTS") {
    const std::size_t at = whole.find(key);
    if (at == std::string::npos) return {204, {}};
    return {200, "{" + whole.substr(at, whole.size() - 1 - at) + "}"};
  }
  // Attributes come before CONTENTS, so the first match is the node's own.
  const std::size_t contents = whole.find("\"CONTENTS\":");
  const std::size_t at = whole.find(key);
  if (at == std::string::npos || (contents != std::string::npos && at > contents)) return {204, {}};
  // A value ends at the next top-level comma: scan with the nesting of brackets and strings.
  std::size_t end = at + key.size();
  int depth = 0;
  bool in_string = false;
  for (; end < whole.size(); ++end) {
    const char c = whole[end];
    if (in_string) {
      if (c == '\\')
        ++end;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      ++depth;
    else if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0)
      break;
  }
  return {200, "{" + whole.substr(at, end - at) + "}"};
}

}  // namespace ondula::web
