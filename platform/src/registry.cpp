// SPDX-License-Identifier: LGPL-2.1-or-later
// Registry functions over the per-user and machine-wide store files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "file_internal.h"
#include "object.h"
#include "platform/text.h"
#include "registry_internal.h"

namespace {

using plat::detail::foldName;
using plat::detail::ObjectType;
using plat::detail::RegDocument;
using plat::detail::RegKeyData;
using plat::detail::RegValue;

enum class Root { User, Machine };

std::u16string_view rootName(Root root) {
  return root == Root::User ? u"HKEY_CURRENT_USER" : u"HKEY_LOCAL_MACHINE";
}

std::string storePath(Root root) {
  if (root == Root::Machine) {
    const char* path = std::getenv("KORDAL_SYSTEM_REG");
    return path && *path ? path : "/etc/xdg/sorvik/system.reg";
  }
  if (const char* path = std::getenv("KORDAL_USER_REG"); path && *path) return path;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/sorvik/user.reg";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/sorvik/user.reg";
}

class RegistryKeyObject : public plat::detail::KernelObject {
 public:
  RegistryKeyObject(Root root, std::u16string path, DWORD access)
      : KernelObject(ObjectType::RegistryKey), root(root), path(std::move(path)), access(access) {}
  const Root root;
  const std::u16string path;  // below the root, "" for the root itself
  const DWORD access;
};

// A store file as last read, with what identifies that version on disk.
struct Store {
  RegDocument document;
  bool read = false;
  bool damaged = false;  // unreadable or with skipped lines: a rewrite would lose them
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
};

struct Stores {
  std::mutex mutex;
  std::unordered_map<std::string, Store> byPath;
};

Stores& stores() {
  static Stores s;
  return s;
}

bool sameVersion(const Store& store, const struct stat& st) {
  return store.read && store.device == st.st_dev && store.inode == st.st_ino && store.size == st.st_size &&
         store.modified.tv_sec == st.st_mtim.tv_sec && store.modified.tv_nsec == st.st_mtim.tv_nsec;
}

void remember(Store& store, const struct stat& st) {
  store.read = true;
  store.device = st.st_dev, store.inode = st.st_ino, store.size = st.st_size, store.modified = st.st_mtim;
}

void report(const std::string& path, int line, const std::string& problem) {
  std::string text = path + "(" + std::to_string(line) + "): " + problem + "\n";
  OutputDebugStringW(plat::fromUtf8(text).c_str());
}

// As the simulator's configuration: a store is a short text file.
constexpr off_t kMaxStoreBytes = 1 << 20;

// Reads at most kMaxStoreBytes + 1 bytes, so a file that grows while read still shows too big.
bool readAll(int fd, std::string& bytes) {
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > static_cast<size_t>(kMaxStoreBytes)) return true;
  }
}

// Why a store file is not read at all, or null. Every program linked with the SDK reads the
// user's store before main: a FIFO there would hang it and a link to a device would never end.
const char* refusal(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file; the defaults are used";
  if (st.st_size > kMaxStoreBytes) return "larger than 1 MiB; the defaults are used";
  return nullptr;
}

// The store of a root as the file holds it now: read again when the file changed. A missing
// file is an empty store; an unreadable or damaged one is reported and read as far as it goes.
Store& currentLocked(Root root, std::string& path) {
  path = storePath(root);
  Store& store = stores().byPath[path];
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    store = Store{};
    return store;
  }
  if (sameVersion(store, st)) return store;
  store = Store{};
  // Reported once: the same file is not looked at again until it changes.
  // A store too big to read whole is not rewritten (its rest would be lost); one that is no
  // regular file is, the rename putting a file in its place.
  auto refuse = [&](const char* why) -> Store& {
    report(path, 0, why);
    store.damaged = S_ISREG(st.st_mode);
    remember(store, st);
    return store;
  };
  if (const char* why = refusal(st)) return refuse(why);
  std::string bytes;
  // Non-blocking: the file may have been swapped for a FIFO since the stat.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat opened;
  if (fd >= 0 && ::fstat(fd, &opened) == 0) {
    if (const char* why = refusal(opened)) {
      ::close(fd);
      return refuse(why);
    }
  }
  if (fd < 0 || !readAll(fd, bytes)) {
    report(path, 0, std::string("cannot read: ") + std::strerror(errno));
    store.damaged = true;
  }
  if (fd >= 0) ::close(fd);
  if (bytes.size() > static_cast<size_t>(kMaxStoreBytes))
    return refuse("larger than 1 MiB; the defaults are used");
  std::vector<plat::detail::RegProblem> problems;
  store.document = plat::detail::parseRegistry(bytes, rootName(root), problems);
  for (const auto& p : problems) report(path, p.line, p.message);
  store.damaged = store.damaged || !problems.empty();
  remember(store, st);
  return store;
}

