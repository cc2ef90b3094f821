/*
 * Scaffolding for provider tests: a throwaway app-data environment, a fake provider running as a
 * child Node process, and small helpers for base64, ports, certificates and environment lookups.
 * The fake is started with pipes on its stdin and stdout and reports its ports as one JSON line;
 * after that, tests steer it over HTTP through its control endpoints. The temporary environment
 * changes variables of the whole process and puts them back on destruction, so it has to outlive
 * any code that reads them.
 */
#include "support.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "files/folders.hpp"

extern char** environ;

namespace qavo::providers::testing {
namespace fs = std::filesystem;

namespace {

// Resolved from this source file's location, so tests/cpp/providers/../../fake-provider becomes
// tests/fake-provider. The path is only tidied as text; nothing checks that the script exists.
std::string fake_script() {
  fs::path here = fs::path(__FILE__).parent_path();
  return (here / ".." / ".." / "fake-provider" / "fake-provider.mjs").lexically_normal().string();
}

// libcurl may call this several times per response, so it appends. Returning anything other than
// the full byte count would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// With a body this sends a POST, without one a GET. Only transport errors throw; an HTTP error
// status still returns its body.
std::string control(const std::string& url, const std::optional<std::string>& body) {
  CURL* h = curl_easy_init();
  std::string out;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  if (body) {
    // libcurl keeps this pointer without copying the data, so the body has to stay alive until the
    // transfer ends.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) throw std::runtime_error("fake provider control failed: " + std::string(curl_easy_strerror(rc)));
  return out;
}

}  // namespace

// Opt-in switch: an unset variable or any value other than exactly "1" gives false.
bool keyring_run() {
  const char* v = std::getenv("QAVO_KEYRING_TESTS");
  return v && std::string(v) == "1";
}

void TempAppData::set(const char* name, const std::optional<std::string>& value) {
  // Only the first call for a name records the old value, so setting it twice still restores the
  // original. An empty optional records that the variable was not set.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

TempAppData::TempAppData(bool keepSessionBus) {
  std::random_device rd;
  root_ = fs::temp_directory_path() / ("qavo-providers-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(root_ / "xdg");
  fs::create_directories(root_ / "runtime");
  fs::create_directories(workspace());
  set("XDG_DATA_HOME", (root_ / "xdg").string());
  // Keeping the session bus leaves both variables untouched; otherwise the bus address is removed
  // and the runtime directory moves under the temporary root.
  if (!keepSessionBus) {
    set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  }
}

TempAppData::~TempAppData() {
  for (auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// Gives an empty path when the directory cannot be resolved.
fs::path TempAppData::appData() const {
  auto dir = files::resolve_app_data_dir();
  return dir ? fs::path(dir.value()) : fs::path();
}

FakeProvider::FakeProvider(const std::vector<std::string>& extraArgs) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. The dup2 copies on descriptors 0
  // and 1 do not carry the flag, so they survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {"node", fake_script(), "--key", kTestKey, "--max-seconds", "300"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must not change or grow before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Proxy variables of the test run must not reach the fake's own proxy.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    std::string lowerName = name;
    for (char& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the name is tested, in lower case: HTTP_PROXY and no_proxy are dropped, while a
    // variable with "proxy" just in its value is kept.
    if (lowerName.find("proxy") != std::string::npos) continue;
    envStore.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& kv : envStore) envp.push_back(kv.data());
  envp.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("could not start node");
  stdinFd_ = in[1];

  std::string line;
  // One deadline covers the whole wait. Each poll gets only the time left, so output arriving in
  // pieces cannot extend it.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Parsing without exceptions turns a timeout, an early exit or garbage into the single error
  // below, which includes whatever was read.
  auto ports = Json::parse(line.substr(0, line.find('\n')), nullptr, false);
  if (ports.is_discarded() || !ports.is_object()) throw std::runtime_error("fake provider did not start: " + line);
  port = ports["port"].get<int>();
  uploadPort = ports["uploadPort"].get<int>();
  proxyPort = ports["proxyPort"].get<int>();
  // A non-numeric TLS port is stored as 0.
  tlsPort = ports["tlsPort"].is_number() ? ports["tlsPort"].get<int>() : 0;
}

FakeProvider::~FakeProvider() {
  if (stdinFd_ >= 0) ::close(stdinFd_);
  // The guard matters because kill with 0 or a negative pid would signal a group of processes.
  // Waiting afterwards reaps the child.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void FakeProvider::script(const Json& rules) { control(base() + "/__control/script", rules.dump()); }
Json FakeProvider::requests() { return Json::parse(control(base() + "/__control/requests", std::nullopt)); }
// The empty JSON object is there to make the request a POST.
void FakeProvider::reset() { control(base() + "/__control/reset", std::string("{}")); }

std::string base64_encode(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += a[v >> 18 & 63]; out += a[v >> 12 & 63]; out += a[v >> 6 & 63]; out += a[v & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += a[v >> 18 & 63]; out += a[v >> 12 & 63]; out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += a[v >> 18 & 63]; out += a[v >> 12 & 63]; out += a[v >> 6 & 63]; out += '=';
  }
  return out;
}

std::string base64_decode(const std::string& text) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  // Characters outside the alphabet, including padding and line breaks, are skipped. For "TQ==",
  // 19 and 16 make 12 bits: the top 8 give 77, "M", and the 4 left over are dropped.
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else continue;
    v = (v << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// Binding to port 0 lets the kernel pick a free loopback port. The socket never listens and is
// closed, so connections are refused as long as nothing else takes the port.
int refused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Both paths are filled in before openssl runs, so they are set even when the result is false. The
// address is also a subject alternative name, which TLS clients check when connecting by IP.
bool make_self_signed(const fs::path& dir, std::string& cert, std::string& key) {
  cert = (dir / "cert.pem").string();
  key = (dir / "key.pem").string();
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                    "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

EnvLookup env_with(std::map<std::string, std::string> vars) {
  // The lambda owns the map, so the lookup can outlive this call and never consults the real
  // environment.
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace qavo::providers::testing
