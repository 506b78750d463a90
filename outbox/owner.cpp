/*
 * Switches a root process to the user who owns the outbox folder, found with stat and the password
 * database. When it cannot, it fails with a command the caller can rerun as that user.
 */
#include "outbox/owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quorvel::outbox {

ErrorOr<void> ActAsOutboxOwner(OutboxChoice& choice, const std::string& command) {
  if (geteuid() != 0) return {};
  struct stat info {};
  // A folder that stat cannot find, or that root owns, leaves the process as it is.
  if (stat(choice.path.c_str(), &info) != 0 || info.st_uid == 0) return {};
  std::error_code failure;
  std::filesystem::path absolute = std::filesystem::absolute(choice.path, failure);
  if (!failure) choice.path = absolute.lexically_normal().string();
  std::string again = "quorvel-outbox " + command;
  // The system outbox is found without --outbox, so the advice adds it only for another choice.
  if (choice.source != "system") again += " --outbox " + choice.path;

  const struct passwd* entry = getpwuid(info.st_uid);
  if (entry == nullptr) {
    return ErrorOr<void>::Failure(
        "the outbox " + choice.path + " belongs to uid " + std::to_string(info.st_uid) +
        ", which the password database does not know; run \"" + again + "\" as that user");
  }
  // The entry lives in a buffer the next look-up overwrites.
  const std::string name = entry->pw_name, home = entry->pw_dir;
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  // Order matters: initgroups and setresgid need root, so setresuid comes last. Setting all three
  // user ids leaves no saved root id to return to.
  if (initgroups(name.c_str(), gid) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    return ErrorOr<void>::Failure("cannot act as " + name + ", the owner of the outbox " +
                                  choice.path + ": " + std::strerror(errno) +
                                  "; run it as that user: runuser -u " + name + " -- " + again);
  }
  // These are set only once the switch has succeeded, so a failure leaves the caller's environment
  // untouched.
  setenv("HOME", home.c_str(), 1);
  setenv("USER", name.c_str(), 1);
  setenv("LOGNAME", name.c_str(), 1);
  // These name the caller's folders, which quorvel would otherwise take for the owner's.
  for (const char* variable :
       {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    unsetenv(variable);
  // As the service does; root's working folder is often one the owner may not enter.
  if (chdir(home.c_str()) != 0 && chdir("/") != 0) {
    return ErrorOr<void>::Failure("cannot enter the home folder of " + name + ": " +
                                  std::strerror(errno));
  }
  return {};
}

}  // namespace quorvel::outbox