// Writes the store next to its file and renames it over, so a reader never sees half a file.
// The file keeps its encoding and line ends. A file that could not be read whole is not
// rewritten (ERROR_BADDB): its skipped lines would be lost.
LONG saveLocked(Root root, const std::string& path, Store& store) {
  // The change is in memory only; forget it on failure so that the file is read again.
  auto fail = [&store](LONG error) {
    store = Store{};
    return error;
  };
  if (store.damaged) return fail(static_cast<LONG>(ERROR_BADDB));
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    SHCreateDirectoryExW(nullptr, plat::fromUtf8(path.substr(0, slash)).c_str(), nullptr);
  static std::atomic<unsigned> counter{0};
  std::string temporary = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(static_cast<LONG>(plat::detail::win32ErrorFromErrno(errno)));
  std::string text = plat::detail::writeRegistry(store.document, rootName(root));
  int error =
      plat::detail::writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0 ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return fail(static_cast<LONG>(plat::detail::win32ErrorFromErrno(error)));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) remember(store, st);
  return ERROR_SUCCESS;
}

struct KeyRef {
  Root root;
  std::u16string path;
  DWORD access;
};

LONG resolve(HKEY key, KeyRef& ref) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
    ref = KeyRef{key == HKEY_CURRENT_USER ? Root::User : Root::Machine, u"", KEY_ALL_ACCESS};
    return ERROR_SUCCESS;
  }
  auto object = plat::detail::lookupAs<RegistryKeyObject>(key, ObjectType::RegistryKey);
  if (!object) return ERROR_INVALID_HANDLE;
  ref = KeyRef{object->root, object->path, object->access};
  return ERROR_SUCCESS;
}

// base + "\\" + sub with empty parts (leading, trailing or doubled backslashes) dropped.
std::u16string joinPath(const std::u16string& base, LPCWSTR sub) {
  std::u16string out = base;
  std::u16string_view rest = sub ? std::u16string_view(sub) : std::u16string_view();
  while (!rest.empty()) {
    size_t end = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, end);
    if (!part.empty()) {
      if (!out.empty()) out += u'\\';
      out += part;
    }
    if (end == std::u16string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// The common start of the open functions: checks the arguments and names the key asked for.
LONG startOpen(HKEY key, LPCWSTR subKey, HKEY* result, KeyRef& ref) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (LONG error = resolve(key, ref)) return error;
  ref.path = joinPath(ref.path, subKey);
  return ERROR_SUCCESS;
}

bool keyExists(const RegDocument& document, const std::u16string& path) {
  if (path.empty()) return true;
  std::u16string folded = foldName(path);
  if (document.keys.count(folded)) return true;
  std::u16string below = folded + u'\\';
  auto it = document.keys.lower_bound(below);
  return it != document.keys.end() && it->first.compare(0, below.size(), below) == 0;
}

LONG newHandle(Root root, std::u16string path, DWORD access, HKEY* result) {
  HANDLE handle =
      plat::detail::insertHandle(std::make_shared<RegistryKeyObject>(root, std::move(path), access));
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  *result = handle;
  return ERROR_SUCCESS;
}

const RegValue* findValue(const RegDocument& document, const std::u16string& path, LPCWSTR name) {
  auto key = document.keys.find(foldName(path));
  if (key == document.keys.end()) return nullptr;
  auto value = key->second.values.find(foldName(name ? name : u""));
  return value == key->second.values.end() ? nullptr : &value->second;
}

}  // namespace

// A handle to the current user's root key. Errors: ERROR_INVALID_PARAMETER.
std::string RegistryStorePath(HKEY root) {
  return storePath(root == HKEY_LOCAL_MACHINE ? Root::Machine : Root::User);
}

LONG RegOpenCurrentUser(DWORD desiredAccess, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  return newHandle(Root::User, u"", desiredAccess, result);
}

