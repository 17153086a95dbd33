// The credentials folder: one JSON Web Key file per key id, mode 0600, in a folder of mode 0700.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "remote/creds.h"
#include "remote/creds_service.h"
#include "sqlite3.h"

namespace {

constexpr size_t kCredsFileMaxSize = 1048576;
constexpr const char* kJwkSuffix = ".jwk";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// A variable set to an empty text counts as unset, so callers move on to their next choice.
const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The given folder or the default one; empty when there is none.
std::string folderOrDefault(const char* folder) {
  // An empty text passed in is returned as it is and does not select the default; callers treat an
  // empty result as failure.
  if (folder != nullptr) return folder;
  char* fallback = vaskmereCredsDir();
  std::string text = fallback != nullptr ? fallback : "";
  sqlite3_free(fallback);
  return text;
}

bool makeFolder(const std::string& path) {
  // Creating first and looking only on EEXIST leaves no gap between a check and the creation.
  // EEXIST is also what a plain file gives, hence the directory test; stat follows links, so a
  // link to a directory is accepted.
  if (mkdir(path.c_str(), kFolderMode) == 0) return true;
  struct stat info {};
  return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder and its parents, 0700 where they are made. A folder that exists and is open to others
// is closed to them before a private key goes in.
bool makeFolders(const std::string& folder) {
  // Starting at 1 skips a leading slash, and the colon test skips a drive root. For "/a/b" the
  // loop makes "/a", and the call after it makes "/a/b".
  for (size_t i = 1; i < folder.size(); ++i) {
    if ((folder[i] == '/' || folder[i] == '\\') && folder[i - 1] != ':' && !makeFolder(folder.substr(0, i))) {
      return false;
    }
  }
  if (!makeFolder(folder)) return false;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return false;
  // Only the last folder is tightened; existing parents keep their mode. With 0755 the test gives
  // 055, so chmod runs; with 0700 it gives 0 and nothing is changed.
  return (info.st_mode & 077) == 0 || chmod(folder.c_str(), kFolderMode) == 0;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried and a short one continues from done. A result of 0 counts as
    // failure, since retrying it could loop forever.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += size_t(wrote);
  }
  return true;
}

// The key id a file name holds ("<kid>.jwk"), or empty.
std::string kidOfFileName(const char* name) {
  const size_t length = std::strlen(name);
  const size_t suffix = std::strlen(kJwkSuffix);
  // At least one character must come before the suffix, so a file named just ".jwk" is passed
  // over.
  if (length < suffix + 1 || std::strcmp(name + length - suffix, kJwkSuffix) != 0) return {};
  std::string kid(name, length - suffix);
  // Names that are not valid key ids are ignored, so stray files in the folder neither appear in
  // lists nor count against the single default credential.
  return vaskmereCredsKidIsValid(kid.c_str()) ? kid : std::string{};
}

bool listKids(const std::string& folder, std::vector<std::string>* kids) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    std::string kid = kidOfFileName(entry->d_name);
    if (!kid.empty()) kids->push_back(std::move(kid));
  }
  closedir(dir);
  return true;
}

// The audience of a host: the engine's remote-API label swapped for the general one.
std::string audienceOf(const char* host) {
  // The override wins for every host and is used as it stands, without the label swap.
  if (const char* override = nonEmptyEnv("VASK_OVERRIDE_GRPC_JWT_AUDIENCE")) return override;
  // The dot is part of the prefix, so only a complete first label matches; the rest of the host,
  // with any port, is kept.
  const std::string prefix = std::string(kCredsEngineApiLabel) + ".";
  if (std::strncmp(host, prefix.c_str(), prefix.size()) == 0) {
    return std::string(kCredsGeneralApiLabel) + "." + (host + prefix.size());
  }
  return host;
}

}  // namespace

char* vaskmereCredsDir() {
  if (const char* folder = nonEmptyEnv("VASKMERE_CREDS_DIR")) return sqlite3_mprintf("%s", folder);
  if (const char* home = nonEmptyEnv("HOME")) return sqlite3_mprintf("%s/.vaskmere/creds", home);
  return nullptr;
}

char* credsFilePath(const char* folder, const char* kid) {
  // The key id is validated before it becomes part of a path, so loading, saving and removing all
  // refuse other names here.
  if (folder == nullptr || !vaskmereCredsKidIsValid(kid)) return nullptr;
  return sqlite3_mprintf("%s/%s%s", folder, kid, kJwkSuffix);
}

