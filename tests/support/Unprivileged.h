// Another local user for tests about permissions: as root, the account "nobody"; as any
// other user, that user itself is already unprivileged.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The account a test drops to: "nobody" when we are root, else ourselves. False when we
// are root and there is no such account.
inline bool UnprivilegedAccount(Account* account) {
    if (::geteuid() != 0) {
        *account = {::geteuid(), ::getegid()};
        return true;
    }
    const passwd* entry = ::getpwnam("nobody");
    if (!entry) return false;
    *account = {entry->pw_uid, entry->pw_gid};
    return true;
}

// Drops this process to the account for good (groups, gid, uid). False when it failed.
inline bool BecomeAccount(const Account& account) {
    if (::geteuid() == account.uid) return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0 &&
           ::geteuid() == account.uid;
}

}  // namespace testsupport
