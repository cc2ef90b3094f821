/*
 * Supplies the JavaScript bridge between a page and the host, and the random secret that marks its
 * calls. The bridge text is one constant template; a secret is drawn as hex text and substituted
 * into a copy of it, so each copy can carry its own. In the page, a call becomes secret plus
 * message text, byte buffers are uploaded first and replaced by tokens, and the reply text settles
 * the caller's promise. Events come the other way, through a handler table kept inside the script.
 * The C++ functions share no mutable state, but whoever checks calls must keep the same secret
 * that went into the script.
 */
#include "platform/host_script.hpp"

#include <sys/random.h>

#include <cstdint>
#include <string>

namespace qavo::platform {

// Calls are posted as one string, or an object naming byte buffers posted ahead (see invoke). Replies arrive as text: "1" + JSON value on success, "0" + JSON error
// value otherwise, so an error rejects with the host's text unchanged. The
// host sends that text as the message's error text (no script value crosses
// over), so it arrives as the message of the post's rejection.
// Events reach a page through __deliver, which the host evaluates once per
// window; the page fans an event out to its own handlers.
std::string_view host_script() {
  // The script returns early if the bridge is already defined or the message channel is absent, so
  // running it twice is harmless. invoke('save', {a: 1}) posts the secret followed by J"save", a
  // newline and {"a":1}; a reply of 1null resolves to null, while 0"no" rejects with "no". A 5 MiB
  // buffer goes as pieces at offsets 0, 2 MiB and 4 MiB, each sent after the previous answer,
  // though separate buffers upload side by side; an empty one takes a single request. listen
  // stores its handler before calling the host, so an event arriving ahead of the reply still
  // finds it.
  static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (window.__QAVO_HOST__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.qavo) {
    return;
  }
  var channel = window.webkit.messageHandlers.qavo;
  // Child frames see the channel too; only this script knows the secret.
  var secret = '@@PAGE_SECRET@@';
  var handlers = new Map();
  var nextHandlerId = 1;

  // Top-level members holding a Uint8Array or an ArrayBuffer; null when none.
  function byteMembers(args) {
    var found = null;
    if (!args || typeof args !== 'object' || Array.isArray(args)) return null;
    Object.keys(args).forEach(function (key) {
      var value = args[key];
      if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
        found = found || {};
        found[key] = value;
      }
    });
    return found;
  }

  // Posts one buffer and resolves to the token the host keeps it under. The
  // first request names the whole size; a large buffer goes in pieces, each
  // a request of its own, so that other windows' calls pass between them. A
  // refused upload rejects with the host's text.
  var PIECE = 2 << 20;
  function postPiece(headers, body) {
    return fetch('qavo://localhost/__qavo_bytes__', { method: 'POST', headers: headers, body: body })
      .then(function (response) {
        if (response.ok) return response.text();
        return response.text().then(function (text) {
          throw text || 'byte upload failed: HTTP ' + response.status;
        }, function () {
          throw 'byte upload failed: HTTP ' + response.status;
        });
      }, function (error) {
        throw 'byte upload failed: ' + String(error && error.message || error);
      });
  }

  function postBytes(value) {
    var bytes = value instanceof ArrayBuffer ? new Uint8Array(value) : value;
    var size = bytes.byteLength;
    return postPiece({ 'X-Qavo-Upload-Size': String(size) }, bytes.subarray(0, PIECE)).then(function (token) {
      var at = PIECE;
      function next() {
        if (at >= size) return token;
        var offset = at;
        at = Math.min(size, at + PIECE);
        return postPiece({ 'X-Qavo-Upload': token, 'X-Qavo-Upload-Offset': String(offset) },
          bytes.subarray(offset, at)).then(next);
      }
      return next();
    });
  }

  // While the page is being hidden an upload's fetch would not finish before
  // the page goes: byte members then travel inside the JSON as arrays of
  // numbers, which the host takes the same way.
  var hiding = false;
  function inlineBytes(args, bytes) {
    var plain = {};
    Object.keys(args).forEach(function (key) {
      plain[key] = key in bytes ? Array.from(new Uint8Array(bytes[key])) : args[key];
    });
    return plain;
  }

  // The host's answer is the text the post is rejected with.
  function post(message) {
    return channel.postMessage(message).then(function (text) {
      if (typeof text === 'string') return text;
      throw 'host call was not answered';
    }, function (error) {
      var text = error && error.message;
      if (typeof text === 'string' && (text.charAt(0) === '1' || text.charAt(0) === '0')) return text;
      throw String(text || error);
    });
  }

