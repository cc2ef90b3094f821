// The two schemes' request handlers: "qavo" serves the embedded pages and
// takes the byte uploads posted ahead of calls, "asset" serves local files.

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_catalogue.hpp"
#include "files/active_workspace.hpp"
#include "lib/receive_buffer.hpp"
#include "platform/host_internal.hpp"

namespace qavo::platform {

using namespace host_detail;

namespace {

// Where a page posts the bytes of a coming call (see host_script).
constexpr const char* kBytesPath = "/__qavo_bytes__";
// An open-ended range ("bytes=0-") of a large video is answered in chunks.
constexpr std::uint64_t kMaxRangeChunk = 8u << 20;

void finish_request(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* body,
                    const std::string& contentType, SoupMessageHeaders* headers) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, reason);
  if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
  GBytes* empty = g_bytes_new(nullptr, 0);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qavo://localhost");
  finish_request(request, status, reason, empty, "", headers);
  g_bytes_unref(empty);
}

void finish_failed(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request could not be answered");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string guess_type(const std::string& path, const guchar* head, gsize headLength) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), head, headLength, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  std::string result = mime ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return result;
}

}  // namespace

void Host::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  bool answered = false;
  guarded("page request", [&] { answered = static_cast<Host*>(self)->answer_page(request); });
  if (!answered) finish_failed(request);
}

bool Host::answer_page(WebKitURISchemeRequest* request) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_address(uri ? uri : "")) {
    finish_empty(request, 404, "Not Found");
    return true;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const gchar* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    if (g_strcmp0(method, "POST") == 0 && g_strcmp0(path, kBytesPath) == 0) {
      accept_bytes(request);
    } else {
      finish_empty(request, 405, "Method Not Allowed");
    }
    return true;
  }
  ServedAsset asset = serve_embedded_asset(path ? path : "/");
  if (!asset.found) return false;  // not even the root page: the load fails
  GBytes* body = g_bytes_new(asset.body.data(), asset.body.size());
  finish_request(request, 200, "OK", body, asset.contentType, nullptr);
  g_bytes_unref(body);
  return true;
}

// A page's bytes for a coming call: read off the request body on a worker
// thread, counted against the upload limits (a body that passes one stops
// being read and nothing of it is kept), then kept under a token the page
// names in the call.
//
// The first request names the whole size ("X-Qavo-Upload-Size"), carries the
// body or its first piece and answers the token; each further piece names
// the token ("X-Qavo-Upload") and its offset ("X-Qavo-Upload-Offset") and
// answers the token again. The engine gives no Content-Length, so the size
// lets the buffer be allocated once, at its final length. A body without
// these headers is read whole, as it comes.
namespace {

constexpr gsize kBodyChunk = gsize{1} << 20;

struct BodyRead {
  WebKitURISchemeRequest* request = nullptr;
  GInputStream* body = nullptr;
  // A body sent whole
  std::optional<ByteUploads::Incoming> incoming;
  std::vector<uint8_t> bytes;
  // A piece of a body sent in pieces
  std::string token;
  std::optional<ByteUploads::Piece> piece;
  size_t got = 0;
  std::string refusal;  // set when a limit stopped the read
  bool failed = false;  // the stream itself failed
  ~BodyRead() {
    if (body) g_object_unref(body);
    if (request) g_object_unref(request);
  }
};

void read_whole(BodyRead* read) {
  for (;;) {
    const size_t had = read->bytes.size();
    read->bytes.resize(had + kBodyChunk);
    GError* error = nullptr;
    const gssize got = g_input_stream_read(read->body, read->bytes.data() + had, kBodyChunk, nullptr, &error);
    read->bytes.resize(had + static_cast<size_t>(std::max<gssize>(got, 0)));
    if (got < 0) {
      if (error) g_error_free(error);
      read->failed = true;
      break;
    }
    if (got == 0) break;
    if (auto refused = read->incoming->grow(static_cast<size_t>(got))) {
      read->refusal = *refused;
      read->bytes.resize(had);
      break;
    }
  }
  if (!read->refusal.empty() || read->failed) std::vector<uint8_t>().swap(read->bytes);
  else read->bytes.shrink_to_fit();
}

// A piece goes straight into its place in the body's buffer.
void read_piece(BodyRead* read) {
  ByteUploads::Piece& piece = *read->piece;
  std::vector<uint8_t>& buffer = *piece.buffer;
  // The first piece: allocated here, off the main thread.
  if (buffer.size() != piece.size) buffer = receive_buffer(piece.size);
  uint8_t* at = buffer.data() + piece.offset;
  size_t room = piece.room;
  for (;;) {
    uint8_t spare[1];
    GError* error = nullptr;
    // Past the declared size one byte is enough to know the body is too long.
    const gssize got = room > 0 ? g_input_stream_read(read->body, at, std::min(room, kBodyChunk), nullptr, &error)
                                : g_input_stream_read(read->body, spare, 1, nullptr, &error);
    if (got < 0) {
      if (error) g_error_free(error);
      read->failed = true;
      return;
    }
    if (got == 0) return;
    if (room == 0) {
      read->refusal = upload_too_large_text();
      return;
    }
    at += got;
    room -= static_cast<size_t>(got);
    read->got += static_cast<size_t>(got);
  }
}

void read_body(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* read = static_cast<BodyRead*>(data);
  if (read->piece) read_piece(read);
  else read_whole(read);
  g_input_stream_close(read->body, nullptr, nullptr);
  g_task_return_boolean(task, TRUE);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& text) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qavo://localhost");
  finish_request(request, status, reason, body, "text/plain; charset=utf-8", headers);  // the response owns the headers
  g_bytes_unref(body);
}

