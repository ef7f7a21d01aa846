// SPDX-License-Identifier: LGPL-2.1-or-later
// The engine registry keyed by log handle and the log operations that go through it.
//
// The engine's own tables carry no lock, so the registry's reader/writer lock covers them:
// dispatching records and a thread's first scope take it shared, opening, closing and tuning
// take it exclusive. The default engine's lowest threshold is mirrored in an atomic gate so the
// enabled question for handle 0 never takes the lock, and its id so a thread's later scopes
// go straight to the thread's own stack.
#include "log/LogRegistry.h"

#include <shared_mutex>

#include "platform/text.h"

namespace klog::detail {

std::atomic<uint64_t> defaultGate{kGateClosed};
// The id of the default engine while it has a channel, else 0: scope pushes and pops of
// handle 0 go to the thread's own stack of that engine without taking the registry's lock.
std::atomic<uint64_t> defaultEngineId{0};

namespace {

constexpr uint32_t kDefaultKey = 0xFFFFFFFFu;
constexpr uint32_t kHandleLimit = 0x80808080u;

uint32_t keyOf(uint32_t logHandle) {
  return logHandle == 0 ? kDefaultKey : logHandle;
}

// Trivially destructible so late static destructors can still ask for it.
std::atomic<bool> registryGone{false};

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<uint32_t, std::unique_ptr<LogEngine>> engines;

  ~Registry() {
    registryGone.store(true);
    defaultGate.store(kGateClosed);
    defaultEngineId.store(0);
    std::unique_lock lock(mutex);
    engines.clear();
  }

  LogEngine* find(uint32_t logHandle) {
    auto found = engines.find(keyOf(logHandle));
    return found == engines.end() ? nullptr : found->second.get();
  }

  // Caller holds the exclusive lock.
  void updateGateLocked() {
    LogEngine* engine = find(0);
    bool open = engine != nullptr && engine->hasChannel();
    defaultGate.store(open ? engine->minThreshold() : kGateClosed, std::memory_order_relaxed);
    defaultEngineId.store(open ? engine->id() : 0, std::memory_order_relaxed);
  }

  void removeLocked(uint32_t logHandle) {
    auto found = engines.find(keyOf(logHandle));
    if (found == engines.end()) return;
    auto engine = std::move(found->second);
    engines.erase(found);
    engine->Close();
  }
};

Registry* registry() {
  if (registryGone.load()) return nullptr;
  static Registry instance;
  return &instance;
}

}  // namespace

void changeEngine(uint32_t logHandle, bool create, const std::function<void(LogEngine*)>& change) {
  Registry* reg = registry();
  if (reg == nullptr) return;
  std::unique_lock lock(reg->mutex);
  LogEngine* engine = reg->find(logHandle);
  if (engine == nullptr && create) {
    auto made = std::make_unique<LogEngine>();
    engine = made.get();
    reg->engines.emplace(keyOf(logHandle), std::move(made));
  }
  change(engine);
  reg->updateGateLocked();
}

void dropEngineIfEmpty(uint32_t logHandle) {
  Registry* reg = registry();
  if (reg == nullptr) return;
  std::unique_lock lock(reg->mutex);
  LogEngine* engine = reg->find(logHandle);
  if (engine != nullptr && !engine->hasChannel()) reg->engines.erase(keyOf(logHandle));
  reg->updateGateLocked();
}

namespace {

// Runs `use` with the engine under the shared lock; `fallback` when there is none.
template <class F>
auto withEngine(uint32_t logHandle, decltype(std::declval<F>()(nullptr)) fallback, F use) {
  Registry* reg = registry();
  if (reg == nullptr) return fallback;
  std::shared_lock lock(reg->mutex);
  LogEngine* engine = reg->find(logHandle);
  return engine == nullptr ? fallback : use(engine);
}

}  // namespace
}  // namespace klog::detail

using klog::detail::registry;
using klog::detail::withEngine;

