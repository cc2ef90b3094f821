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
  auto* w = static_cast<Window*>(window);
  // Only the reply is kept past this handler; `value` and its context stay
  // the engine's.
  auto* slot = new ReplySlot(reply, *w);
  try {
    accept_message(w, value, slot);
  } catch (const std::exception& error) {
    // Nothing was queued: the call is answered here.
    answer_now(slot, Reply{false, dump_compact(Json(std::string("host call failed: ") + error.what()))});
  }
  return TRUE;
}

// A call refused before it was queued.
void Host::answer_now(ReplySlot* slot, const Reply& reply) {
  if (g_host) g_host->finish(slot, reply);
  else delete slot;
}

void Host::accept_message(Window* w, JSCValue* value, ReplySlot* slot) {
  Host* host = g_host;
  PendingCall call;
  call.label = w->label;
  call.slot = slot;

  // The window's secret, then "J" + command as a JSON string + "\n" + JSON
  // arguments, or "B" + command as a JSON string (bytes payload); or an
  // object {m: that text, b: {key: token}} naming byte buffers posted ahead
  // of the call.
  std::string message;
  JSCValue* text_value = value;
  JSCValue* owned_text = nullptr;
  const bool withBuffers = jsc_value_is_object(value) && !jsc_value_is_array(value);
  if (withBuffers) {
    owned_text = jsc_value_object_get_property(value, "m");
    text_value = owned_text;
  }
  if (text_value && jsc_value_is_string(text_value)) {
    gchar* text = jsc_value_to_string(text_value);
    message = text;
    g_free(text);
  }
  if (owned_text) g_object_unref(owned_text);

  // Only the window's main frame holds the secret: a message from any other
  // frame has no effect, its buffers included.
  std::string_view body = message;
  if (!strip_page_secret(body, w->secret)) {
    if (!w->strayCallLogged) {
      w->strayCallLogged = true;
      g_debug("window %s: a host call from outside its main frame was refused", w->label.c_str());
    }
    answer_now(slot, Reply{false, "\"host calls are accepted from the window's own page only\""});
    return;
  }
  // Byte members are taken only from the page itself; a refused one (too
  // large, expired, unknown) is the call's answer.
  if (withBuffers) {
    const std::string bytesRefused =
        host ? host->take_binary_members(value, w->label, call.binaryArgs) : "malformed host call";
    if (!bytesRefused.empty()) {
      answer_now(slot, Reply{false, dump_compact(Json(bytesRefused))});
      return;
    }
  }
  std::optional<CallText> parsed = parse_call_text(body);
  if (!host || !parsed) {
    answer_now(slot, Reply{false, "\"malformed host call\""});
    return;
  }
  call.command = std::move(parsed->command);
  call.bytesPayload = parsed->bytesPayload;
  call.argsJson = parsed->args;
  if (call.bytesPayload) call.binaryArgs.clear();

  // Only pages of the page scheme may reach the host.
  const gchar* uri = webkit_web_view_get_uri(w->view);
  if (!is_page_address(uri ? uri : "")) {
    // The access list admits the event operations only for local pages.
    const std::string refusal = call.command.rfind("plugin:", 0) == 0 ? acl_refusal(call.command)
                                                                        : "Command " + call.command + " not allowed from this page";
    answer_now(slot, Reply{false, dump_compact(Json(refusal))});
    return;
  }
  host->enqueue(std::move(call));
}

// The byte members of a call object: each member of its "b" object is the
// token of a posted buffer, taken here (all of them, so that none is left
// pending). The refusal text for anything else: a missing, reused or expired
// token, or a "b" that is no object.
std::string Host::take_binary_members(JSCValue* call, const std::string& caller, std::vector<BinaryArg>& out) {
  std::string refusal;
  JSCValue* members = jsc_value_object_get_property(call, "b");
  const bool object = members && jsc_value_is_object(members) && !jsc_value_is_array(members);
  if (!object) refusal = "malformed host call";
  gchar** names = object ? jsc_value_object_enumerate_properties(members) : nullptr;
  for (gchar** name = names; name && *name; ++name) {
    JSCValue* member = jsc_value_object_get_property(members, *name);
    if (member && jsc_value_is_string(member)) {
      gchar* token = jsc_value_to_string(member);
      auto bytes = uploads_.take(token ? token : "", caller);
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
  const Window* w = find(slot->label);
  if (w && w->serial == slot->serial && w->document == slot->document) slot->send(reply);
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
  auto operation = parse_event_operation(call.command, call.argsJson);
  if (!operation) return finish(slot, Reply{false, dump_compact(Json(operation.error()))});
  EventOperation& op = operation.value();
  using Kind = EventOperation::Kind;
  switch (op.kind) {
    case Kind::Listen:
    case Kind::Unlisten:
      if (Window* caller = find(call.label)) {
        if (op.kind == Kind::Listen) caller->listeners[op.id] = op.event;
        else caller->listeners.erase(op.id);
      }
      return finish(slot, Reply{true, op.kind == Kind::Listen ? std::to_string(op.id) : "null"});
    case Kind::Emit:
      for (auto& [label, w] : windows_) deliver(*w, op.event, op.payloadJson);
      return finish(slot, Reply{true, "null"});
    case Kind::EmitTo:
      deliver_to_label(op.target, op.event, op.payloadJson);
      return finish(slot, Reply{true, "null"});
  }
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
