// The reveal command through the real launcher, against a file manager of
// our own on a private message bus.

#include "platform/system/launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "files/commands.hpp"
#include "test_support.hpp"

namespace qavo::files {
namespace {

using namespace testing;

constexpr const char* kInterfaceXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// Owns org.freedesktop.FileManager1 on the given bus and records each call.
class FakeFileManager {
 public:
  // Blocks until run() reports whether its set-up worked. Once this returns with ok_ true, the
  // object is registered, the bus has answered the name request and loop_ is set, so a test can
  // make calls at once.
  explicit FakeFileManager(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = started.get();
  }
  ~FakeFileManager() {
    // loop_ stays null when the set-up failed; run() then returns on its own and only the join is
    // left to do.
    if (loop_ != nullptr) {
      // The quit is queued on the loop's own context instead of being called from here. The
      // constructor may return before g_main_loop_run starts, and a direct quit in that gap would
      // be lost, leaving the join waiting for good.
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FakeFileManager*>(self);
    GVariantIter* iter = nullptr;
    const gchar* startup = nullptr;
    // "as" hands out an iterator that has to be freed, while "&s" only borrows text owned by
    // params, so each URI is copied into a std::string.
    g_variant_get(params, "(as&s)", &iter, &startup);
    std::vector<std::string> uris;
    const gchar* uri = nullptr;
    while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
    g_variant_iter_free(iter);
    {
      // This handler runs on the bus thread while the test thread may be in calls(), hence the
      // lock. The call is recorded before the reply is sent, so a caller that waits for the reply
      // will find it in the list.
      std::lock_guard<std::mutex> lock(fm->mutex_);
      fm->calls_.emplace_back(method, std::move(uris));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address, std::promise<bool>& ready) {
    context_ = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread default at registration, so
    // this push has to come before the object is registered.
    g_main_context_push_thread_default(context_);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so nobody can reach the name while
    // nothing stands behind it.
    bool ok = conn != nullptr && node != nullptr &&
              g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr) != 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = reply != nullptr;
      if (reply != nullptr) g_variant_unref(reply);
    }
    if (ok) loop_ = g_main_loop_new(context_, FALSE);
    // loop_ is written before this line, and the promise makes that write visible to the
    // constructor's thread. ready lives on the constructor's stack and must not be touched after
    // this.
    ready.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (conn != nullptr) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
};

TEST(SystemLauncher, RevealsThroughFileManagerWithFileUris) {
  // A private bus; the process-wide session address is left as it was.
  const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the pointer from getenv may go stale once the variable is changed.
  // g_test_dbus_up points the variable at the private bus; with the old value back, the launcher
  // has to use the address it is given.
  const std::string saved = previous ? previous : "";
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  const std::string address = g_test_dbus_get_bus_address(bus);
  if (previous) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  TempDir tmp;
  fs::create_directories(tmp.sub("a folder"));
  write_file(tmp.sub("a folder/图 1.png"), "");
  write_file(tmp.sub("-rf"), "");
  {
    // The inner scope ends the fake's connection and thread before the bus is stopped.
    FakeFileManager fm(address);
    ASSERT_TRUE(fm.ok());
    system::SystemLauncher launcher(std::chrono::milliseconds(5000), address);
    AppHandle app{nullptr, nullptr, &launcher};
    // Makes the bare "-rf" a path relative to the temporary folder. It looks like a command
    // option, and the expected call shows it arriving as an absolute URI.
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    for (const std::string& p : {tmp.sub("a folder"), tmp.sub("a folder/图 1.png"), std::string("-rf")}) {
      auto got = reveal_path(app, p);
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(got.value());
    }
    const std::string base = "file://" + tmp.path();
    // One call for each path, in order: a folder goes to ShowFolders and a file to ShowItems. A
    // space becomes %20, and 图 becomes its three UTF-8 bytes, %E5%9B%BE.
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"ShowFolders", {base + "/a%20folder"}},
        {"ShowItems", {base + "/a%20folder/%E5%9B%BE%201.png"}},
        {"ShowItems", {base + "/-rf"}},
    };
    EXPECT_EQ(fm.calls(), expected);
  }
  g_test_dbus_stop(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace qavo::files
