// The file-system service's reads and writes of the per-user directories: never through a link
// to somewhere else, and a write that either replaces the file whole or leaves it as it was.
#include "shell/core/data_file.hpp"
#include "support/scratch_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <variant>

namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

std::string read_failure(const fs::path& path) {
  auto read = shell::read_data_file(path);
  if (auto* failure = std::get_if<shell::FileFailure>(&read)) return failure->cause;
  return "read: " + std::get<std::string>(read);
}

constexpr const char* kSymbolicLink =
    "es un enlace simbólico, y la aplicación no lee ni escribe a través de enlaces";
constexpr const char* kHardLinks =
    "tiene más de un enlace (enlaces duros), y la aplicación no lee ni escribe un archivo que "
    "también está en otro lugar";

TEST(DataFile, WritesWholeThroughARenameAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  const fs::path file = data / "connections.json";
  const std::string first = "[\n  {\"name\": \"Año ñ\"}\n]";
  ASSERT_FALSE(shell::write_data_file(file, first));
  EXPECT_EQ(contents_of(file), first);

  ::chmod(file.c_str(), 0640);
  struct stat before {};
  ::stat(file.c_str(), &before);
  ASSERT_FALSE(shell::write_data_file(file, "[]"));
  EXPECT_EQ(contents_of(file), "[]");
  struct stat after {};
  ::stat(file.c_str(), &after);
  // A new file took the old one's name; its permission bits were kept.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640U);
  EXPECT_EQ(names_in(data), std::set<std::string>{"connections.json"});

  auto read = shell::read_data_file(file);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read), "[]");
}

// A write that fails half-way (here the file-size limit cuts it) leaves the old file whole and
// takes its temporary file away.
TEST(DataFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  ScratchDir dir;
  const fs::path file = dir.write("connections.json", "viejo");
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto failure = shell::write_data_file(file, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause, "File too large");
  EXPECT_EQ(contents_of(file), "viejo");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"connections.json"});
}

// Each entry is a link in the data directory that leads out of it, to a file that does not
// exist yet (relative, absolute, through a chain) or that does.
TEST(DataFile, NeverWritesOrReadsThroughASymbolicLink) {
  ScratchDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path outside = dir.path() / "outside";
  fs::create_directory(data);
  fs::create_directory(outside);
  fs::create_symlink("../outside/relative.json", data / "relative.json");
  fs::create_symlink(outside / "absolute.json", data / "absolute.json");
  fs::create_symlink(data / "chain-2.json", data / "chain.json");
  fs::create_symlink("../outside/chained.json", data / "chain-2.json");
  const fs::path existing = dir.write("outside/existing.json", "ajeno");
  fs::create_symlink(existing, data / "existing.json");

  for (const char* name : {"relative.json", "absolute.json", "chain.json", "existing.json"}) {
    SCOPED_TRACE(name);
    auto failure = shell::write_data_file(data / name, "escrito");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->cause, kSymbolicLink);
    EXPECT_TRUE(fs::is_symlink(data / name));
    EXPECT_EQ(read_failure(data / name), kSymbolicLink);
  }
  EXPECT_EQ(names_in(outside), std::set<std::string>{"existing.json"});
  EXPECT_EQ(contents_of(existing), "ajeno");
  EXPECT_EQ(names_in(data).size(), 5U);  // the links, and no temporary file
}

TEST(DataFile, NeverWritesOrReadsAFileWithMoreThanOneLink) {
  ScratchDir dir;
  const fs::path outside = dir.write("ajeno.json", "ajeno");
  const fs::path data = dir.path() / "data";
  fs::create_directory(data);
  fs::create_hard_link(outside, data / "connections.json");

  auto failure = shell::write_data_file(data / "connections.json", "escrito");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cause, kHardLinks);
  EXPECT_EQ(read_failure(data / "connections.json"), kHardLinks);
  EXPECT_EQ(contents_of(outside), "ajeno");
  EXPECT_EQ(names_in(data), std::set<std::string>{"connections.json"});
}

// Refused at once: a FIFO would otherwise hold the service's thread until someone writes to it.
TEST(DataFile, RefusesWhatIsNotARegularFile) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "tuberia.json").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "carpeta.json");
  for (const char* name : {"tuberia.json", "carpeta.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_failure(dir.path() / name), "no es un archivo regular");
    auto failure = shell::write_data_file(dir.path() / name, "x");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->cause, "no es un archivo regular");
  }
  EXPECT_EQ(read_failure(dir.path() / "falta.json"), "No such file or directory");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"tuberia.json", "carpeta.json"}));
}

}  // namespace