int credsSaveJwk(const VaskmereCreds* creds, const char* folder, bool publicForm) {
  const std::string where = folderOrDefault(folder);
  if (creds == nullptr || where.empty() || !makeFolders(where)) return 1;
  char* kid = vaskmereCredsKid(creds);
  char* path = credsFilePath(where.c_str(), kid);
  sqlite3_free(kid);
  // Both forms go to the same path, "<kid>.jwk". Creating the public form exclusively keeps it
  // from overwriting a private key already stored there, while the private form may replace
  // either.
  char* json = publicForm ? vaskmereCredsToPublicJwk(creds) : vaskmereCredsToJwk(creds);
  int rc = 1;
  if (path != nullptr && json != nullptr) {
    // Never through a link: a key written where a link points could land anywhere.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (publicForm ? O_EXCL : O_TRUNC);
    const int fd = open(path, flags, kFileMode);
    if (fd >= 0) {
      std::string text(json);
      // The mode given to open applies only to a file it creates, so an existing file could keep
      // wider permissions. They are set before the first byte of the key is written.
      rc = fchmod(fd, kFileMode) == 0 && writeAll(fd, text) ? 0 : 1;
      // This string is a second copy of the key, so it is wiped as well as the JSON text below.
      OPENSSL_cleanse(text.data(), text.size());
      // Some write errors are reported only at close, so a failure there fails the save.
      if (close(fd) != 0) rc = 1;
    }
  }
  if (json != nullptr) OPENSSL_cleanse(json, std::strlen(json));
  sqlite3_free(json);
  sqlite3_free(path);
  return rc;
}

int vaskmereCredsLoad(const char* folder, const char* kid, VaskmereCreds** creds) {
  *creds = nullptr;
  const std::string where = folderOrDefault(folder);
  char* path = where.empty() ? nullptr : credsFilePath(where.c_str(), kid);
  if (path == nullptr) return 1;
  const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  sqlite3_free(path);
  if (fd < 0) return 1;
  std::string text;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero is the end of the file; a negative result is a read error, and what was read so far
      // is then not parsed.
      ok = got == 0;
      break;
    }
    text.append(buffer, size_t(got));
    // Tested after appending, so a file of exactly 1048576 bytes is accepted and the text never
    // grows more than one buffer beyond that.
    if (text.size() > kCredsFileMaxSize) {
      ok = false;
      break;
    }
  }
  OPENSSL_cleanse(buffer, sizeof(buffer));
  close(fd);
  const int rc = ok ? vaskmereCredsFromJwk(text.c_str(), creds) : 1;
  // The text may hold the private seed, so it is wiped on the failure paths too.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  return rc;
}

int vaskmereCredsLoadDefault(const char* folder, VaskmereCreds** creds) {
  *creds = nullptr;
  const std::string where = folderOrDefault(folder);
  std::vector<std::string> kids;
  // With several credentials none is picked; the caller has to name a key id.
  if (where.empty() || !listKids(where, &kids) || kids.size() != 1) return 1;
  return vaskmereCredsLoad(where.c_str(), kids[0].c_str(), creds);
}

int vaskmereCredsList(const char* folder, char*** kids, int* count) {
  *kids = nullptr;
  *count = 0;
  const std::string where = folderOrDefault(folder);
  if (where.empty()) return 1;
  std::vector<std::string> found;
  // A folder that cannot be opened gives an empty list and success, the same as one without keys;
  // only a missing folder setting or lack of memory is an error.
  if (!listKids(where, &found) || found.empty()) return 0;
  auto* list = static_cast<char**>(sqlite3_malloc64(found.size() * sizeof(char*)));
  if (list == nullptr) return 1;
  for (size_t i = 0; i < found.size(); ++i) {
    if ((list[i] = sqlite3_mprintf("%s", found[i].c_str())) == nullptr) {
      // Exactly i strings were copied before this one failed, so those and the array are freed,
      // and the outputs stay null and 0.
      vaskmereCredsFreeList(list, int(i));
      return 1;
    }
  }
  *kids = list;
  *count = int(found.size());
  return 0;
}

void vaskmereCredsFreeList(char** kids, int count) {
  for (int i = 0; kids != nullptr && i < count; ++i) sqlite3_free(kids[i]);
  sqlite3_free(kids);
}

int vaskmereCredsRemove(const char* folder, const char* kid) {
  const std::string where = folderOrDefault(folder);
  char* path = where.empty() ? nullptr : credsFilePath(where.c_str(), kid);
  // A file that does not exist makes unlink fail, so removing an unknown key id returns 1.
  const int rc = path != nullptr && unlink(path) == 0 ? 0 : 1;
  sqlite3_free(path);
  return rc;
}

void credsResolveForHost(const char* host, VaskmereCreds** creds, char** audience) {
  *creds = nullptr;
  *audience = nullptr;
  char* folder = vaskmereCredsDir();
  if (folder == nullptr || host == nullptr) return sqlite3_free(folder);
  VaskmereCreds* loaded = nullptr;
  const char* kid = nonEmptyEnv("VASKMERE_CREDS_KID");
  // A key id from the environment is final: if it cannot be loaded, the folder's default
  // credential is not tried instead.
  const int rc = kid != nullptr ? vaskmereCredsLoad(folder, kid, &loaded) : vaskmereCredsLoadDefault(folder, &loaded);
  sqlite3_free(folder);
  if (rc != 0) return;
  // The credential is handed over only once the audience exists, so the caller gets both or
  // neither.
  if ((*audience = sqlite3_mprintf("%s", audienceOf(host).c_str())) == nullptr) return vaskmereCredsFree(loaded);
  *creds = loaded;
}
