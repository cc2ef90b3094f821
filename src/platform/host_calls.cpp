// The script-message channel: a page's calls are parsed, queued and run one
// at a time, and each is answered exactly once; event operations and their
// delivery to the listening pages.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_internal.hpp"

namespace qavo::platform {

using namespace host_detail;

gboolean Host::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer window) {
  auto* slot = new ReplySlot{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  try {
    accept_message(static_cast<Window*>(window), value, slot);
  } catch (const std::exception& error) {
    // Nothing was queued: the call is answered here.
    slot->send(Reply{false, dump_compact(Json(std::string("host call failed: ") + error.what()))});
    delete slot;
  }
  return TRUE;
}

void Host::accept_message(Window* w, JSCValue* value, ReplySlot* slot) {
  Host* host = g_host;
  PendingCall call;
  call.label = w->label;
  call.slot = slot;

  // "J" + command as a JSON string + "\n" + JSON arguments, or "B" + command
  // as a JSON string (bytes payload); or an object {m: that text, b: {key:
  // token}} naming byte buffers posted ahead of the call.
  std::string message;
  std::string bytesRefused;
  JSCValue* text_value = value;
  JSCValue* owned_text = nullptr;
  if (jsc_value_is_object(value) && !jsc_value_is_array(value)) {
    owned_text = jsc_value_object_get_property(value, "m");
    text_value = owned_text;
    bytesRefused = host ? host->take_binary_members(value, call.binaryArgs) : "malformed host call";
  }
  if (text_value && jsc_value_is_string(text_value)) {
    gchar* text = jsc_value_to_string(text_value);
    message = text;
    g_free(text);
  }
  if (owned_text) g_object_unref(owned_text);
  if (!bytesRefused.empty()) {
    slot->send(Reply{false, dump_compact(Json(bytesRefused))});
    delete slot;
    return;
  }
  const bool bytes = !message.empty() && message[0] == 'B';
  const auto newline = bytes ? message.size() : message.find('\n');
  std::optional<std::string> command;
  if (!message.empty() && (bytes || message[0] == 'J') && newline != std::string::npos) {
    Json name = Json::parse(message.begin() + 1, message.begin() + static_cast<std::ptrdiff_t>(newline), nullptr, false);
    if (name.is_string()) command = name.get<std::string>();
  }
  if (!host || !command) {
    slot->send(Reply{false, "\"malformed host call\""});
    delete slot;
    return;
  }
  call.command = std::move(*command);
  call.bytesPayload = bytes;
  call.argsJson = bytes ? "{}" : message.substr(newline + 1);
  if (bytes) call.binaryArgs.clear();

  // Only pages of the page scheme may reach the host.
  const gchar* uri = webkit_web_view_get_uri(w->view);
  if (!is_page_address(uri ? uri : "")) {
    // The access list admits the event operations only for local pages.
    const std::string refusal = call.command.rfind("plugin:", 0) == 0 ? acl_refusal(call.command)
                                                                        : "Command " + call.command + " not allowed from this page";
    slot->send(Reply{false, dump_compact(Json(refusal))});
    delete slot;
    return;
  }
  host->enqueue(std::move(call));
}

// The byte members of a call object: each member of its "b" object is the
// token of a posted buffer, taken here (all of them, so that none is left
// pending). The refusal text for anything else: a missing, reused or expired
// token, or a "b" that is no object.
std::string Host::take_binary_members(JSCValue* call, std::vector<BinaryArg>& out) {
  std::string refusal;
  JSCValue* members = jsc_value_object_get_property(call, "b");
  const bool object = members && jsc_value_is_object(members) && !jsc_value_is_array(members);
  if (!object) refusal = "malformed host call";
  gchar** names = object ? jsc_value_object_enumerate_properties(members) : nullptr;
  for (gchar** name = names; name && *name; ++name) {
    JSCValue* member = jsc_value_object_get_property(members, *name);
    if (member && jsc_value_is_string(member)) {
      gchar* token = jsc_value_to_string(member);
      auto bytes = uploads_.take(token ? token : "");
      g_free(token);
      if (bytes) {
        out.push_back(BinaryArg{*name, std::move(bytes).value()});
      } else if (refusal.empty()) {
        refusal = bytes.error();
      }
    } else if (refusal.empty()) {
      refusal = "malformed host call";
    }
    if (member) g_object_unref(member);
  }
  g_strfreev(names);
  if (members) g_object_unref(members);
  if (!refusal.empty()) out.clear();
  return refusal;
}

void Host::enqueue(PendingCall call) { calls_.push(std::move(call)); }

void Host::finish(ReplySlot* slot, const Reply& reply) {
  slot->send(reply);
  delete slot;
}

void Host::run_call(PendingCall& call) {
  ReplySlot* slot = call.slot;
  if (call.command.rfind("plugin:", 0) == 0) {
    if (!page_may_call(call.command)) return finish(slot, Reply{false, dump_compact(Json(acl_refusal(call.command)))});
    try {
      run_event_operation(call);
    } catch (const std::exception& error) {
      finish(slot, Reply{false, dump_compact(Json(std::string(error.what())))});
    }
    return;
  }

  auto used = std::make_shared<std::atomic<bool>>(false);
  Invocation invocation;
  invocation.name = call.command;
  invocation.argsJson = call.argsJson;
  invocation.rawBytesPayload = call.bytesPayload;
  invocation.binaryArgs = std::move(call.binaryArgs);
  invocation.window = CallingWindow{call.label};
  invocation.app = app_;
  invocation.reply = [this, slot, used](Reply reply) {
    if (used->exchange(true)) return;  // one reply per call
    if (is_main_thread()) {
      finish(slot, reply);
    } else {
      post_to_main([this, slot, reply = std::move(reply)]() { finish(slot, reply); });
    }
  };
  bool known = false;
  try {
    known = dispatch_command(std::move(invocation));
  } catch (const std::exception& error) {
    if (!used->exchange(true)) finish(slot, Reply{false, dump_compact(Json(std::string(error.what())))});
    return;
  } catch (...) {
    if (!used->exchange(true)) finish(slot, Reply{false, "\"internal error\""});
    return;
  }
  if (!known && !used->exchange(true)) finish(slot, Reply{false, dump_compact(Json(not_found_error(call.command)))});
}

void Host::run_event_operation(PendingCall& call) {
  ReplySlot* slot = call.slot;
  auto refuse = [&](const std::string& text) { finish(slot, Reply{false, dump_compact(Json(text))}); };
  OrderedJson args = OrderedJson::parse(call.argsJson, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return refuse("invalid args for " + call.command);
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto event = text("event");
  if (!event || !valid_event_name(*event)) {
    return refuse("invalid event name: only letters, digits, '-', '/', ':' and '_' are allowed");
  }
  Window* caller = find(call.label);
  const std::string op = call.command.substr(std::string_view("plugin:event|").size());

  if (op == "listen" || op == "unlisten") {
    const char* key = op == "listen" ? "handler" : "eventId";
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer()) return refuse(std::string("invalid args: `") + key + "` must be a whole number");
    long long id = it->get<long long>();
    if (caller) {
      if (op == "listen") caller->listeners[id] = *event;
      else caller->listeners.erase(id);
    }
    return finish(slot, Reply{true, op == "listen" ? std::to_string(id) : "null"});
  }

  const std::string payload = args.contains("payload") ? dump_compact(args["payload"]) : "null";
  if (op == "emit") {
    for (auto& [label, w] : windows_) deliver(*w, *event, payload);
    return finish(slot, Reply{true, "null"});
  }
  if (op == "emit_to") {
    auto target = text("target");
    if (!target) return refuse("invalid args: `target` must be a window label");
    deliver_to_label(*target, *event, payload);
    return finish(slot, Reply{true, "null"});
  }
  refuse(acl_refusal(call.command));
}

void Host::deliver(Window& w, const std::string& event, const std::string& payloadJson) {
  bool listening = false;
  for (const auto& [id, name] : w.listeners) {
    if (name == event) {
      listening = true;
      break;
    }
  }
  if (!listening) return;
  const gchar* uri = webkit_web_view_get_uri(w.view);
  if (!is_page_address(uri ? uri : "")) return;
  std::string script = "window.__QAVO_HOST__&&window.__QAVO_HOST__.__deliver({\"event\":" +
                       dump_compact(Json(event)) + ",\"payload\":" + payloadJson + "})";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Host::deliver_to_label(const std::string& label, const std::string& event, const std::string& payloadJson) {
  if (Window* w = find(label)) deliver(*w, event, payloadJson);
}

}  // namespace qavo::platform
