// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole erase, program and verify against the simulated card with no flash latency,
// beside the bare platform request (a DeviceIoControl that completes at once) repeated as
// often.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "FlashRegisters.h"
#include "MedianSummary.h"
#include "SdkDeviceApi.h"
#include "UpgradeContext.h"
#include "platform/driver.h"
#include "sim/control.h"

namespace {

// Lets the upgrade run with nobody at the screen: the display calls do nothing, and each message
// box is answered Ok at once, so no stage waits for a user.
class SilentUi final : public upv::UpgradeUi {
 public:
  int measureFirstLine(const std::u16string&) override { return 80; }
  void showTranscript(const std::u16string&, size_t) override {}
  void setProgressRange(int, int) override {}
  void setProgressPosition(int) override {}
  void repaintProgress() override {}
  void showProgress(bool) override {}
  upv::MessageAnswer messageBox(const std::u16string&, const std::u16string&, upv::MessageIcon,
                                upv::MessageButtons) override {
    return upv::MessageAnswer::Ok;
  }
  void setExitText(const std::u16string&) override {}
  void showExit(bool) override {}
  void showStart(bool) override {}
};

// Requests sent by the latest full upgrade, which BM_BareRequest then repeats. The starting value
// serves when BM_BareRequest runs alone, for example under a benchmark filter.
uint64_t gUpgradeRequests = 3700000;

// persisted: the card's flash is kept in a state file under a temporary folder, so every
// erase and program also reaches the file.
void fullUpgrade(benchmark::State& state, bool persisted) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char folder[] = "/tmp/bench-upgrade-XXXXXX";
  if (persisted && !mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  sim::setStateDir(persisted ? folder : "");
  sim::setPersistence(persisted);
  sim::setQuiet(true);
  // configure returns a string, and an empty one means the configuration was accepted.
  if (!sim::configure(
           R"({"boards":[{"family":"lumora","timing":{"busyPolls":0,"eraseUs":0,"programUs":0,"otherUs":0}}]})")
           .empty()) {
    state.SkipWithError("simulator configuration refused");
    return;
  }
  // The context is built on api and ui, so they are declared first and destroyed after it.
  upv::SdkDeviceApi api;
  SilentUi ui;
  upv::UpgradeContext context(api, ui, upv::findEmbeddedPackage());
  if (context.prepare() != upv::PrepareResult::Ready) {
    state.SkipWithError("preparation failed");
    return;
  }
  for (auto _ : state) {
    // requestCount keeps running, so the difference gives this pass alone and leaves out the
    // requests made by prepare.
    uint64_t before = sim::board(0).requestCount();
    // Zero means success. The && chain keeps the order erase, program, verify and stops at the
    // first stage that fails.
    bool ok = context.EraseApplicationRegion() == 0 && context.ProgramApplicationImage() == 0 &&
              context.VerifyApplicationImage() == 0;
    if (!ok) state.SkipWithError("a stage failed");
    gUpgradeRequests = sim::board(0).requestCount() - before;
  }
  state.counters["requests"] = double(gUpgradeRequests);
  // kIsRate divides the count by the elapsed time and kInvert turns that into time per request, in
  // seconds: 3 700 000 requests in 0.37 s give 1e-7, which is 100 ns.
  state.counters["ns_per_request"] =
      benchmark::Counter(double(gUpgradeRequests) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (persisted) {
    // The board goes first, then persistence is switched off, and the folder is deleted last, when
    // no configured card keeps its state there.
    sim::configure(R"({"boards":[]})");
    sim::setPersistence(false);
    std::filesystem::remove_all(folder);
  }
}
void BM_FullUpgrade(benchmark::State& state) {
  fullUpgrade(state, false);
}
void BM_FullUpgradePersisted(benchmark::State& state) {
  fullUpgrade(state, true);
}
// One iteration is one whole upgrade. Iterations(1) and UseRealTime also add
// /iterations:1/real_time to the name, which main has to spell out.
BENCHMARK(BM_FullUpgrade)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullUpgradePersisted)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The card at demo timing (150 ms per erase, 1.2 ms per page program): erase, program and the
// reset with its confirmation, as a run does them. Prints the processor time of the whole process
// against the wall time, and the wall time against the flash's own (64 erases, 16 384 programs
// and the card's restart time).
void BM_DemoTimedUpgrade(benchmark::State& state) {
  // The same delays as in the configuration below, in seconds: 150000 us, 1200 us and 100 ms.
  // Change both together, or the comparison with the flash's own time is wrong.
  constexpr double kEraseS = 0.150, kProgramS = 0.0012, kResetS = 0.100;
  sim::setStateDir("");
  sim::setPersistence(false);
  sim::setQuiet(true);
  if (!sim::configure(R"({"boards":[{"family":"lumora","timing":{"busyPolls":0,"eraseUs":150000,)"
                      R"("programUs":1200,"otherUs":0,"resetMs":100}}]})")
           .empty()) {
    state.SkipWithError("simulator configuration refused");
    return;
  }
  upv::SdkDeviceApi api;
  SilentUi ui;
  upv::UpgradeContext context(api, ui, upv::findEmbeddedPackage());
  if (context.prepare() != upv::PrepareResult::Ready) {
    state.SkipWithError("preparation failed");
    return;
  }
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    // RUSAGE_SELF counts all threads of the process, so the simulated card's work is included
    // along with the upgrade's.
    getrusage(RUSAGE_SELF, &before);
    auto begin = std::chrono::steady_clock::now();
    // ResetDevice runs only if erase and program succeeded, and its result is handed straight to
    // ConfirmRestart.
    bool ok = context.EraseApplicationRegion() == 0 && context.ProgramApplicationImage() == 0 &&
              context.ConfirmRestart(context.ResetDevice()) == 0;
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    // User time plus kernel time, each as after minus before. wall and cpu are assigned, not
    // summed, so they describe the last pass, which is the only one with Iterations(1).
    cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
          seconds(before.ru_stime);
    if (!ok) state.SkipWithError("a stage failed");
  }
  // 64 * 0.150 + 16384 * 0.0012 + 0.100 = 9.6 + 19.6608 + 0.1 = 29.3608 s. A wall time of 30 s
  // would then be reported as about 2.18 % over.
  const double flash = 64 * kEraseS + 16384 * kProgramS + kResetS;
  state.counters["cpu_percent_of_wall"] = 100 * cpu / wall;
  state.counters["wall_over_flash_percent"] = 100 * (wall - flash) / flash;
  std::printf(
      "demo-timed erase+program+reset: wall %.3f s, flash's own %.3f s (%+.2f %%), processor %.3f s "
      "(%.1f %% of wall)\n",
      wall, flash, 100 * (wall - flash) / flash, cpu, 100 * cpu / wall);
}
BENCHMARK(BM_DemoTimedUpgrade)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A driver that completes every request at once with a zero result word.
class TrivialDriver final : public plat::DeviceDriver {
 public:
  DWORD open(plat::DeviceFile&) override { return 0; }
  plat::IoResult ioControl(plat::IoRequest& request) override {
    // The size check keeps the 4-byte result word from being written past a shorter output buffer.
    if (request.outputSize >= 4) *static_cast<uint32_t*>(request.output) = 0;
    return plat::IoResult::ok(4);
  }
};

