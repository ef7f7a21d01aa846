// SPDX-License-Identifier: LGPL-2.1-or-later
// State files that cannot be used, torn pages, leftovers of killed saves, the first format.
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "sim_test_util.h"

using namespace sim::lumora;
using namespace sim::test;

namespace {

// Runs the simulated board against state files that are good, damaged, torn, impossible to open or
// in an older layout, and checks what it reports and leaves on disk. The fixture points the
// simulator at a temporary folder and turns persistence on. Many tests let the board write a good
// file, release it, alter the file and configure the board again. The simulator's settings are
// shared by the whole process, so TearDown drops the boards and turns persistence off.
constexpr const char* kBoard = R"({"boards": [{"family": "lumora", "slot": 6}]})";

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the next step reads it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class StateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::setQuiet(true);
    dir = tempDir();
    state = dir + "/state";
    path = state + "/lumora-slot6.state";
    config = dir + "/board.json";
    // The same text the tests pass to configure(), so the tool and this process use the same slot
    // and state file.
    std::ofstream(config) << kBoard;
    sim::setStateDir(state);
    sim::setPersistence(true);
  }
  void TearDown() override {
    sim::configure(R"({"boards": []})");
    sim::setPersistence(false);
    chmod(state.c_str(), 0755);
    chmod(path.c_str(), 0644);
  }
  // A state file the board wrote itself, no board holding it.
  std::vector<uint8_t> goodFile() {
    // EXPECT rather than ASSERT, because ASSERT returns without a value. The second configure()
    // releases the board, and the messages are drained so that a test counts just those of its own
    // start.
    EXPECT_EQ(sim::configure(kBoard), "");
    sim::configure(R"({"boards": []})");
    sim::takeMessages();
    return readAll(path);
  }
  std::string dir, state, path, config;
};

using Damage = void (*)(std::vector<uint8_t>& file);
struct DamageCase {
  const char* name;
  Damage damage;
  const char* why;
};

// The flash is the last 8 MiB of the file.
void changeTwoSectors(std::vector<uint8_t>& f) {
  // Counted back from the end, so the header's length does not matter. One flipped bit at each of
  // two distant offsets spoils two pages.
  size_t flash = f.size() - kFlashSize;
  f[flash + kApplicationStart + 0x100] ^= 0x01;
  f[flash + kApplicationStart + 0x30100] ^= 0x01;
}

// A damaged file overwritten, lost, or used; or kordal-sim list calling it well.
TEST_F(StateFiles, DamagedFileIsKeptAsideAndReportedAndTheBoardStartsAfresh) {
#ifndef KORDAL_SIM_TOOL
  GTEST_SKIP() << "needs kordal-sim";
#else
  const DamageCase cases[] = {
      {"cut short", [](std::vector<uint8_t>& f) { f.resize(f.size() / 2); }, "bad header or size"},
      {"not a state file",
       [](std::vector<uint8_t>& f) {
         f.assign({'h', 'e', 'l', 'l', 'o'});
       },
       "bad header"},
      {"header changed", [](std::vector<uint8_t>& f) { f[12] ^= 0x10; }, "bad header"},
      {"two sectors changed", changeTwoSectors, "checksum mismatch in 2 pages"},
  };
  std::vector<uint8_t> good = goodFile();
  ASSERT_FALSE(good.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> damaged = good;
    c.damage(damaged);
    writeAll(path, damaged);
    std::string out;
    EXPECT_EQ(runTool({"list"}, config, state, &out), 1) << out;
    EXPECT_TRUE(contains(out, path + ": damaged state file")) << out;
    EXPECT_TRUE(contains(out, c.why)) << out;
    EXPECT_TRUE(contains(out, "kept as " + path + ".damaged")) << out;
    EXPECT_EQ(readAll(path + ".damaged"), damaged);
    // The board started from its configured firmware in a new file; the next start is clean.
    EXPECT_TRUE(contains(out, "application region: valid image, revision 0.1.0.7")) << out;
    EXPECT_EQ(runTool({"list"}, config, state, &out), 0) << out;
    EXPECT_EQ(readAll(path), good);
    // With this name taken, the next case would be kept as .damaged.2 and its checks would fail.
    std::filesystem::remove(path + ".damaged");
  }
  // A second damaged file does not replace the first one kept.
  writeAll(path, {'1'});
  // Different single bytes tell the files apart: '0' must stay under the first name while '1'
  // moves to the next free one.
  writeAll(path + ".damaged", {'0'});
  ASSERT_EQ(sim::configure(kBoard), "");
  ASSERT_EQ(sim::problems().size(), 1u);
  EXPECT_TRUE(contains(sim::problems()[0], "kept as " + path + ".damaged.2")) << sim::problems()[0];
  EXPECT_EQ(readAll(path + ".damaged"), std::vector<uint8_t>{'0'});
  EXPECT_EQ(readAll(path + ".damaged.2"), std::vector<uint8_t>{'1'});
#endif
}