// 0 when the handle has an engine afterwards; -1 for 0, 0x80808080 and above, or no memory.
int32_t LogCreateEngine(uint32_t logHandle) {
  if (logHandle == 0 || logHandle >= klog::detail::kHandleLimit) return -1;
  auto* reg = registry();
  if (reg == nullptr) return -1;
  try {
    std::unique_lock lock(reg->mutex);
    if (reg->find(logHandle) == nullptr) reg->engines.emplace(logHandle, std::make_unique<LogEngine>());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

// Opens the engine of the handle with the given channels; a second open only counts up.
// 0 on success, -1 when the handle has no engine or no channel could be opened.
int32_t LogOpen(uint32_t logHandle, const char16_t* logDirectory, uint32_t systemDetail, uint32_t fileDetail,
                uint32_t ideDetail) {
  auto* reg = registry();
  if (reg == nullptr) return -1;
  std::unique_lock lock(reg->mutex);
  LogEngine* engine = reg->find(logHandle);
  if (engine != nullptr && engine->hasChannel()) {
    ++engine->openCount;
    return 0;
  }
  if (engine == nullptr) {
    if (logHandle != 0) {
      char16_t text[128];
      plat::formatWide(text, std::size(text), u"Can't find Log Engine for log handle: %d (%c%c%c%c)\n",
                       logHandle, char16_t(logHandle >> 24 & 0xFF), char16_t(logHandle >> 16 & 0xFF),
                       char16_t(logHandle >> 8 & 0xFF), char16_t(logHandle & 0xFF));
      OutputDebugStringW(text);
      return -1;
    }
    try {
      engine =
          reg->engines.emplace(klog::detail::keyOf(0), std::make_unique<LogEngine>()).first->second.get();
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  int32_t result = engine->Initialize(systemDetail, fileDetail, logDirectory, ideDetail);
  if (result != 0) reg->removeLocked(logHandle);
  reg->updateGateLocked();
  return result == 0 ? 0 : -1;
}

// Counts an open down, or closes the engine (close banner, channels) and removes it. 0.
int32_t LogClose(uint32_t logHandle) {
  auto* reg = registry();
  if (reg == nullptr) return 0;
  std::unique_lock lock(reg->mutex);
  LogEngine* engine = reg->find(logHandle);
  if (engine == nullptr) return 0;
  if (engine->openCount > 0) {
    --engine->openCount;
    return 0;
  }
  reg->removeLocked(logHandle);
  reg->updateGateLocked();
  return 0;
}

// Sets the threshold of the channel of `kind` (5 and above act as 4). -1 without a channel.
int32_t LogSetThreshold(uint32_t logHandle, int32_t threshold, uint32_t kind) {
  auto* reg = registry();
  if (reg == nullptr) return -1;
  std::unique_lock lock(reg->mutex);
  LogEngine* engine = reg->find(logHandle);
  if (engine == nullptr || !engine->hasChannel()) return -1;
  engine->SetChannelThreshold(threshold, kind);
  reg->updateGateLocked();
  return 0;
}

bool LogIsEnabled(HMODULE, uint32_t logHandle, int32_t severity) {
  if (logHandle == 0)
    return uint64_t{static_cast<uint32_t>(severity)} >=
           klog::detail::defaultGate.load(std::memory_order_relaxed);
  return withEngine(logHandle, false, [&](LogEngine* engine) {
    return engine->hasChannel() && static_cast<uint32_t>(severity) >= engine->minThreshold();
  });
}

int32_t LogWrite(uint32_t logHandle, const LogRecord* record) {
  if (record == nullptr) return -1;
  return withEngine(logHandle, -1, [&](LogEngine* engine) {
    return engine->hasDetailedChannel() ? engine->Dispatch(*record) : -1;
  });
}

int32_t LogPushScope(uint32_t logHandle, int32_t value) {
  if (logHandle == 0) {
    uint64_t id = klog::detail::defaultEngineId.load(std::memory_order_relaxed);
    if (id == 0) return -1;
    if (klog::detail::pushOwnScope(id)) return 0;
  }
  return withEngine(logHandle, -1,
                    [&](LogEngine* engine) { return engine->hasChannel() ? engine->PushScope(value) : -1; });
}

int32_t LogPopScope(uint32_t logHandle) {
  if (logHandle == 0) {
    uint64_t id = klog::detail::defaultEngineId.load(std::memory_order_relaxed);
    if (id == 0) return -1;
    if (klog::detail::popOwnScope(id)) return 0;
  }
  return withEngine(logHandle, -1,
                    [&](LogEngine* engine) { return engine->hasChannel() ? engine->PopScope() : -1; });
}
