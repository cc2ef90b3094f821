/*
 * Checks the state a tool window loads when it starts: providers, key presence, preferences and
 * the storage folders. Tests that need stored data first save a whole state through
 * save_preferences, then load it back from the same app_ and compare the JSON. The workspace
 * folder is worked out from the saved preferences during the load, and the load also creates it,
 * so some tests look at the disk afterwards or expect the load to fail.
 */
#include <fstream>

#include "lib/record_readers.hpp"
#include "storage_fixture.hpp"

namespace qavo::storage::testing {
namespace {

class BootstrapTest : public StorageTest {
 protected:
  // Both arguments are pasted into the JSON text as they are, so a test can store null, an array
  // or a number where an object is usual. A failed ASSERT leaves only this helper, not the test
  // that called it.
  void save_preferences(const std::string& preferences, const std::string& key_presence = R"({"p":true})") {
    auto state = read_persisted_state(R"({"tasks":[],"assets":[],"logs":[],"providers":[{"id":"p"}],)"
                                      R"("keyPresence":)" +
                                      key_presence + R"(,"preferences":)" + preferences + "}");
    ASSERT_TRUE(state.ok()) << state.error();
    auto saved = save_state(app_, state.value());
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  OrderedJson bootstrap() {
    auto state = load_tool_window_bootstrap_state(app_);
    EXPECT_TRUE(state.ok()) << state.error();
    // After a failure the test goes on with a null value.
    return state.ok() ? state.value() : OrderedJson();
  }
};

TEST_F(BootstrapTest, FirstStartGivesDefaultsAndTheDefaultWorkspace) {
  const OrderedJson state = bootstrap();
  const auto info = files::storage_info(std::nullopt);
  ASSERT_TRUE(info.ok());
  // The dumps are compared as text, so the order in which the keys are added here is part of what
  // is checked.
  OrderedJson expected;
  expected["providers"] = OrderedJson::array();
  expected["keyPresence"] = OrderedJson::object();
  expected["preferences"] = nullptr;
  expected["storageInfo"] = files::to_json(info.value());
  EXPECT_EQ(state.dump(), expected.dump());
  EXPECT_EQ(state["storageInfo"]["workspaceDir"], app_data_dir().string());
  EXPECT_FALSE(state["storageInfo"]["usingCustomWorkspace"].get<bool>());
}

TEST_F(BootstrapTest, WorkspacePreferenceChoosesTheFolder) {
  const fs::path custom = root_ / "my workspace";
  struct Case {
    std::string name;
    std::string preferences;
    std::string workspace;  // expected workspaceDir
    bool custom;
  };
  // Only a string that is neither blank nor the default marker once trimmed selects a custom
  // folder. Other types, and preferences that are an array, fall back to the app-data folder
  // without an error.
  const std::vector<Case> cases = {
      {"default marker", R"({"workspaceDir":" 系统默认应用数据目录 "})", app_data_dir().string(), false},
      {"number", R"({"workspaceDir":42})", app_data_dir().string(), false},
      {"null", R"({"workspaceDir":null})", app_data_dir().string(), false},
      {"array preferences", R"([{"workspaceDir":"/elsewhere"}])", app_data_dir().string(), false},
      {"blank", R"({"workspaceDir":"   "})", app_data_dir().string(), false},
      {"padded absolute path", R"({"workspaceDir":"  )" + custom.string() + R"(  "})", custom.string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    save_preferences(c.preferences);
    const OrderedJson state = bootstrap();
    EXPECT_EQ(state["storageInfo"]["workspaceDir"], c.workspace);
    EXPECT_EQ(state["storageInfo"]["usingCustomWorkspace"], c.custom);
    EXPECT_EQ(state["preferences"].dump(), Json::parse(c.preferences).dump());
    EXPECT_EQ(state["providers"].dump(), R"([{"id":"p"}])");
    EXPECT_EQ(state["keyPresence"].dump(), R"({"p":true})");
  }
  EXPECT_TRUE(fs::is_directory(custom / "exports"));
  // The marker is not a path: taken as one, it would have made a folder of that name under the
  // current directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "系统默认应用数据目录"));
}

// On a first start keyPresence is an empty object; a null that was saved must come back as null
// and not be turned into that default.
TEST_F(BootstrapTest, StoredNullKeyPresenceStaysNull) {
  save_preferences("null", "null");
  const OrderedJson state = bootstrap();
  EXPECT_TRUE(state["keyPresence"].is_null());
  EXPECT_TRUE(state["preferences"].is_null());
}

TEST_F(BootstrapTest, WorkspaceThatCannotBeCreatedFailsWithTheFolderError) {
  const fs::path file = root_ / "plain-file";
  // A regular file in the middle of the path makes creating the folder fail, even for root.
  std::ofstream(file) << "x";
  const std::string workspace = (file / "workspace").string();
  save_preferences(R"({"workspaceDir":")" + workspace + R"("})");
  // The expected text comes from the same folder check, so the load must pass that error on
  // without adding to it.
  const auto expected = files::storage_info(workspace);
  ASSERT_FALSE(expected.ok());
  auto state = load_tool_window_bootstrap_state(app_);
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error(), expected.error());
}

}  // namespace
}  // namespace qavo::storage::testing
