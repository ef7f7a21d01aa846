// SPDX-License-Identifier: LGPL-2.1-or-later
// The board list: configuration sources, loading at library start, replacement at run time,
// the bus events, messages, and saving at unload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "board_config.h"
#include "lumora_board.h"
#include "pellix_board.h"
#include "platform/driver.h"
#include "platform/machine.h"
#include "pnp.h"
#include "sim/lumora_regs.h"
#include "sim/pellix_regs.h"

namespace sim {
namespace {

// `mutex` guards the board list, the settings and the event handles; `messageMutex` guards
// messages, problems and quiet. installBoards takes the second while holding the first, so code
// holding messageMutex must not ask for `mutex`.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<BoardModel>> boards;
  // Boards replaced by a later configuration: open handles may still reach them.
  std::vector<std::shared_ptr<BoardModel>> retired;
  std::string stateDirOverride;
  bool persistence = true;
  HANDLE addedEvent = nullptr, removedEvent = nullptr;
  std::mutex messageMutex;
  std::vector<std::string> messages;
  std::vector<std::string> problems;  // of the current board list
  bool quiet = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every other static: drivers may be called late
  return *r;
}

// KORDAL_SIM_PHASES=<file>: the request number at which each stage of an upgrade first shows
// on a Lumora card's flash controller (erase, program, verify, reset) is appended to the file,
// and "end" with the count at unload, so that a sweep can spread crash points over the stages.
std::string phaseFile() {
  const char* v = std::getenv("KORDAL_SIM_PHASES");
  return v ? v : "";
}

void notePhase(const char* phase) {
  std::string path = phaseFile();
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s %llu\n", phase, static_cast<unsigned long long>(requestNumber()));
    std::fclose(f);
  }
}

void tracePhases(BoardModel& board) {
  if (phaseFile().empty() || board.family() != Family::Lumora) return;
  auto last = std::make_shared<int>(-1);
  board.setRegisterObserver([last](bool isWrite, uint64_t address, uint64_t value) {
    if (!isWrite || address != lumora::FLASH_CMD_REG) return;
    uint32_t command = uint32_t(value >> 24) & 0xFF;
    int phase = value == lumora::kResetCommand              ? 3
                : command == lumora::kCmdErase              ? 0
                : command == lumora::kCmdProgram            ? 1
                : command == lumora::kCmdRead && *last >= 1 ? 2
                                                            : -1;
    if (phase <= *last) return;
    static const char* const names[] = {"erase", "program", "verify", "reset"};
    *last = phase;
    notePhase(names[phase]);
  });
}

// The unload of the library saves what changed. The boards themselves stay: the device
// namespace may still hold their driver pointers.
struct UnloadSaver {
  ~UnloadSaver() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto& b : registry().boards) b->save();
    if (!phaseFile().empty()) notePhase("end");
  }
} unloadSaver;

// Set by the first load or by an explicit configuration, whichever comes first, so that a later
// lazy load does not replace boards the caller has chosen.
std::atomic<bool> configured{false};

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset.
  return v && *v ? std::string(v) : fallback;
}

std::string home() {
  return envOr("HOME", "/tmp");
}

// Its own lock: a board's bus watcher signals while the board list, under the registry's lock,
// waits for that watcher to stop.
std::mutex& eventMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

void ensureEvents() {
  std::lock_guard<std::mutex> lock(eventMutex());
  Registry& r = registry();
  if (!r.addedEvent) r.addedEvent = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Lumora_Added_Event");
  if (!r.removedEvent) r.removedEvent = CreateEventW(nullptr, TRUE, FALSE, u"Global\\Lumora_Removed_Event");
}

std::string slotId(Family family, uint32_t slot) {
  return std::string(family == Family::Lumora ? "lumora" : "pellix") + "-slot" + std::to_string(slot);
}

std::u16string devicePath(Family family, uint32_t slot) {
  std::string guid = family == Family::Lumora ? "{95fbbb93-10f7-40ef-b743-4007dfc17d64}"
                                              : "{439f8ede-e41d-4d14-92a5-2b23946dcade}";
  std::string s = std::string("\\\\?\\kordalsim#") + (family == Family::Lumora ? "lumora" : "pellix") +
                  "#slot" + std::to_string(slot) + "#" + guid;
  // Each byte becomes one UTF-16 unit, which is right because the path is pure ASCII.
  return std::u16string(s.begin(), s.end());
}

void setProblems(std::vector<std::string> problems) {
  std::lock_guard<std::mutex> lock(registry().messageMutex);
  registry().problems = std::move(problems);
}