// Sends as many requests in one iteration as the last full upgrade did, so the two times compare
// directly. It relies on running after the upgrades, which the registration order gives by
// default.
void BM_BareRequest(benchmark::State& state) {
  static TrivialDriver driver;
  static const GUID guid{0x6a1f3b2e, 0x1d2c, 0x4b5a, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The registration keeps a pointer to the driver, so both are static: the driver outlives this
  // call, and a repeated run doesn't register the path again.
  static const bool registered = plat::registerDeviceInterface(guid, u"\\\\?\\bench#trivial", true, &driver);
  (void)registered;
  HANDLE device = CreateFileW(u"\\\\?\\bench#trivial", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    state.SkipWithError("trivial device did not open");
    return;
  }
  uint8_t input[21] = {};
  uint32_t output[3] = {};
  for (auto _ : state) {
    // The count is read from the global and not from the state, since the framework sees only a
    // single iteration.
    for (uint64_t i = 0; i < gUpgradeRequests; ++i) {
      DWORD bytes = 0;
      benchmark::DoNotOptimize(
          DeviceIoControl(device, 0xCE322004, input, sizeof input, output, sizeof output, &bytes, nullptr));
      benchmark::DoNotOptimize(output);
    }
  }
  CloseHandle(device);
  state.counters["requests"] = double(gUpgradeRequests);
  state.counters["ns_per_request"] =
      benchmark::Counter(double(gUpgradeRequests) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareRequest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Both upgrades are set against the same bare run. BM_DemoTimedUpgrade isn't listed because it
  // prints its own line.
  return benchsummary::RunWithSummary(
      argc, argv,
      {{"whole upgrade, no flash latency", "BM_FullUpgrade/iterations:1/real_time",
        "BM_BareRequest/iterations:1/real_time"},
       {"whole upgrade, flash kept in a state file", "BM_FullUpgradePersisted/iterations:1/real_time",
        "BM_BareRequest/iterations:1/real_time"},
       {"bare DeviceIoControl, as many requests", "BM_BareRequest/iterations:1/real_time", ""}});
}
