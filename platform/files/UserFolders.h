// The user's own configuration folder as the XDG base directory rules name it, and the
// folder questions the configuration file's place depends on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <QString>

namespace platform {

// The calls made on folders, as one table so a test can answer them.
struct FolderCalls {
    int (*Access)(const char* path, int mode) = nullptr;
    int (*Stat)(const char* path, struct stat* info) = nullptr;
    int (*Mkdir)(const char* path, mode_t mode) = nullptr;
    int (*Chmod)(const char* path, mode_t mode) = nullptr;
};

const FolderCalls& RealFolderCalls();
// nullptr goes back to the real calls.
void InstallFolderCalls(const FolderCalls* calls);

// $XDG_CONFIG_HOME when it is an absolute path, otherwise the home folder's .config
// ($HOME, or the account's home folder without it). Empty when no home folder is known.
QString UserConfigHome();

// $XDG_STATE_HOME when it is an absolute path, otherwise the home folder's .local/state:
// state that outlives a run but is no setting (logs). Empty when no home folder is known.
QString UserStateHome();

// True when path is an existing folder in which this process may create files.
bool FolderIsWritable(const QString& path);

// Creates the folder and any missing parents, each with mode 0700 whatever the umask;
// folders that exist are left as they are. 0, or the errno of the call that failed
// (EINVAL for a relative path, ENOTDIR where something else stands in the way).
int MakePrivateFolders(const QString& path);

}  // namespace platform
