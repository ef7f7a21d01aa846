// SPDX-License-Identifier: LGPL-2.1-or-later
// Figures for the log: a filtered call, the cost of a traced scope (TRACE off) on 1 to 8
// threads at once, and lines per second to the file channel from one writer process and from
// four at once, each beside the same lines written with spdlog flushing every line and beside
// two floors: bare write(2) calls of lines as long, alone and under the writing mutex.
//   bench_log [benchmark options]              everything
//   bench_log --lines                          only the lines-per-second figures
//   bench_log --benchmark_filter=RE [options]  only the benchmarks chosen
//   bench_log --kordal|--spdlog DIR COUNT TAG  (internal) one writing process
//   bench_log --bare|--bare-mutex DIR COUNT TAG BYTES  (internal) one process of a floor
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

// The writing mutex taken and given back by one thread, as each line does.
void BM_WritingMutexWaitRelease(benchmark::State& state) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"LGLIB_WRITING_MUTEX");
  for (auto _ : state) {
    if (WaitForSingleObject(mutex, 25000) != WAIT_OBJECT_0) state.SkipWithError("mutex not obtained");
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
}
BENCHMARK(BM_WritingMutexWaitRelease);

// One detail-5 line of a typical record.
void BM_FormatRecordLine(benchmark::State& state) {
  LogRecord record;
  record.processId = 123456;
  record.threadId = 123456;
  record.timeText = "18.12.2026 16:20:25.123";
  record.category = "Log benchmark";
  record.moduleName = "KORDAL";
  record.sourceFile = u".\\bench\\log\\bench_log.cpp";
  record.functionName = "writeKordalLines";
  record.line = 104;
  record.severity = SEV_WARNING;
  record.code = 3;
  record.message = u"A line 123456 of the benchmark with a typical length";
  struct Channel final : LogOutput {
    Channel() : LogOutput(u"Bench", 9, 0) { setDetail(5); }
    int32_t Open() override { return 0; }
    void Close() override {}
    int32_t Write(const char16_t*, int32_t, const LogRecord&) override { return 0; }
  } channel;
  char16_t line[LogEngine::kLineCapacity];
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatRecordLine(record, u"WARNING", channel, 0, 0x1E24000012345ull, line));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatRecordLine);

