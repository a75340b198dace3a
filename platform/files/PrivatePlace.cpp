/*
 * Compares the owner and mode bits of every step on a path with what is allowed, and returns the
 * first objection as an errno with a reason. CheckFolderChain walks from / downward;
 * CheckFileOwner is meant to run after it and follows the file's own symbolic links. Both hand
 * folders that must be private to CheckPrivateFolder. File system calls go through Files(), and
 * errno is read right after a failing one. Nothing is remembered between calls, so a result
 * describes the moment of the check.
 */
#include "platform/files/PrivatePlace.h"

#include "platform/files/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

namespace {

constexpr mode_t OthersWrite = S_IWGRP | S_IWOTH;

QString Name(const QByteArray& path) { return QFile::decodeName(path); }

PlaceRefusal Refuse(const QString& reason) { return {EPERM, reason}; }

PlaceRefusal SystemFailure(const char* what, const QByteArray& path) {
    // An error of 0 would make refused() false and let a failed call pass as approval, so EIO
    // takes its place.
    const int error = errno != 0 ? errno : EIO;
    return {
        error,
        QStringLiteral("%1 %2: %3").arg(QLatin1String(what), Name(path), QString::fromLocal8Bit(std::strerror(error)))};
}

PlaceRefusal NotAFolder(const QString& path) {
    return {ENOTDIR, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(ENOTDIR)))};
}

bool OwnedAs(uid_t owner, Owners owners) { return owner == ::geteuid() || (owners == Owners::UsOrRoot && owner == 0); }

// The mask drops the file type bits: a folder's st_mode of 040775 prints as 0775.
QString ModeText(mode_t mode) { return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }

// Works on the text alone: "a" gives ".", "/a" gives "/", "/a/b" gives "/a".
QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// A folder that must be its owners' alone: nobody else may add, remove or rename in it.
PlaceRefusal CheckPrivateFolder(const QByteArray& path, Owners owners) {
    struct stat info {};
    // Stat follows links, so this judges the folder a link leads to. The owner of the link itself
    // is left to the callers.
    if (Files().Stat(path.constData(), &info) != 0) return SystemFailure("cannot examine folder", path);
    if (!S_ISDIR(info.st_mode)) return NotAFolder(Name(path));
    if (!OwnedAs(info.st_uid, owners))
        return Refuse(QStringLiteral("folder %1 belongs to uid %2").arg(Name(path)).arg(info.st_uid));
    if ((info.st_mode & OthersWrite) != 0)
        return Refuse(QStringLiteral("folder %1 may be written by group or others (mode %2)")
                          .arg(Name(path), ModeText(info.st_mode)));
    return {};
}

}  // namespace

bool FolderIsOursAlone(const QString& path) {
    return !CheckPrivateFolder(QFile::encodeName(path), Owners::Us).refused();
}