// `problem`: the configuration's error, which leaves no boards. A board whose state cannot be
// kept stays off the bus, so that nothing runs on a card that forgets what it is given.
void installBoards(std::vector<BoardConfig> configs, const std::string& problem = "") {
  Registry& r = registry();
  std::vector<std::string> problems;
  if (!problem.empty()) problems.push_back(problem);
  std::lock_guard<std::mutex> lock(r.mutex);
  ensureEvents();
  for (auto& b : r.boards) {
    b->retire();
    r.retired.push_back(b);
  }
  r.boards.clear();
  std::string dir = stateDir();
  for (auto& c : configs) {
    std::string id = slotId(c.family, c.slot);
    std::u16string path = devicePath(c.family, c.slot);
    std::shared_ptr<BoardModel> b;
    if (c.family == Family::Lumora)
      b = std::make_shared<LumoraBoard>(std::move(c), path, id);
    else
      b = std::make_shared<PellixBoard>(std::move(c), path, id);
    BoardModel::AttachResult attached = b->attach(dir, r.persistence);
    if (!attached.problem.empty()) {
      simMessage(attached.problem);
      problems.push_back(attached.problem);
    }
    if (attached.started) {
      tracePhases(*b);
      r.boards.push_back(std::move(b));
    }
  }
  setProblems(std::move(problems));
}

constexpr size_t kMaxConfigBytes = 1 << 20;

// The configuration file's text. Only a regular file of at most 1 MiB is read: a FIFO or a
// device would block or never end. Returns "" or the error; `exists` false when there is none.
std::string readConfigFile(const std::string& path, std::string& text, bool& exists) {
  exists = true;
  // O_NONBLOCK lets the open of a FIFO return without waiting for a writer; the type is then
  // checked on the open descriptor, so the file tested is the file read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent. One that exists but may not be read is an error and
    // does not lead to the built-in board.
    exists = errno != ENOENT;
    return path + ": cannot read the configuration file: " + std::strerror(errno);
  }
  struct stat st {};
  std::string error;
  if (::fstat(fd, &st) != 0)
    error = path + ": cannot read the configuration file: " + std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    error = path + ": not a regular file";
  else if (uint64_t(st.st_size) > kMaxConfigBytes)
    error = path + ": larger than 1 MiB";
  text.clear();
  char buffer[65536];
  while (error.empty()) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is repeated, not reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = path + ": cannot read the configuration file: " + std::strerror(errno);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    if (text.size() > kMaxConfigBytes) error = path + ": larger than 1 MiB";  // it grew meanwhile
  }
  ::close(fd);
  return error;
}

void loadBoards() {
  // The exchange lets a single caller through, and nobody once configure() has run.
  if (configured.exchange(true)) return;
  std::string error = configureDefault();
  (void)error;  // already reported
}

// The variable exists for its initialiser, which registers the loader when the library's statics
// are set up; the boards themselves are built later, when loadBoards runs.
const bool loaderAdded = (plat::addDriverLoader(&loadBoards), true);

}  // namespace

// Printed by whichever program loaded the simulator, so the prefix names the simulator, not a tool.
void simMessage(const std::string& text) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.messageMutex);
  r.messages.push_back(text);
  if (!r.quiet) std::fprintf(stderr, "simulated boards: %s\n", text.c_str());
}

std::vector<std::string> takeMessages() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.messageMutex);
  return std::exchange(r.messages, {});
}

std::vector<std::string> problems() {
  // Has to come before the lock: loading ends in setProblems, which takes the same non-recursive
  // messageMutex.
  loadBoards();
  std::lock_guard<std::mutex> lock(registry().messageMutex);
  return registry().problems;
}

void setQuiet(bool quiet) {
  std::lock_guard<std::mutex> lock(registry().messageMutex);
  registry().quiet = quiet;
}

GUID interfaceGuid(Family family) {
  const uint8_t* b = family == Family::Lumora ? lumora::kInterfaceGuidBytes : pellix::kInterfaceGuidBytes;
  GUID g;
  // Copied byte for byte, so the table must already be in the memory layout of a GUID.
  std::memcpy(&g, b, sizeof g);
  return g;
}

void signalRemoved(Family family) {
  if (family != Family::Lumora) return;
  HANDLE added, removed;
  ensureEvents();
  {
    std::lock_guard<std::mutex> lock(eventMutex());
    added = registry().addedEvent, removed = registry().removedEvent;
  }
  ResetEvent(added);
  SetEvent(removed);
}

void signalArrived(Family family) {
  if (family != Family::Lumora) return;
  HANDLE added, removed;
  ensureEvents();
  {
    std::lock_guard<std::mutex> lock(eventMutex());
    added = registry().addedEvent, removed = registry().removedEvent;
  }
  ResetEvent(removed);
  SetEvent(added);
}

