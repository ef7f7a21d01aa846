// SPDX-License-Identifier: LGPL-2.1-or-later
// Path conversion, errno translation and the folder functions (attributes, search, create).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "file_internal.h"
#include "platform/text.h"

namespace plat::detail {

DWORD win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_BUSY;
    case EAGAIN:
      return ERROR_SHARING_VIOLATION;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case EIO:
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::string nativePath(LPCWSTR path) {
  std::string text = toUtf8(path ? std::u16string_view(path) : std::u16string_view());
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

}  // namespace plat::detail

namespace {

using plat::detail::nativePath;
using plat::detail::win32ErrorFromErrno;

DWORD failWithErrno() {
  DWORD error = win32ErrorFromErrno(errno);
  SetLastError(error);
  return error;
}

std::string currentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Makes a path absolute against the current directory and folds "." and ".." by text, keeping
// a trailing separator the caller gave.
std::string fullPath(const std::string& path) {
  std::string joined = !path.empty() && path[0] == '/' ? path : currentDirectory() + "/" + path;
  bool trailing = !path.empty() && path.back() == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) result += "/" + part;
  if (result.empty() || trailing) result += "/";
  return result;
}

// Copies text into a caller's wide buffer by the Win32 rule: the length without terminator
// when it fits, else the size needed with terminator and nothing written.
DWORD copyOut(const std::u16string& text, DWORD bufferLength, LPWSTR buffer) {
  if (!buffer || text.size() + 1 > bufferLength) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return static_cast<DWORD>(text.size());
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Where SearchPathW looks for a bare name: the search path given, else the current folder
// and then $PATH. A name with a folder part is only looked up as written.
std::vector<std::string> searchFolders(LPCWSTR searchPath, const std::string& name) {
  if (name.find('/') != std::string::npos) return {""};
  std::string list;
  if (searchPath) {
    list = nativePath(searchPath);
  } else {
    const char* env = std::getenv("PATH");
    list = std::string(".;") + (env ? env : "");
  }
  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(";:", start);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(start, end - start);
    if (!folder.empty()) folders.push_back(folder.back() == '/' ? folder : folder + "/");
    start = end + 1;
  }
  return folders;
}

}  // namespace

// Looks a file or folder up and returns its full path (native separators; a trailing
// separator the caller wrote is kept). The extension is added only to a name that has none.
// Returns the length written, or the size needed with terminator when bufferLength is too
// small, or 0 with ERROR_FILE_NOT_FOUND / ERROR_INVALID_PARAMETER.
DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength, LPWSTR buffer,
                  LPWSTR* filePart) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string name = nativePath(fileName);
  std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (extension && !base.empty() && base.find('.') == std::string::npos) name += nativePath(extension);
  for (const std::string& folder : searchFolders(path, name)) {
    std::string candidate = folder + name;
    if (!exists(candidate)) continue;
    std::u16string full = plat::fromUtf8(fullPath(candidate));
    DWORD n = copyOut(full, bufferLength, buffer);
    if (filePart && n == full.size()) {
      size_t slash =
          full.rfind(u'/', full.size() > 1 && full.back() == u'/' ? full.size() - 2 : std::u16string::npos);
      *filePart = buffer + (slash == std::u16string::npos ? 0 : slash + 1);
    }
    return n;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY for a file we may not
// write, else FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES with the error when missing.
DWORD GetFileAttributesW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string native = nativePath(path);
  struct stat st;
  if (stat(native.c_str(), &st) != 0) {
    failWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return access(native.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Creates a folder and its missing parents. Returns 0, ERROR_ALREADY_EXISTS when the folder
// exists, ERROR_FILE_EXISTS when a file stands there, ERROR_BAD_PATHNAME for a relative path,
// ERROR_PATH_NOT_FOUND when a parent is a file, or the translated errno. Sets the last error too.
int SHCreateDirectoryExW(HANDLE /*window*/, LPCWSTR path, SECURITY_ATTRIBUTES* /*attributes*/) {
  std::string native = nativePath(path);
  if (native.empty() || native[0] != '/') {
    SetLastError(ERROR_BAD_PATHNAME);
    return static_cast<int>(ERROR_BAD_PATHNAME);
  }
  struct stat st;
  if (stat(native.c_str(), &st) == 0) {
    DWORD error = S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    SetLastError(error);
    return static_cast<int>(error);
  }
  for (size_t slash = native.find('/', 1);; slash = native.find('/', slash + 1)) {
    std::string prefix = native.substr(0, slash);
    if (mkdir(prefix.c_str(), 0777) != 0) {
      if (errno != EEXIST) return static_cast<int>(failWithErrno());
      if (stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return static_cast<int>(ERROR_PATH_NOT_FOUND);
      }
    }
    if (slash == std::string::npos || slash + 1 == native.size()) break;
  }
  SetLastError(ERROR_SUCCESS);
  return 0;
}

// The current folder with native separators and no trailing one. Returns the length written,
// the size needed with terminator when the buffer is too small, or 0 with the error.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  std::string cwd = currentDirectory();
  if (cwd.empty()) return failWithErrno(), 0;
  return copyOut(plat::fromUtf8(cwd), bufferLength, buffer);
}