PlaceRefusal CheckFolderChain(const QString& base, const QString& folder, Owners owners) {
    const QString cleanFolder = QDir::cleanPath(folder);
    QString cleanBase = QDir::cleanPath(base);
    if (!QDir::isAbsolutePath(cleanFolder)) return {EINVAL, QStringLiteral("%1 is not an absolute path").arg(folder)};
    // The added slash keeps /home/annex from counting as inside /home/ann. A base of "/" needs its
    // own test, because "//" starts no cleaned path.
    const bool inBase = cleanFolder == cleanBase || cleanFolder.startsWith(cleanBase + QLatin1Char('/')) ||
                        cleanBase == QLatin1String("/");
    // A folder outside base becomes its own base: it gets the strict rule, its parents the looser
    // one.
    if (!inBase) cleanBase = cleanFolder;

    // "/", then each folder on the way down to folder.
    QStringList chain{QStringLiteral("/")};
    // The first entry already ends in a slash, so it is left out when the second is built:
    // /home/ann gives "/", "/home", "/home/ann".
    for (const QString& part : cleanFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        chain.append((chain.size() == 1 ? QString() : chain.last()) + QLatin1Char('/') + part);
    for (const QString& walked : chain) {
        const QByteArray name = QFile::encodeName(walked);
        // Both paths are leading parts of cleanFolder, so their lengths tell which is deeper: with
        // base /home/ann (9), /home (5) lies above it and /home/ann/x (11) within.
        const bool inPrivatePart = walked.size() >= cleanBase.size();
        const Owners need = inPrivatePart ? owners : Owners::UsOrRoot;
        struct stat own {};
        if (Files().Lstat(name.constData(), &own) != 0) {
            if (errno == ENOENT) return {};
            return SystemFailure("cannot examine folder", name);
        }
        if (S_ISLNK(own.st_mode) && !OwnedAs(own.st_uid, need))
            return Refuse(QStringLiteral("link %1 belongs to uid %2").arg(walked).arg(own.st_uid));
        struct stat info {};
        // ENOENT after Lstat found the name means a link that leads nowhere, or a folder removed
        // in between; the walk ends as for a missing folder.
        if (Files().Stat(name.constData(), &info) != 0) {
            if (errno == ENOENT) return {};
            return SystemFailure("cannot examine folder", name);
        }
        if (inPrivatePart) {
            if (const PlaceRefusal refusal = CheckPrivateFolder(name, owners); refusal.refused()) return refusal;
            continue;
        }
        if (!S_ISDIR(info.st_mode)) return NotAFolder(walked);
        if (!OwnedAs(info.st_uid, Owners::UsOrRoot))
            return Refuse(QStringLiteral("folder %1 belongs to uid %2").arg(walked).arg(info.st_uid));
        // In a sticky folder others may add entries but not rename or remove ours, so mode 1777
        // passes where 0777 is refused.
        if ((info.st_mode & OthersWrite) != 0 && (info.st_mode & S_ISVTX) == 0)
            return Refuse(QStringLiteral("folder %1 may be written by group or others (mode %2)")
                              .arg(walked, ModeText(info.st_mode)));
    }
    return {};
}

PlaceRefusal CheckFileOwner(const QString& path, Owners owners) {
    QByteArray name = QFile::encodeName(path);
    // The bound ends link cycles: a to b and back to a runs out of hops and gives ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        // Where a link leads, also to a file not made yet, a save writes in that folder.
        if (hops > 0) {
            if (const PlaceRefusal refusal = CheckPrivateFolder(FolderOf(name), owners); refusal.refused())
                return refusal;
        }
        struct stat info {};
        if (Files().Lstat(name.constData(), &info) != 0) {
            if (errno == ENOENT) return {};
            return SystemFailure("cannot examine file", name);
        }
        // The starting folder is examined just when the name is a link; for a plain file
        // CheckFolderChain has to have covered it.
        if (hops == 0 && S_ISLNK(info.st_mode)) {
            if (const PlaceRefusal refusal = CheckPrivateFolder(FolderOf(name), owners); refusal.refused())
                return refusal;
        }
        if (!OwnedAs(info.st_uid, owners))
            return Refuse(QStringLiteral("%1 %2 belongs to uid %3")
                              .arg(QLatin1String(S_ISLNK(info.st_mode) ? "link" : "file"), Name(name))
                              .arg(info.st_uid));
        if (!S_ISLNK(info.st_mode)) return {};
        char buffer[PATH_MAX];
        const ssize_t n = Files().Readlink(name.constData(), buffer, sizeof buffer);
        if (n < 0) return SystemFailure("cannot read link", name);
        // Readlink cuts a long target without an error, so a completely filled buffer may hold
        // part of a path and is refused.
        if (static_cast<size_t>(n) >= sizeof buffer) return {ENAMETOOLONG, Name(name)};
        const QByteArray next(buffer, n);
        // A relative target starts from the link's folder: /a/b leading to c gives /a/c.
        name = next.startsWith('/') ? next : FolderOf(name) + '/' + next;
    }
    return {ELOOP, QStringLiteral("%1: too many links").arg(path)};
}

}  // namespace platform
