/*
 * Carries the page's provider requests, picture uploads and asset downloads over HTTP. Provider
 * calls fetch the stored key and settle the proxy before anything is sent, then pass through
 * exchange_for_page, which limits the reply and writes it as JSON text. Uploads take their picture
 * from memory or from an open file, while downloads need no key and stream into an asset file that
 * is committed only after a good status. The request holds plain pointers to its sink and source,
 * so both must outlive http_exchange. The functions ending in _with, and upload_image_to_provider,
 * take TransportOptions; the plain commands call them with defaults.
 */
#include "providers/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/asset_stream.hpp"
#include "files/commands.hpp"
#include "files/folders.hpp"
#include "lib/utf8.hpp"
#include "providers/gateway.hpp"
#include "providers/key_store.hpp"
#include "providers/multipart.hpp"

namespace qavo::providers {
namespace {

constexpr const char* kKeyMissing = "provider_key_missing: 请先保存 Provider API Key。";

// Absent and unreadable keys both carry the provider_key_missing prefix, while a refused one
// passes on its own text alone.
Result<std::string> key_for(const std::string& keyRef) {
  auto found = lookup_provider_key(keyRef);
  switch (found.state) {
    case KeyState::Found:
      return std::move(found.key);
    case KeyState::Absent:
      return fail(kKeyMissing + found.text);
    case KeyState::Unreadable:
      return fail("provider_key_missing: " + found.text);
    case KeyState::Refused:
      break;
  }
  return fail(found.text);
}

EnvLookup env_of(const TransportOptions& options) { return options.env ? *options.env : process_env(); }

// The provider client: the desktop's proxy unless the environment names one.
Result<ClientConfig> provider_client(const TransportOptions& options) {
  // The environment goes into both the plan and the config, so the two work from the same values.
  // A plan that fails its check ends the request here, before any connection is made.
  ClientConfig config;
  config.env = env_of(options);
  auto settings = options.systemProxy ? *options.systemProxy : system::read_system_proxy_settings();
  ProxyPlan plan = provider_proxy_plan(settings, config.env);
  if (auto ok = check_proxy_plan(plan); !ok) return Error{ok.error()};
  config.plan = plan;
  config.testCaFile = options.testCaFile;
  return config;
}

// A provider's reply body as it comes in, counted by the size it takes inside
// the reply to the page: a control byte grows six-fold and a broken sequence
// up to three-fold there, so it is that size the limit holds to.
struct ReplyBody : BodySink {
  std::string bytes;
  JsonStringSize passed;
  uint64_t limit = 0;
  bool write(const char* data, size_t size) override {
    passed.add(std::string_view(data, size));
    // Checked before the append, so `bytes` does not take in the chunk that crosses the limit.
    // Returning false refuses it, and failure() supplies the text.
    if (passed.at_least() > limit) return false;
    bytes.append(data, size);
    return true;
  }
  std::string failure() const override { return reply_too_large_text(); }
};

// ProviderHttpResponse written straight from the received bytes, in one
// buffer of its final size: no decoded copy of the body and no JSON tree.
RawJson response_text(const HttpResponse& response, const ReplyBody& body) {
  OrderedJson headers = OrderedJson::object();
  for (const auto& [name, value] : collect_response_headers(response.headers)) headers[name] = value;
  // Status 200 with body hi and no headers comes out as {"status":200,"body":"hi","headers":{}}.
  // The body is escaped straight into the buffer between head and tail.
  const std::string head = "{\"status\":" + std::to_string(response.status) + ",\"body\":\"";
  const std::string tail = "\",\"headers\":" + dump_compact(headers) + "}";
  RawJson out;
  out.text.reserve(head.size() + body.passed.total() + tail.size());
  out.text += head;
  append_json_string_content(out.text, body.bytes);
  out.text += tail;
  return out;
}

// Sends a provider request whose reply goes to the page, with both limits on
// the reply.
Result<RawJson> exchange_for_page(const TransportOptions& options, HttpRequest& request, const ClientConfig& client) {
  // The same figure bounds the bytes received and, through the sink, their escaped size. With a
  // limit of 600, a reply of 101 zero bytes passes the first but not the second, as each becomes
  // six characters.
  const uint64_t limit = options.maxBodyBytes.value_or(kMaxReplyBytes);
  ReplyBody body;
  body.limit = limit;
  request.bodyLimit = BodyLimit{limit, reply_too_large_text()};
  // Points to a local, so the request is good for this one exchange and must not be sent again
  // after the return.
  request.sink = &body;
  auto response = http_exchange(request, client);
  if (!response) return Error{response.error()};
  if (body.passed.total() > limit) return fail(reply_too_large_text());  // a sequence cut at the very end
  return response_text(response.value(), body);
}

// Accepts tabs and the bytes 0x20 to 0x7E; an empty value passes. Control characters and non-ASCII
// bytes are refused.
bool printable_header_value(const std::string& value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

// One text for all three places that hold the reply to its limit. The figure in it is fixed and
// does not follow maxBodyBytes, so it must be changed along with the default.
std::string reply_too_large_text() {
  return "provider_response_read_failed: 读取 Provider 响应失败：响应超过 64 MiB 上限，已停止读取。";
}

std::string download_too_large_text() {
  return "provider_response_read_failed: 下载远程文件失败：文件超过 200 MiB 上限，已停止下载，未保存任何文件。";
}

bool valid_http_method(const std::string& method) { return is_token(method); }

Result<RawJson> provider_request_with(const TransportOptions& options, const std::string& keyRef,
                                      const std::string& url, const std::string& method,
                                      const std::optional<Json>& body) {
  // Key, method and proxy are checked in this order, and the first failure is the one reported;
  // nothing has been sent by then.
  auto key = key_for(keyRef);
  if (!key) return Error{key.error()};
  if (!valid_http_method(method)) return fail("无效请求方法：invalid HTTP method");
  auto client = provider_client(options);
  if (!client) return Error{client.error()};

  HttpRequest request;
  request.method = method;
  request.url = url;
  request.bearer = key.value();
  request.timeLimit = options.timeLimit.value_or(kRequestTimeLimit);
  // A JSON null counts as no body, so neither a body nor a Content-Type is sent for it.
  if (body && !body->is_null()) {
    request.body = dump_compact(*body);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  return exchange_for_page(options, request, client.value());
}

namespace {

// The picture of an upload: bytes the page sent, or an open file of a
// checked size that is read while it is sent.
struct UploadContent {
  // A set pointer selects the in-memory form; otherwise fd and fileSize must describe an open
  // file. Nothing here is owned: the caller keeps the bytes and the descriptor alive until the
  // upload ends.
  const std::vector<uint8_t>* bytes = nullptr;
  int fd = -1;
  uint64_t fileSize = 0;
};

Result<RawJson> upload_form(const TransportOptions& options, const std::string& keyRef, const std::string& url,
                            const std::string& fileName, const std::string& contentType,
                            const UploadContent& content) {
  auto key = key_for(keyRef);
  if (!key) return Error{key.error()};
  auto mime = parse_mime_type(contentType);
  if (!mime) return Error{mime.error()};
  auto client = provider_client(options);
  if (!client) return Error{client.error()};

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.bearer = key.value();
  request.timeLimit = options.timeLimit.value_or(kUploadTimeLimit);
  // Declared outside the branch because request.source points into it until the exchange is over.
  std::optional<FileFormSource> source;
  if (content.bytes) {
    MultipartBody form = build_file_form(fileName, mime.value(), *content.bytes);
    request.headers.emplace_back("Content-Type", form.contentType);
    request.body = std::move(form.bytes);
  } else {
    FormFrame frame = file_form_frame(fileName, mime.value());
    // The content type is copied into the headers before the frame is moved into the source below.
    request.headers.emplace_back("Content-Type", frame.contentType);
    source.emplace(std::move(frame), content.fd, content.fileSize,
                   [](std::error_code ec) { return files::file_error_class("读取本地图片", ec); });
    request.source = &*source;
  }
  return exchange_for_page(options, request, client.value());
}

// Closes the descriptor on every way out; a negative one, from a failed open, is left alone.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<RawJson> upload_image_to_provider(const TransportOptions& options, const std::string& keyRef,
                                         const std::string& url, const std::string& fileName,
                                         const std::string& contentType, const std::vector<uint8_t>& bytes) {
  return upload_form(options, keyRef, url, fileName, contentType, UploadContent{&bytes});
}

std::string upload_too_large_text() {
  return "file_io_error: 读取本地图片失败：图片超过 50 MiB 上限，服务商不会接受，未上传。";
}

Result<RawJson> upload_image_from_path_with(const TransportOptions& options, const std::string& keyRef,
                                            const std::string& url, const std::string& filePath,
                                            const std::string& fileName, const std::string& contentType) {
  // Non-blocking, so that opening a FIFO cannot hang; only a regular file is
  // read (a device could be read without end).
  FdCloser file{::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return fail(files::file_error_class("读取本地图片", {errno, std::generic_category()}));
  // Type and size are read from the open descriptor, so they belong to the file that is sent even
  // if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return fail(files::file_error_class("读取本地图片", {errno, std::generic_category()}));
  if (!S_ISREG(st.st_mode)) return fail("file_invalid_path: 读取本地图片失败：不是普通文件，不能上传");
  // Refused by its size before a byte of it is read.
  const auto size = static_cast<uint64_t>(st.st_size);
  // A file of exactly the limit is still accepted; one byte more is refused.
  if (size > options.maxUploadBytes.value_or(kMaxUploadImageBytes)) return fail(upload_too_large_text());
  // The descriptor stays open through this call, as `file` is destroyed only after it returns.
  return upload_form(options, keyRef, url, fileName, contentType, UploadContent{nullptr, file.fd, size});
}

Result<OrderedJson> download_remote_asset_with(const TransportOptions& options, const AppHandle& app,
                                               const std::string& url, const std::string& defaultFilename,
                                               const std::string& subdir,
                                               const std::optional<std::string>& workspaceDir) {
  // Downloads never read the desktop's proxy: the environment only.
  ClientConfig config;
  config.env = env_of(options);
  config.testCaFile = options.testCaFile;
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeLimit = options.timeLimit.value_or(kDownloadTimeLimit);
  request.bodyLimit = BodyLimit{options.maxBodyBytes.value_or(kMaxDownloadBytes), download_too_large_text()};
  // Streamed to a temporary file beside its target: the body is never held
  // in memory, and a failed download leaves no file.
  struct Sink : BodySink {
    files::AssetStream file;
    std::string error;
    Sink(const std::string& name, const std::string& subdir, const std::optional<std::string>& workspace)
        : file(name, subdir, workspace) {}
    bool write(const char* data, size_t size) override {
      // The write answers with a text on failure. It is kept so that failure() can give the real
      // cause, such as a full disk, once the transfer has stopped.
      auto failed = file.write(data, size);
      if (failed) error = *failed;
      return !failed;
    }
    std::string failure() const override { return error; }
  } sink(defaultFilename, subdir, workspaceDir);
  request.sink = &sink;
  auto response = http_exchange(request, config, /*stopOnErrorStatus=*/true);
  if (!response) return Error{response.error()};
  const HttpResponse& r = response.value();
  // Returns without a commit, so an error page is not saved as a picture.
  if (r.status < 200 || r.status > 299) return fail("远程图片下载失败：HTTP " + std::to_string(r.status));

  std::optional<std::string> declared;
  // Header names are matched without regard to ASCII case, so Content-Type and content-type both
  // count. If the header comes more than once, the last value stands.
  for (const auto& [name, value] : r.headers) {
    std::string lower = name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "content-type") declared = value;
  }
  // A missing or unprintable type falls back to the generic binary one; the download itself still
  // succeeds.
  std::string contentType =
      declared && printable_header_value(*declared) ? *declared : std::string("application/octet-stream");
  (void)app;
  // The step that keeps the file, reached only after a complete exchange with a 2xx status.
  return sink.file.commit(contentType);
}

Result<RawJson> provider_request(const AppHandle& /*app*/, const std::string& keyRef, const std::string& url,
                                 const std::string& method, const std::optional<Json>& body) {
  // Empty options mean the process environment, the desktop's proxy settings and the default time
  // and size limits.
  return provider_request_with({}, keyRef, url, method, body);
}

Result<RawJson> provider_upload_image(const AppHandle& /*app*/, const std::string& keyRef,
                                      const std::string& url, const std::string& fileName,
                                      const std::string& contentType, const std::vector<uint8_t>& bytes) {
  return upload_image_to_provider({}, keyRef, url, fileName, contentType, bytes);
}

Result<RawJson> provider_upload_image_from_path(const AppHandle& /*app*/, const std::string& keyRef,
                                                const std::string& url, const std::string& filePath,
                                                const std::string& fileName, const std::string& contentType) {
  return upload_image_from_path_with({}, keyRef, url, filePath, fileName, contentType);
}

Result<OrderedJson> download_remote_asset(const AppHandle& app, const std::string& url,
                                          const std::string& defaultFilename, const std::string& subdir,
                                          const std::optional<std::string>& workspaceDir) {
  return download_remote_asset_with({}, app, url, defaultFilename, subdir, workspaceDir);
}

}  // namespace qavo::providers