int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The writing process leaves when its lines began and ended (the one clock all processes
// share) in DIR/times-TAG, so the figure counts the lines alone: neither the process start
// nor the close, whose flush puts the whole file on disk, is in it.
void saveTimes(const std::string& dir, const char* tag, int64_t begin, int64_t end) {
  std::ofstream(dir + "times-" + tag) << begin << ' ' << end << '\n';
}

// One process's share of a figure: `count` lines to the file channel at detail 5, or to an
// spdlog file sink that flushes each line (so each line costs one write(2) there too).
void writeKordalLines(const std::string& dir, int count, const char* tag) {
  std::u16string folder = plat::fromUtf8(dir);
  if (LogOpen(0, folder.c_str(), 0, 5, 0) != 0) std::exit(2);
  LogSetThreshold(0, SEV_DEBUG, LOG_CHANNEL_FILE);
  int64_t begin = monotonicNs();
  for (int i = 0; i < count; ++i)
    KLOG(SEV_WARNING, 3, u"%hs line %d of the benchmark with a typical length", tag, i);
  int64_t end = monotonicNs();
  LogClose(0);
  saveTimes(dir, tag, begin, end);
}

void writeSpdlogLines(const std::string& dir, int count, const char* tag) {
  std::string name = std::string("lines-") + tag;
  auto logger = spdlog::basic_logger_mt(name, dir + "x.txt", false);
  logger->flush_on(spdlog::level::trace);
  int64_t begin = monotonicNs();
  for (int i = 0; i < count; ++i) logger->warn("{} line {} of the benchmark with a typical length", tag, i);
  int64_t end = monotonicNs();
  spdlog::drop(name);
  saveTimes(dir, tag, begin, end);
}

// The floors beside the figure: one O_APPEND write(2) per line of `bytes` bytes into DIR/bare.txt
// and nothing else, alone or with the log's writing mutex taken around each write.
void writeBareLines(const std::string& dir, int count, const char* tag, size_t bytes, bool withMutex) {
  int fd = ::open((dir + "bare.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  HANDLE mutex = withMutex ? CreateMutexW(nullptr, FALSE, u"LGLIB_WRITING_MUTEX") : nullptr;
  if (fd < 0 || (withMutex && mutex == nullptr)) std::exit(2);
  std::string line(bytes, tag[0]);
  int64_t begin = monotonicNs();
  for (int i = 0; i < count; ++i) {
    if (mutex != nullptr && WaitForSingleObject(mutex, 25000) != WAIT_OBJECT_0) std::exit(3);
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(4);
    if (mutex != nullptr) ReleaseMutex(mutex);
  }
  int64_t end = monotonicNs();
  if (mutex != nullptr) CloseHandle(mutex);
  ::close(fd);
  saveTimes(dir, tag, begin, end);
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

// Runs `processes` copies of this program in `mode`, each writing `lines` into `dir`; the
// seconds from the first line of any of them to the last line of all, or -1 when one failed.
double runWriters(const char* self, const char* mode, const std::string& dir, int processes, int lines,
                  std::string extra = {}) {
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    std::string count = std::to_string(lines), tag = std::string(1, static_cast<char>('A' + p));
    char* argv[] = {const_cast<char*>(self),
                    const_cast<char*>(mode),
                    const_cast<char*>(dir.c_str()),
                    count.data(),
                    tag.data(),
                    extra.empty() ? nullptr : extra.data(),
                    nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0) children.push_back(pid);
  }
  bool ok = static_cast<int>(children.size()) == processes;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  int64_t first = INT64_MAX, last = INT64_MIN;
  for (int p = 0; p < processes && ok; ++p) {
    std::ifstream times(dir + "times-" + std::string(1, static_cast<char>('A' + p)));
    int64_t begin = 0, end = 0;
    ok = static_cast<bool>(times >> begin >> end);
    first = std::min(first, begin);
    last = std::max(last, end);
  }
  return ok ? (last - first) / 1e9 : -1;
}

struct Spread {
  double median, low, high;
};

Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

// Lines per second of `processes` writers at once. KORDAL and spdlog rounds alternate, so a
// busy machine's swings hit both alike; prints the medians with the spread of the rounds,
// their ratio, and whether every KORDAL line of every round came out whole.
void linesFigure(const char* self, int processes, int lines, int rounds) {
  std::vector<double> kordal, reference, bare, bareMutex;
  size_t lineBytes = 0;
  size_t whole = 0, broken = 0, expected = 0;
  bool childrenOk = true;
  for (int round = 0; round < rounds; ++round) {
    fs::path dir = scratch("lines");
    double seconds = runWriters(self, "--kordal", dir.string() + "/", processes, lines);
    childrenOk = childrenOk && seconds > 0;
    kordal.push_back(processes * lines / seconds);
    size_t roundBroken = 0;
    whole += wholeLines(dir / "KORDAL.txt", roundBroken);
    broken += roundBroken;
    // Every process adds its open and close banners.
    expected += size_t(processes) * (lines + 2);
    // The floors write lines of the mean length of this round's log lines.
    size_t bytes = (fs::file_size(dir / "KORDAL.txt") - 2) / (size_t(processes) * (lines + 2));
    fs::path spd = scratch("spd-lines");
    seconds = runWriters(self, "--spdlog", spd.string() + "/", processes, lines);
    childrenOk = childrenOk && seconds > 0;
    reference.push_back(processes * lines / seconds);
    for (bool withMutex : {false, true}) {
      fs::path floor = scratch("bare-lines");
      seconds = runWriters(self, withMutex ? "--bare-mutex" : "--bare", floor.string() + "/", processes,
                           lines, std::to_string(bytes));
      childrenOk = childrenOk && seconds > 0;
      (withMutex ? bareMutex : bare).push_back(processes * lines / seconds);
    }
    lineBytes = bytes;
  }
  Spread k = spreadOf(kordal), r = spreadOf(reference), b = spreadOf(bare), m = spreadOf(bareMutex);
  std::printf(
      "%d writer process%s, detail 5, mutex per line: %.0f k lines/s (%.0f-%.0f); spdlog flushing each line "
      "%.0f k lines/s (%.0f-%.0f); ratio %.2f; medians of %d rounds of %d x %d lines\n",
      processes, processes == 1 ? "" : "es", k.median / 1e3, k.low / 1e3, k.high / 1e3, r.median / 1e3,
      r.low / 1e3, r.high / 1e3, k.median / r.median, rounds, processes, lines);
  std::printf(
      "  floors: one O_APPEND write(2) of %zu bytes per line %.0f k lines/s (%.0f-%.0f); the same with the "
      "writing mutex around each write %.0f k lines/s (%.0f-%.0f)\n",
      lineBytes, b.median / 1e3, b.low / 1e3, b.high / 1e3, m.median / 1e3, m.low / 1e3, m.high / 1e3);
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
  if (argc == 5 && std::strcmp(argv[1], "--kordal") == 0) {
    writeKordalLines(argv[2], std::atoi(argv[3]), argv[4]);
    return 0;
  }
  if (argc == 6 && (std::strcmp(argv[1], "--bare") == 0 || std::strcmp(argv[1], "--bare-mutex") == 0)) {
    writeBareLines(argv[2], std::atoi(argv[3]), argv[4], std::strtoul(argv[5], nullptr, 10),
                   std::strcmp(argv[1], "--bare-mutex") == 0);
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "--spdlog") == 0) {
    writeSpdlogLines(argv[2], std::atoi(argv[3]), argv[4]);
    return 0;
  }
  bool linesOnly = argc > 1 && std::strcmp(argv[1], "--lines") == 0;
  // A chosen set of benchmarks runs alone.
  bool filtered = argc > 1 && std::strncmp(argv[1], "--benchmark_filter", 18) == 0;
  if (!linesOnly) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (filtered) return 0;
    scopesOnThreads();
  }
  linesFigure(argv[0], 1, 200000, 7);
  linesFigure(argv[0], 4, 100000, 7);
  fs::remove_all(fs::temp_directory_path() / ("kordal-bench-" + std::to_string(getpid())));
  return 0;
}