std::string configure(const std::string& json) {
  configured = true;
  ParsedConfig parsed = parseConfig(json, "configure()");
  setCrashAtRequest(0);
  if (!parsed.error.empty()) {
    installBoards({}, parsed.error);
    return parsed.error;
  }
  installBoards(std::move(parsed.boards));
  setCrashAtRequest(parsed.crashAtRequest);
  return "";
}

std::string defaultConfigJson() {
  return R"({"boards": [{"family": "lumora", "edition": "regular", "slot": 1,
  "firmware": {"image": "application", "revision": "0.1.0.7"},
  "timing": {"eraseUs": 150000, "programUs": 1200}}]})";
}

// The configuration file, else the built-in board; a bad file leaves no boards.
std::string configureDefault() {
  configured = true;
  std::string path = envOr("KORDAL_SIM_CONFIG", "");
  if (path == "none") {
    installBoards({});
    return "";
  }
  bool explicitPath = !path.empty();
  if (!explicitPath) path = envOr("XDG_CONFIG_HOME", home() + "/.config") + "/sorvik/kordal-sim.json";
  bool exists = false;
  std::string text;
  std::string error = readConfigFile(path, text, exists);
  if (!exists && !explicitPath) {
    text = defaultConfigJson();
    error.clear();
  }
  ParsedConfig parsed;
  if (error.empty()) parsed = parseConfig(text, exists ? path : "built-in configuration");
  if (error.empty()) error = parsed.error;
  if (!error.empty()) {
    simMessage(error + "; no boards");
    setCrashAtRequest(0);
    installBoards({}, error);
    return error;
  }
  installBoards(std::move(parsed.boards));
  // A trace counts requests too: a crash point beyond any run.
  setCrashAtRequest(parsed.crashAtRequest ? parsed.crashAtRequest : phaseFile().empty() ? 0 : UINT64_MAX);
  return "";
}

void setStateDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  // Takes effect with the next configuration, as the directory is handed to each board when it
  // attaches.
  registry().stateDirOverride = dir;
}

std::string stateDir() {
  // The order of preference is the override, the simulator's own variable, then the XDG state
  // directory or its usual place under the home directory.
  const std::string& o = registry().stateDirOverride;
  if (!o.empty()) return o;
  std::string env = envOr("KORDAL_SIM_STATE_DIR", "");
  if (!env.empty()) return env;
  return envOr("XDG_STATE_HOME", home() + "/.local/state") + "/kordal/sim";
}

void setPersistence(bool enabled) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().persistence = enabled;
}

size_t boardCount() {
  // Loading takes the registry mutex itself, so it must finish before the lock below.
  loadBoards();
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().boards.size();
}

Board board(size_t index) {
  loadBoards();
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto& list = registry().boards;
  // An index past the end gives a default-constructed Board instead of an error.
  return index < list.size() ? Board(list[index]) : Board();
}

std::vector<Board> boards() {
  loadBoards();
  std::lock_guard<std::mutex> lock(registry().mutex);
  // The result is a snapshot: a later configuration does not change the length of a list already
  // returned.
  std::vector<Board> out;
  for (auto& b : registry().boards) out.emplace_back(b);
  return out;
}

}  // namespace sim

namespace sim {

std::string exampleConfigJson() {
  return R"({
  "comment": "Boards of the simulator. Every key but family is optional.",
  "boards": [
    {
      "family": "lumora", "edition": "regular", "slot": 1,
      "description": "Lumora PCI-Express frame grabber (simulated), slot 1", "active": true,
      "firmware": {"image": "application", "revision": "0.1.0.7", "factoryRevision": "0.0.1.0"},
      "video": {"input": "pal", "borders": {"left": 32, "right": 32, "top": 16, "bottom": 16},
                "frameIntervalUs": "auto"},
      "timing": {"busyPolls": 0, "eraseUs": 150000, "programUs": 1200, "otherUs": 0, "resetMs": 100},
      "faults": {}
    },
    {
      "family": "pellix", "slot": 2,
      "video": {"input": "ntsc"},
      "faults": {"grabError": {"code": 29, "frames": 1}}
    }
  ]
}
)";
}

}  // namespace sim

namespace sim {
namespace {
// The simulated machine keeps its machine-wide run-time files (the card locks) in its state
// folder, so that every process of that folder meets the same locks.
std::string machineRunFolder() {
  return stateDir() + "/run";
}
[[maybe_unused]] const bool machineRunFolderNamed = (plat::setMachineRunFolderSource(&machineRunFolder), true);
}  // namespace
}  // namespace sim