// Opens an existing key (names case-insensitive; null or "" opens key itself again).
// Errors: ERROR_FILE_NOT_FOUND (no such key, or no store file), ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, DWORD desiredAccess, HKEY* result) {
  KeyRef ref;
  if (LONG error = startOpen(key, subKey, result, ref)) return error;
  {
    std::lock_guard lock(stores().mutex);
    std::string file;
    if (!keyExists(currentLocked(ref.root, file).document, ref.path)) return ERROR_FILE_NOT_FOUND;
  }
  return newHandle(ref.root, std::move(ref.path), desiredAccess, result);
}

// Opens a key, creating it (and saving the store) when missing. *disposition, when given,
// receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Errors: as RegOpenKeyExW, and the
// store file's write errors.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*className*/, DWORD /*options*/,
                     DWORD desiredAccess, SECURITY_ATTRIBUTES* /*attributes*/, HKEY* result,
                     DWORD* disposition) {
  KeyRef ref;
  if (LONG error = startOpen(key, subKey, result, ref)) return error;
  const std::u16string& path = ref.path;
  {
    std::lock_guard lock(stores().mutex);
    std::string file;
    Store& store = currentLocked(ref.root, file);
    bool existed = keyExists(store.document, path);
    if (!existed) {
      store.document.keys[foldName(path)].path = path;
      if (LONG error = saveLocked(ref.root, file, store)) return error;
    }
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  }
  return newHandle(ref.root, ref.path, desiredAccess, result);
}

// Reads a value: *type (when given) receives its type whatever else happens, so callers can
// refuse a wrong one; data null asks only for the size. Errors: ERROR_FILE_NOT_FOUND (no
// such value), ERROR_MORE_DATA (buffer too small; *dataSize then holds the size needed),
// ERROR_ACCESS_DENIED (key opened without KEY_QUERY_VALUE), ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER (data without dataSize).
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  KeyRef ref;
  if (LONG error = resolve(key, ref)) return error;
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stores().mutex);
  std::string file;
  const RegValue* value = findValue(currentLocked(ref.root, file).document, ref.path, valueName);
  if (!value) return ERROR_FILE_NOT_FOUND;
  if (type) *type = value->type;
  auto size = static_cast<DWORD>(value->data.size());
  if (!dataSize) return ERROR_SUCCESS;
  if (data && *dataSize < size) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (data && size) std::memcpy(data, value->data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}

// Stores a value (bytes as given; a REG_DWORD must be 4 bytes) and saves the store file.
// Errors: ERROR_ACCESS_DENIED (no KEY_SET_VALUE), ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND
// (the key is gone from the file), ERROR_INVALID_HANDLE, the file's write errors.
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  KeyRef ref;
  if (LONG error = resolve(key, ref)) return error;
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if ((!data && dataSize) || (type == REG_DWORD && dataSize != 4)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(stores().mutex);
  std::string file;
  Store& store = currentLocked(ref.root, file);
  if (!keyExists(store.document, ref.path)) return ERROR_FILE_NOT_FOUND;
  RegKeyData& keyData = store.document.keys[foldName(ref.path)];
  if (keyData.path.empty()) keyData.path = ref.path;
  RegValue& value = keyData.values[foldName(valueName ? valueName : u"")];
  value.name = valueName ? valueName : u"";
  value.type = type;
  value.data.assign(data, data + dataSize);
  return saveLocked(ref.root, file, store);
}

// Removes a value and saves the store. Errors: ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_HANDLE, the file's write errors.
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  KeyRef ref;
  if (LONG error = resolve(key, ref)) return error;
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(stores().mutex);
  std::string file;
  Store& store = currentLocked(ref.root, file);
  auto keyData = store.document.keys.find(foldName(ref.path));
  if (keyData == store.document.keys.end() ||
      !keyData->second.values.erase(foldName(valueName ? valueName : u"")))
    return ERROR_FILE_NOT_FOUND;
  return saveLocked(ref.root, file, store);
}

// Closes a key handle; the predefined roots close successfully without effect.
// Errors: ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key) {
  if (key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  if (!plat::detail::lookupAs<RegistryKeyObject>(key, ObjectType::RegistryKey)) return ERROR_INVALID_HANDLE;
  return plat::detail::removeHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
