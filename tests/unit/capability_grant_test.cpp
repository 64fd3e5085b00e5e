/*
 * Tests the capability grant carried in the built application context. It checks which user
 * directories resolve from HOME and the XDG variables, and which requested paths admit_path lets
 * through and to which real path. It also checks which windows, pages and operation names are
 * admitted. The UserTree fixture points HOME at a fresh temporary tree, clears the XDG variables
 * and creates the resolved directories. ScopedEnv puts every changed variable back when the
 * fixture goes.
 */
#include "context/capability_grant.hpp"
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using context::UserDirectories;

const context::CapabilityGrant& real_grant() {
  // Built once for the whole binary; the returned reference stays valid because the context is
  // static.
  static const context::AppContext app = context::build_app_context();
  return app.grant;
}

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    // The old value is read before any change. nullopt marks a variable that was unset, so the
    // destructor unsets it again rather than setting it empty.
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    // A null value unsets the variable, which is how the XDG variables are cleared.
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restored in reverse order, so a variable set twice ends with the value it had before the
    // first set. Example: XDG_CONFIG_HOME cleared in SetUp and set again in a test is first unset,
    // then given its original value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A home directory with the application's per-user directories, a file outside them and links
// that try to lead out.
class UserTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name give each process and each test a directory of its own.
    root_ = fs::temp_directory_path() /
            ("pgq-grant-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that did not reach TearDown.
    fs::remove_all(root_);
    home_ = root_ / "home";
    fs::create_directories(home_);
    env_.set("HOME", home_.c_str());
    env_.set("XDG_CONFIG_HOME", nullptr);
    env_.set("XDG_DATA_HOME", nullptr);
    env_.set("XDG_CACHE_HOME", nullptr);
    // Resolved only after HOME is set and the XDG variables are cleared, so every directory falls
    // under home_.
    dirs_ = context::resolve_user_directories(kId);
    for (const fs::path& dir : {dirs_.config, dirs_.data, dirs_.cache, dirs_.log}) {
      fs::create_directories(dir);
    }
    // sub is a real subdirectory for the depth cases; secret.txt is the file outside the scope
    // that the links point at.
    fs::create_directories(dirs_.data / "sub");
    write(home_ / "secret.txt");
    write(dirs_.data / "connections.json");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& file) { std::ofstream(file) << "x"; }

  static constexpr const char* kId = "org.example.test.suite.pg-quenara-ml";
  fs::path root_, home_;
  UserDirectories dirs_;
  // Members go in reverse order, after TearDown, so env_ restores the environment once the tree is
  // removed.
  ScopedEnv env_;
};

TEST_F(UserTree, DirectoriesFollowXdgWithHomeDefaults) {
  // With no XDG variables set, every directory falls back under HOME.
  EXPECT_EQ(dirs_.config, home_ / ".config" / kId);
  EXPECT_EQ(dirs_.data, home_ / ".local/share" / kId);
  EXPECT_EQ(dirs_.local_data, dirs_.data);
  EXPECT_EQ(dirs_.cache, home_ / ".cache" / kId);
  EXPECT_EQ(dirs_.log, dirs_.data / "logs");

  env_.set("XDG_CONFIG_HOME", (root_ / "cfg").c_str());
  env_.set("XDG_DATA_HOME", (root_ / "share").c_str());
  env_.set("XDG_CACHE_HOME", "relative/cache");  // not absolute: ignored
  const UserDirectories xdg = context::resolve_user_directories(kId);
  EXPECT_EQ(xdg.config, root_ / "cfg" / kId);
  EXPECT_EQ(xdg.data, root_ / "share" / kId);
  EXPECT_EQ(xdg.log, root_ / "share" / kId / "logs");
  // The relative cache value is ignored, so cache keeps its HOME default while config and data
  // follow their variables.
  EXPECT_EQ(xdg.cache, home_ / ".cache" / kId);
}

struct PathCase {
  std::string label;
  fs::path requested;
  std::optional<fs::path> admitted;  // the path the service may use, or refused
};