void refuse_upload(WebKitURISchemeRequest* request, const std::string& text) {
  if (text == upload_too_large_text()) {
    finish_text(request, 413, "Content Too Large", text);
  } else {
    finish_text(request, 503, "Service Unavailable", text);
  }
}

// A header's value as a byte count; nullopt when absent or not a plain number.
std::optional<size_t> count_header(SoupMessageHeaders* headers, const char* name) {
  const char* text = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!text || !*text || std::strlen(text) > 15) return std::nullopt;
  size_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(*c - '0');
  }
  return value;
}

}  // namespace

void Host::accept_bytes(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  // Only a window's own pages may post; a sandboxed frame's request (Origin
  // "null") is refused before its body is touched: the engine cannot hand
  // over a Blob body and ends the process trying.
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if ((origin && origin != kPageOrigin) || (referer && !is_page_address(referer))) {
    finish_empty(request, 403, "Forbidden");
    return;
  }
  const char* token = headers ? soup_message_headers_get_one(headers, "X-Qavo-Upload") : nullptr;
  const auto size = count_header(headers, "X-Qavo-Upload-Size");
  auto read = std::make_unique<BodyRead>();
  // A body belongs to the window that posted it: only its calls take it, and
  // only it sends the pieces of one sent in pieces.
  std::string owner;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (const auto& [label, w] : windows_) {
    if (w->view == view) owner = label;
  }
  if (token || size || (headers && soup_message_headers_get_one(headers, "X-Qavo-Upload-Size"))) {
    const auto offset = token ? count_header(headers, "X-Qavo-Upload-Offset") : std::optional<size_t>(0);
    std::string refusal;
    if (owner.empty() || !offset || (!token && !size)) refusal = upload_missing_text();
    if (refusal.empty() && !token) {
      auto opened = uploads_.open(*size, owner);
      if (opened) read->token = opened.value();
      else refusal = opened.error();
      sweep_uploads_later();
    } else if (refusal.empty()) {
      read->token = token;
    }
    if (refusal.empty() && !token && *size == 0) {
      finish_text(request, 200, "OK", read->token);  // nothing to wait for
      return;
    }
    if (refusal.empty()) {
      auto piece = uploads_.begin_piece(read->token, owner, *offset);
      if (piece) read->piece = std::move(piece).value();
      else refusal = piece.error();
    }
    if (!refusal.empty()) {
      refuse_upload(request, refusal);
      return;
    }
  } else {
    if (owner.empty()) {
      refuse_upload(request, upload_missing_text());
      return;
    }
    auto incoming = uploads_.begin(owner);
    if (!incoming) {
      refuse_upload(request, incoming.error());
      return;
    }
    read->incoming.emplace(std::move(incoming).value());
  }
  read->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  read->body = webkit_uri_scheme_request_get_http_body(request);
  if (!read->body) read->body = g_memory_input_stream_new();
  GTask* task = g_task_new(nullptr, nullptr, &Host::on_bytes_read, nullptr);
  g_task_set_task_data(task, read.release(), [](gpointer data) { delete static_cast<BodyRead*>(data); });
  g_task_run_in_thread(task, read_body);
  g_object_unref(task);
}