// A state that cannot be read replaced by the configured firmware, so that the next save
// destroys it, or an upgrade that "succeeds" on a card that keeps nothing.
TEST_F(StateFiles, StateFileThatCannotBeOpenedStopsTheBoardAndIsLeftAlone) {
  // Both cases fail for root too, unlike a file without permissions. Opening a FIFO for reading
  // normally blocks until a writer appears, so a board that simply opened it would hang here.
  struct Case {
    const char* name;
    void (*make)(const std::string& path);
    const char* why;
  } cases[] = {
      {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "Is a directory"},
      {"FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0644); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    c.make(path);
    // The configuration itself is valid, so configure() returns no error; the refusal shows in
    // boardCount() and problems().
    ASSERT_EQ(sim::configure(kBoard), "");
    EXPECT_EQ(sim::boardCount(), 0u);
    ASSERT_EQ(sim::problems().size(), 1u);
    EXPECT_TRUE(contains(sim::problems()[0], "lumora-slot6 not started")) << sim::problems()[0];
    EXPECT_TRUE(contains(sim::problems()[0], path)) << sim::problems()[0];
    EXPECT_TRUE(contains(sim::problems()[0], c.why)) << sim::problems()[0];
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
  }
}

TEST_F(StateFiles, UnreadableStateFileStopsTheBoardAndIsLeftAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which reads a file of mode 000 all the same";
  std::vector<uint8_t> good = goodFile();
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(sim::configure(kBoard), "");
  EXPECT_EQ(sim::boardCount(), 0u);
  ASSERT_EQ(sim::problems().size(), 1u);
  EXPECT_TRUE(contains(sim::problems()[0], "cannot open " + path + ": Permission denied"))
      << sim::problems()[0];
#ifdef KORDAL_SIM_TOOL
  std::string out;
  EXPECT_EQ(runTool({"list"}, config, state, &out), 1) << out;
  // Even reset must fail and leave the bytes alone, which the comparison below proves once the
  // mode is back.
  EXPECT_EQ(runTool({"reset"}, config, state, &out), 1) << out;
#endif
  sim::configure(R"({"boards": []})");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(readAll(path), good);
  EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

void expectNotStartedFor(const std::string& folder) {
  ASSERT_EQ(sim::configure(kBoard), "");
  EXPECT_EQ(sim::boardCount(), 0u);
  ASSERT_EQ(sim::problems().size(), 1u);
  EXPECT_TRUE(contains(sim::problems()[0], "lumora-slot6 not started")) << sim::problems()[0];
  EXPECT_TRUE(contains(sim::problems()[0], "state folder " + folder)) << sim::problems()[0];
}

// A regular file stands where a parent folder is needed, so creation fails whatever user runs the
// test.
TEST_F(StateFiles, StateFolderThatCannotBeMadeStopsTheBoard) {
  writeAll(dir + "/file", {'x'});
  sim::setStateDir(dir + "/file/state");
  expectNotStartedFor(dir + "/file/state");
}

TEST_F(StateFiles, ReadOnlyStateFolderStopsTheBoard) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which writes into a folder of mode 555 all the same";
  // Puts a good state file in the folder first, so the folder's mode is the one thing that can
  // stop the board.
  goodFile();
  ASSERT_EQ(chmod(state.c_str(), 0555), 0);
  expectNotStartedFor(state);
}

// A page whose command was cut short taken for a damaged file (the whole state lost), or its
// bytes replaced.
TEST_F(StateFiles, TornPageIsKeptAsFoundAndTheRestLoads) {
  std::vector<uint8_t> file = goodFile();
  // Where flash address 0x401000, the one the message must name, lies in the file.
  size_t page = file.size() - kFlashSize + kApplicationStart + 0x1000;
  // The AND can only clear bits, as programming flash does: 0xA7 becomes 0x07.
  for (size_t i = 0; i < 100; ++i) file[page + i] &= 0x0F;  // half programmed, check not renewed
  writeAll(path, file);
  ASSERT_EQ(sim::configure(kBoard), "");
  EXPECT_TRUE(sim::problems().empty());
  auto messages = sim::takeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(contains(messages[0], "page 0x401000 torn")) << messages[0];
  EXPECT_EQ(sim::board(0).readFlash(kApplicationStart + 0x1000, 100),
            std::vector<uint8_t>(file.begin() + long(page), file.begin() + long(page) + 100));
  EXPECT_FALSE(sim::board(0).firmware().applicationValid);
  ASSERT_EQ(sim::configure(kBoard), "");
  EXPECT_TRUE(sim::takeMessages().empty());  // the check value was renewed
}

// Temporary files of killed saves pile up, or a save in progress elsewhere loses its file.
TEST_F(StateFiles, LeftoverTemporaryFilesAreRemovedAtStart) {
  // Yields the id of a process that has ended. _exit skips the exit handlers copied from the test,
  // and waitpid reaps the child, which would otherwise remain as a zombie.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  std::filesystem::create_directories(state);
  // The parent of the test process is still running, so its id stands for a save in progress.
  std::string dead = path + ".tmp." + std::to_string(child),
              live = path + ".tmp." + std::to_string(getppid());
  // Same dead id but another base name: the cleanup must also go by the state file's name.
  std::string other = state + "/notes.tmp." + std::to_string(child);
  for (const auto& f : {dead, live, other}) writeAll(f, {'t'});
  ASSERT_EQ(sim::configure(kBoard), "");
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// State files of the first format (header, flash, CRC-32) no longer read.
TEST_F(StateFiles, FirstFormatStillLoadsAndIsRewrittenInTheCurrentOne) {
  sim::setPersistence(false);
  ASSERT_EQ(sim::configure(kBoard), "");
  std::vector<uint8_t> flash = sim::board(0).readFlash(0, kFlashSize);
  // A marker byte; finding it again shows that the flash came from the file.
  flash[0x7F0000] = 0x5A;
  std::vector<uint8_t> file(32);
  uint32_t header[6] = {1, kFlashSize, 1, 0x00010005, 10, 0};
  std::memcpy(file.data(), "KSIMSTA1", 8);
  std::memcpy(file.data() + 8, header, sizeof header);
  file.insert(file.end(), flash.begin(), flash.end());
  // Covers header and flash, 32 + kFlashSize bytes, so it is taken before its own four bytes are
  // appended.
  uint32_t crc = uint32_t(crc32(0, file.data(), uInt(file.size())));
  file.insert(file.end(), reinterpret_cast<uint8_t*>(&crc), reinterpret_cast<uint8_t*>(&crc) + 4);
  std::filesystem::create_directories(state);
  writeAll(path, file);

  sim::setPersistence(true);
  // The first start reads the old layout and rewrites it; the second reads the rewritten file, so
  // marker and revision must survive the conversion.
  for (int start = 0; start < 2; ++start) {
    ASSERT_EQ(sim::configure(kBoard), "");
    EXPECT_TRUE(sim::problems().empty());
    EXPECT_EQ(sim::board(0).readFlash(0x7F0000, 1)[0], 0x5A);
    EXPECT_EQ(sim::board(0).firmware().revision, 0x00010005u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readAll(path).data()), 8), "KSIMSTA2");
  }
}

}  // namespace