TEST_F(UserTree, AdmitsTheDirectoriesAndTheirDirectEntriesOnly) {
  // A relative path is taken inside data; an absolute one must lie in config, data, log or cache.
  // Only a scope directory itself or one entry directly in it is admitted, and any .. part is
  // refused, even when it would lead back inside. Example: logs/today.log is one entry in log and
  // admitted, while logs/a/b.log is two levels deep and refused.
  const std::vector<PathCase> cases = {
      {"connections file", "connections.json", dirs_.data / "connections.json"},
      {"a file not written yet", "new.json", dirs_.data / "new.json"},
      {"with a dot part", "./connections.json", dirs_.data / "connections.json"},
      {"trailing slash", "connections.json/", dirs_.data / "connections.json"},
      {"the data directory itself", "", dirs_.data},
      {"the log directory", "logs", dirs_.log},
      {"a file in the log directory", "logs/today.log", dirs_.log / "today.log"},
      {"a subdirectory itself", "sub", dirs_.data / "sub"},
      {"a file in a subdirectory", "sub/x.json", std::nullopt},
      {"deeper in the log directory", "logs/a/b.log", std::nullopt},
      {"parent part", "../secret.txt", std::nullopt},
      {"parent part that would come back", "sub/../connections.json", std::nullopt},
      {"parent part inside logs", "logs/../connections.json", std::nullopt},
      {"a home file", home_ / "secret.txt", std::nullopt},
      {"the home directory", home_, std::nullopt},
      {"elsewhere", "/etc/passwd", std::nullopt},
      {"the config directory", dirs_.config, dirs_.config},
      {"a config entry", dirs_.config / "settings.json", dirs_.config / "settings.json"},
      {"a cache entry", dirs_.cache / "x.bin", dirs_.cache / "x.bin"},
      {"deeper in the cache", dirs_.cache / "a" / "x.bin", std::nullopt},
      {"beside the data directory", dirs_.data.parent_path() / "other.json", std::nullopt},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The whole optional is compared, so admitting the wrong path fails just as a wrong refusal
    // does.
    EXPECT_EQ(real_grant().admit_path(dirs_, c.requested), c.admitted);
  }
}

TEST_F(UserTree, NoEscapeThroughSymbolicLinks) {
  // Two links lead out of the scope, one to a file and one to a directory, and a third leads from
  // log back into data.
  fs::create_symlink(home_ / "secret.txt", dirs_.data / "link.json");
  fs::create_directory_symlink(home_, dirs_.data / "home-link");
  fs::create_symlink(dirs_.data / "connections.json", dirs_.log / "alias.json");
  EXPECT_EQ(real_grant().admit_path(dirs_, "link.json"), std::nullopt);
  EXPECT_EQ(real_grant().admit_path(dirs_, "home-link"), std::nullopt);
  // A path through a linked directory is refused as well, not just the link itself.
  EXPECT_EQ(real_grant().admit_path(dirs_, "home-link/secret.txt"), std::nullopt);
  // A link that stays inside the scope is followed to where it leads.
  EXPECT_EQ(real_grant().admit_path(dirs_, "logs/alias.json"), dirs_.data / "connections.json");
}

TEST_F(UserTree, AHomeReachedThroughALinkStillAdmitsItsOwnFiles) {
  const fs::path linked_home = root_ / "home-alias";
  // HOME now names a link to the same home, so the resolved directories run through that link.
  fs::create_directory_symlink(home_, linked_home);
  env_.set("HOME", linked_home.c_str());
  const UserDirectories dirs = context::resolve_user_directories(kId);
  // The admitted path lies under the real home_, so links in the directories themselves are
  // resolved too; the depth rule still applies.
  EXPECT_EQ(real_grant().admit_path(dirs, "connections.json"), dirs_.data / "connections.json");
  EXPECT_EQ(real_grant().admit_path(dirs, "sub/x.json"), std::nullopt);
}

TEST(CapabilityGrant, AdmitsOnlyOurPagesInTheMainWindow) {
  EXPECT_TRUE(real_grant().admits_window("main"));
  // Window labels compare exactly, case included.
  EXPECT_FALSE(real_grant().admits_window("Main"));
  EXPECT_FALSE(real_grant().admits_window("other"));
  EXPECT_FALSE(real_grant().admits_window(""));
  // A page is admitted only when both the window is main and the page is local.
  EXPECT_TRUE(real_grant().admits_page("main", true));
  EXPECT_FALSE(real_grant().admits_page("main", false));  // a remote page
  EXPECT_FALSE(real_grant().admits_page("other", true));
}

TEST(CapabilityGrant, GrantsTheNamedOperationsAndNothingElse) {
  for (const char* granted :
       {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "app.name", "app.version",
        "path.join", "window.inner_size", "dialog.open", "dialog.save", "dialog.ask",
        "fs.read_text_file", "fs.write_text_file", "fs.exists", "fs.mkdir", "secrets.get",
        "secrets.set", "secrets.delete"}) {
    EXPECT_TRUE(real_grant().grants(granted)) << granted;
  }
  for (const char* refused :
       {"app.hide", "app.show", "window.close", "window.set_title", "fs.read_text_file ",
        "FS.read_text_file", "shell:fs.read_text_file", "", "secrets", "get_tables"}) {
    EXPECT_FALSE(real_grant().grants(refused)) << refused;
  }
  // 83 core, 5 dialog and 24 file-system operations (two fs entries name none), and the three
  // of the secret store.
  EXPECT_EQ(real_grant().operations().size(), 83u + 5u + 24u + 3u);
}

}  // namespace