void Host::on_bytes_read(GObject*, GAsyncResult* result, gpointer) {
  auto* read = static_cast<BodyRead*>(g_task_get_task_data(G_TASK(result)));
  guarded("byte upload", [&] {
    if (read->piece) {
      const bool ok = !read->failed && read->refusal.empty() && g_host;
      read->piece.reset();  // the store alone holds the buffer again
      if (g_host) g_host->uploads_.end_piece(read->token, read->got, ok);
      if (!ok) {
        if (read->failed || !g_host) finish_empty(read->request, 500, "Internal Server Error");
        else refuse_upload(read->request, read->refusal);
        return;
      }
      // The token again: the page goes on by it.
      finish_text(read->request, 200, "OK", read->token);
      return;
    }
    if (read->failed || !g_host) {
      read->incoming.reset();
      finish_empty(read->request, 500, "Internal Server Error");
      return;
    }
    if (!read->refusal.empty()) {
      read->incoming.reset();
      refuse_upload(read->request, read->refusal);
      return;
    }
    auto token = g_host->uploads_.finish(std::move(*read->incoming), std::move(read->bytes));
    read->incoming.reset();
    if (!token) {
      refuse_upload(read->request, token.error());
      return;
    }
    g_host->sweep_uploads_later();
    finish_text(read->request, 200, "OK", token.value());
  });
}

// Unclaimed buffers are dropped by a timer, not only when the next arrives.
void Host::sweep_uploads_later() {
  if (uploadSweep_) return;
  uploadSweep_ = g_timeout_add_seconds(kUploadSweepSeconds, [](gpointer self) -> gboolean {
    auto* host = static_cast<Host*>(self);
    if (host->uploads_.expire() > 0) return G_SOURCE_CONTINUE;
    host->uploadSweep_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

void Host::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  bool answered = false;
  guarded("asset request", [&] { answered = static_cast<Host*>(self)->answer_asset(request); });
  if (!answered) finish_failed(request);
}

bool Host::answer_asset(WebKitURISchemeRequest* request) {
  Host* host = this;
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  host->scope_.workspace = files::active_workspace();  // follows a workspace change
  AssetLookup found = lookup_asset(uri ? uri : "", host->scope_);
  if (found.status != 200) {
    if (found.status == 403) {
      finish_empty(request, 403, "Forbidden");
    } else {
      finish_empty(request, 404, "Not Found");
    }
    return true;
  }

  // The file checked above, opened with no link followed on the way: a
  // folder swapped for a link since then is refused, not followed; nor is a
  // private file reached through a hard link.
  const int fd = open_scoped_file(found.path, host->scope_);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    finish_empty(request, 403, "Forbidden");
    return true;
  }
  GInputStream* input = g_unix_input_stream_new(fd, TRUE);  // owns the descriptor
  const auto size = static_cast<std::uint64_t>(st.st_size);

  SoupMessageHeaders* requestHeaders = webkit_uri_scheme_request_get_http_headers(request);
  const char* rangeHeader = requestHeaders ? soup_message_headers_get_one(requestHeaders, "Range") : nullptr;
  RangeRequest range = parse_range(rangeHeader ? rangeHeader : "", size, kMaxRangeChunk);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qavo://localhost");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges");

  if (range.kind == RangeKind::Unsatisfiable) {
    soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
    GBytes* empty = g_bytes_new(nullptr, 0);
    finish_request(request, 416, "Range Not Satisfiable", empty, "", headers);
    g_bytes_unref(empty);
    g_object_unref(input);
    return true;
  }

  if (range.kind == RangeKind::None) {
    // The whole file streams from disk; nothing is held in memory.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(input, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, guess_type(found.path, nullptr, 0).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(input);
    return true;
  }

  // A range is read into memory, at most one chunk of it; the reply's
  // Content-Range says how much was sent.
  const std::uint64_t start = range.range.start;
  const std::uint64_t length = std::min(range.range.length, kMaxRangeChunk);
  std::string buffer(static_cast<std::size_t>(length), '\0');
  gsize got = 0;
  while (got < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<gsize>(n);
  }
  g_object_unref(input);
  if (got == 0) {
    soup_message_headers_unref(headers);
    finish_empty(request, 404, "Not Found");
    return true;
  }
  buffer.resize(got);
  std::string type = guess_type(found.path, reinterpret_cast<const guchar*>(buffer.data()), std::min<gsize>(got, 4096));
  std::string contentRange =
      "bytes " + std::to_string(start) + "-" + std::to_string(start + got - 1) + "/" + std::to_string(size);
  soup_message_headers_append(headers, "Content-Range", contentRange.c_str());
  GBytes* body = g_bytes_new(buffer.data(), buffer.size());
  finish_request(request, 206, "Partial Content", body, type, headers);
  g_bytes_unref(body);
  return true;
}

}  // namespace qavo::platform
