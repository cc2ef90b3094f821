// The instance lock after the data folder was moved away and made anew by a
// set-up: this process takes the new folder's lock, or is told who has it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "files/instance_lock.hpp"
#include "platform/single_instance.hpp"

namespace qavo::platform {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceTest, NewDataFolderIsLockedAgainOrReportedAsTaken) {
  std::string pattern = (fs::temp_directory_path() / "qavo-instance-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);  // no session bus: the lock alone
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const fs::path folder = root / "data" / "com.qavo.ecommerce-toolbox";
  const auto held_elsewhere = [&] {
    return files::InstanceLock::acquire(folder.string()).state() == files::InstanceLock::State::Busy;
  };

  ASSERT_EQ(claim_single_instance(), std::nullopt);
  ASSERT_TRUE(held_elsewhere());
  EXPECT_EQ(renew_instance_lock(), std::nullopt) << "the same folder: nothing to do";

  fs::rename(folder, root / "moved");
  fs::create_directories(folder);
  EXPECT_FALSE(held_elsewhere()) << "a new folder is nobody's until taken";
  EXPECT_EQ(renew_instance_lock(), std::nullopt);
  EXPECT_TRUE(held_elsewhere()) << "a second start is kept out of the new folder";

  fs::rename(folder, root / "moved-again");
  fs::create_directories(folder);
  auto other = files::InstanceLock::acquire(folder.string());
  ASSERT_EQ(other.state(), files::InstanceLock::State::Held);
  auto refused = renew_instance_lock();
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("另一个正在运行的"), std::string::npos) << *refused;

  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace qavo::platform
