// Figures for the log: a filtered call, lines per second to the file channel (one writer,
// and four processes at once), each beside the same work done with spdlog, and the cost of a
// traced scope (TRACE off) on 1 to 8 threads at once.
//   bench_log [benchmark options]      run everything
//   bench_log --child DIR COUNT TAG    (internal) one of the four writing processes
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "log/LogEngine.h"
#include "platform/text.h"

KLOG_CATEGORY("Log benchmark");

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("kordal-bench-" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::u16string folderText(const fs::path& dir) {
  return plat::fromUtf8(dir.string() + "/");
}

int sideEffects = 0;
int expensive() {
  return ++sideEffects;
}

// The log open with a detail-5 file channel at `threshold`; closed with the object.
struct OpenLog {
  OpenLog(const fs::path& dir, int32_t threshold) {
    std::u16string folder = folderText(dir);
    if (LogOpen(0, folder.c_str(), 0, 5, 0) != 0) std::fprintf(stderr, "log did not open\n");
    LogSetThreshold(0, threshold, LOG_CHANNEL_FILE);
  }
  ~OpenLog() { LogClose(0); }
};

void BM_KlogFilteredOut(benchmark::State& state) {
  OpenLog log(scratch("filtered"), SEV_ERROR);
  for (auto _ : state) KLOG(SEV_DEBUG, 0, u"value %d", expensive());
  if (sideEffects != 0) state.SkipWithError("a filtered call evaluated its argument");
}
BENCHMARK(BM_KlogFilteredOut);

void BM_SpdlogFilteredOut(benchmark::State& state) {
  auto logger = spdlog::basic_logger_mt("filtered", (scratch("spd-filtered") / "x.txt").string(), true);
  logger->set_level(spdlog::level::err);
  for (auto _ : state) logger->debug("value {}", 1);
  spdlog::drop("filtered");
}
BENCHMARK(BM_SpdlogFilteredOut);

void BM_KlogFileLines(benchmark::State& state) {
  OpenLog log(scratch("lines"), SEV_DEBUG);
  int i = 0;
  for (auto _ : state) KLOG(SEV_WARNING, 3, u"line %d of the benchmark with a %hs", ++i, "typical length");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KlogFileLines)->MinTime(1.0);

void BM_SpdlogFileLines(benchmark::State& state) {
  auto logger = spdlog::basic_logger_mt("lines", (scratch("spd-lines") / "x.txt").string(), true);
  if (state.range(0) != 0) logger->flush_on(spdlog::level::trace);
  int i = 0;
  for (auto _ : state) logger->warn("line {} of the benchmark with a {}", ++i, "typical length");
  state.SetItemsProcessed(state.iterations());
  spdlog::drop("lines");
}
BENCHMARK(BM_SpdlogFileLines)->Arg(0)->Arg(1)->ArgNames({"flush_each"})->MinTime(1.0);

int runChild(const char* dir, int count, const char* tag) {
  std::u16string folder = plat::fromUtf8(dir);
  if (LogOpen(0, folder.c_str(), 0, 5, 0) != 0) return 2;
  LogSetThreshold(0, SEV_DEBUG, LOG_CHANNEL_FILE);
  for (int i = 0; i < count; ++i)
    KLOG(SEV_WARNING, 3, u"%hs line %d of the benchmark with a typical length", tag, i);
  LogClose(0);
  return 0;
}

// Counts lines that are whole: each a complete record or banner, ending in CR LF.
size_t wholeLines(const fs::path& file, size_t& broken) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                  static_cast<unsigned char>(bytes[i + 1]) << 8);
  size_t whole = 0;
  broken = bytes.substr(0, 2) == "\xFF\xFE" ? 0 : 1;
  size_t start = 0;
  for (size_t end; (end = text.find(u"\r\n", start)) != std::u16string::npos; start = end + 2) {
    std::u16string_view line(text.data() + start, end - start);
    bool ok =
        line.starts_with(u"{") && line.find(u"{", 1) == std::u16string_view::npos &&
        (line.ends_with(u"typical length") || line.find(u"the log channels") != std::u16string_view::npos);
    ok ? ++whole : ++broken;
  }
  if (start != text.size()) ++broken;
  return whole;
}

void fourProcesses(const char* self) {
  constexpr int kProcesses = 4, kLines = 100000;
  fs::path dir = scratch("four");
  std::string folder = dir.string() + "/";
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    std::string count = std::to_string(kLines), tag = std::string(1, static_cast<char>('A' + p));
    char* argv[] = {const_cast<char*>(self),
                    const_cast<char*>("--child"),
                    folder.data(),
                    count.data(),
                    tag.data(),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0) children.push_back(pid);
  }
  bool childrenOk = children.size() == kProcesses;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    childrenOk = childrenOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  size_t broken = 0;
  size_t whole = wholeLines(dir / "KORDAL.txt", broken);
  size_t expected = size_t{kProcesses} * (kLines + 2);
  std::printf("four processes, detail 5, mutex per line: %.0f lines/s in total (%d x %d lines in %.2f s)\n",
              kProcesses * kLines / seconds, kProcesses, kLines, seconds);
  std::printf("  whole lines %zu of %zu expected, broken %zu, children %s -> %s\n", whole, expected, broken,
              childrenOk ? "ok" : "FAILED",
              whole == expected && broken == 0 && childrenOk ? "ALL WHOLE" : "CHECK FAILED");
}

// A traced scope with TRACE off: only the push and pop of the thread's scope stack.
__attribute__((noinline)) void tracedScope() {
  KLOG_SCOPE();
  benchmark::ClobberMemory();
}

double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e9 + now.tv_nsec;
}

// Wall time per pair on each thread, and the CPU time each thread spends per pair (which a
// busy machine's time-slicing does not inflate, while cache-line traffic between threads does).
void scopesOnThreads() {
  OpenLog log(scratch("scopes"), SEV_ERROR);
  constexpr int kPairs = 2000000;
  for (int threads : {1, 2, 4, 8}) {
    std::vector<std::thread> workers;
    std::vector<double> cpu(threads);
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
      workers.emplace_back([&cpu, t] {
        double begin = threadCpuNs();
        for (int i = 0; i < kPairs; ++i) tracedScope();
        cpu[t] = threadCpuNs() - begin;
      });
    for (auto& worker : workers) worker.join();
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    double cpuNs = 0;
    for (double c : cpu) cpuNs += c;
    std::printf("scope push/pop, log on, %d thread%s: %.1f ns per pair on each thread (CPU %.1f ns)\n",
                threads, threads == 1 ? "" : "s", ns / kPairs, cpuNs / threads / kPairs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
    return runChild(argv[2], std::atoi(argv[3]), argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scopesOnThreads();
  fourProcesses(argv[0]);
  fs::remove_all(fs::temp_directory_path() / ("kordal-bench-" + std::to_string(getpid())));
  return 0;
}