  function invoke(command, args) {
    // One string per call (cheaper to pass than an object): "J", the command
    // as a JSON string, "\n" and the JSON arguments; or "B" and the command
    // as a JSON string for a bytes payload. Byte buffers among the arguments
    // are posted first and named by token: {m: text, b: {key: token}}.
    var message;
    var bytes = null;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        message = 'B' + JSON.stringify(String(command));
      } else {
        bytes = byteMembers(args);
        var plain = args === undefined ? {} : args;
        if (bytes && hiding) {
          plain = inlineBytes(args, bytes);
          bytes = null;
        } else if (bytes) {
          plain = {};
          Object.keys(args).forEach(function (key) { if (!(key in bytes)) plain[key] = args[key]; });
        }
        message = 'J' + JSON.stringify(String(command)) + '\n' + JSON.stringify(plain);
      }
    } catch (error) {
      return Promise.reject(String(error && error.message || error));
    }
    var sent;
    if (bytes) {
      var keys = Object.keys(bytes);
      sent = Promise.all(keys.map(function (key) { return postBytes(bytes[key]); })).then(function (tokens) {
        var named = {};
        keys.forEach(function (key, i) { named[key] = tokens[i]; });
        return post({ m: secret + message, b: named });
      });
    } else {
      sent = post(secret + message);
    }
    return sent.then(function (text) {
      var value = JSON.parse(text.slice(1));
      if (text.charAt(0) === '1') return value;
      throw value;
    });
  }

  function unlisten(event, eventId) {
    handlers.delete(eventId);
    return invoke('plugin:event|unlisten', { event: event, eventId: eventId });
  }

  function listen(event, handler) {
    var id = nextHandlerId++;
    handlers.set(id, { event: event, handler: handler });
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function () {
      return function () { return unlisten(event, id).catch(function () {}); };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload })
      .then(function () {});
  }

  function emitTo(target, event, payload) {
    var label = target && typeof target === 'object' ? target.label : target;
    return invoke('plugin:event|emit_to',
      { target: label, event: event, payload: payload === undefined ? null : payload }).then(function () {});
  }

  function convertFileSrc(path, protocol) {
    return (protocol || 'asset') + '://localhost/' + encodeURIComponent(path);
  }

  function deliver(message) {
    handlers.forEach(function (entry, id) {
      if (entry.event !== message.event) return;
      try {
        entry.handler({ event: message.event, id: id, payload: message.payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  // The window is closing: the page hears "pagehide" while its calls still
  // reach the host (the host destroys the view once this returns).
  var closed = false;
  function closing() {
    if (closed) return 0;
    closed = true;
    try {
      window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
    } catch (error) {
      setTimeout(function () { throw error; });
    }
    return 0;
  }
  // Registered before any page script, so it runs ahead of the page's own
  // "pagehide" handlers (the host's close notice dispatches the same event).
  window.addEventListener('pagehide', function () { hiding = true; }, true);
  window.addEventListener('pageshow', function () { hiding = closed; }, true);

  Object.defineProperty(window, '__QAVO_HOST__', {
    value: Object.freeze({
      invoke: invoke,
      convertFileSrc: convertFileSrc,
      emit: emit,
      emitTo: emitTo,
      listen: listen,
      unlisten: unlisten,
      __deliver: deliver,
      __closing: closing
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";
  // The view points at a string literal, so it stays valid for the whole run. It still holds the
  // placeholder; a page needs the text from host_script_for.
  return script;
}

// Works on its own copy, leaving the shared template ready for the next secret. The secret lands
// unescaped between single quotes in the script, so it must contain no quote, backslash or line
// break; the hex digits from new_page_secret meet that.
std::string host_script_for(std::string_view secret) {
  std::string script(host_script());
  // Has to match the marker in the script text character for character; change the two together.
  constexpr std::string_view placeholder = "@@PAGE_SECRET@@";
  // Replaces the first match alone, so the marker must not appear earlier in the script, not even
  // in a comment. With a 48-character secret in place of the 15-character marker the text grows by
  // 33. Were the marker absent, find would give npos and replace would throw std::out_of_range.
  script.replace(script.find(placeholder), placeholder.size(), secret);
  return script;
}

// Draws 24 bytes (192 bits) from the kernel's random source and returns them as 48 lowercase hex
// digits, a form that can stand in a JavaScript string as it is.
std::string new_page_secret() {
  uint8_t raw[24];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop goes on until the array is full:
  // after 10 bytes, the next request is for 14 at raw + 10.
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    // An interrupted call returns -1 and is simply repeated. Adding that value would wrap got to a
    // huge number and end the loop with bytes still unset.
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first, with leading zeros kept: 0xa7 becomes "a7" and 5
  // becomes "05". The length is therefore the same for every secret. The bytes are unsigned, so
  // both indexes stay within 0 to 15.
  for (uint8_t b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace qavo::platform
