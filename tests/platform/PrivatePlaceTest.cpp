// The user's own folders and files as another local user could prepare them: planted
// folders, files and links of theirs are refused with a reason that names them, FIFOs and
// devices are never waited on or read, and the reader stops at its bound. Files and
// folders of "another user" are given to the unprivileged account, so those cases need
// root.
#include "platform/files/AppendFile.h"
#include "platform/files/PrivatePlace.h"
#include "platform/files/ReadAccess.h"
#include "tests/support/Unprivileged.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <functional>

namespace {

// Gives a path in the byte encoding the POSIX calls take. Callers use constData() on the temporary
// within the same full expression, as the pointer dies with it.
QByteArray Name(const QString& path) { return QFile::encodeName(path); }

// The members are public because the cases' prepare functions reach them through a PrivatePlace
// reference. From a test's derived class, protected members could not be used that way.
class PrivatePlace : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A fixed mode for the top folder, set by chmod so that the umask has no say: others may
        // enter it but not write to it.
        ASSERT_EQ(::chmod(Name(dir.path()).constData(), 0755), 0);
        // Only root can give files away, so the account is looked up only then. While haveOther is
        // false, other holds no usable ids and giveAway must not be called.
        haveOther = ::geteuid() == 0 && testsupport::UnprivilegedAccount(&other);
    }

    QString at(const QString& relative) const { return dir.filePath(relative); }
    // Makes missing parents too, but sets the mode of the last folder only; parents get what the
    // umask leaves. The separate chmod is needed for the same reason, as mkpath could not make a
    // 0777 folder under a umask of 022. On an existing folder it just changes the mode.
    void folder(const QString& relative, mode_t mode) const {
        ASSERT_TRUE(QDir().mkpath(at(relative)));
        ASSERT_EQ(::chmod(Name(at(relative)).constData(), mode), 0);
    }
    // The folder must exist already. The QFile closes as it goes out of scope, so the text is on
    // disk when this returns.
    void file(const QString& relative, const QByteArray& text = "x") const {
        QFile f(at(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The target is stored as given and need not exist. A relative one is resolved from the folder
    // that holds the link, not from dir.
    void link(const QString& target, const QString& relative) const {
        ASSERT_EQ(::symlink(Name(target).constData(), Name(at(relative)).constData()), 0);
    }
    // lchown changes a link itself and not what it points to, so a case can have another user's
    // link to a file that stays ours.
    void giveAway(const QString& relative) const {
        ASSERT_EQ(::lchown(Name(at(relative)).constData(), other.uid, other.gid), 0);
    }

    QTemporaryDir dir;
    testsupport::Account other;
    bool haveOther = false;
};

// The check runs from the base to the app folder inside it, but also covers the folders above the
// base: shared and theirs are refused though the base itself is in order. Parts that do not exist
// yet are no reason to refuse.
TEST_F(PrivatePlace, FolderChainsOfOursAloneAreTakenAndOthersRefusedWithTheirReason) {
    struct Case {
        const char* name;
        const char* base;  // below dir; the chain ends at its QLXBox/
        std::function<void(PrivatePlace&)> prepare;
        // Lets the cases that need no second account run for an ordinary user too.
        bool needsOther;
        int error;               // 0: taken
        const char* named;       // the folder the reason names, below dir
        const char* reasonPart;  // what the reason says after it
    };
    // What counts is the write bits for group and others: 0770 and 0777 have them, 0755 does not.
    // Mode 01777 has them as well but is taken, because in a sticky folder other users cannot
    // rename or remove entries that are not theirs.
    const Case cases[] = {
        {"ours, 0700 and 0755", "xdg",
         [](PrivatePlace& t) {
             t.folder("xdg", 0700);
             t.folder("xdg/QLXBox", 0755);
         },
         false, 0, "", ""},
        {"the app folder not made yet", "xdg", [](PrivatePlace& t) { t.folder("xdg", 0700); }, false, 0, "", ""},
        {"the base not made yet", "xdg", [](PrivatePlace&) {}, false, 0, "", ""},
        {"a base that the group may write", "xdg", [](PrivatePlace& t) { t.folder("xdg", 0770); }, false, EPERM, "xdg",
         " may be written by group or others (mode 0770)"},
        {"an app folder of mode 0777", "xdg",
         [](PrivatePlace& t) {
             t.folder("xdg", 0700);
             t.folder("xdg/QLXBox", 0777);
         },
         false, EPERM, "xdg/QLXBox", " may be written by group or others (mode 0777)"},
        {"a folder above that others may write", "shared/xdg",
         [](PrivatePlace& t) {
             // The first call makes shared on the way with a mode from the umask; the second then
             // opens it to all. The base stays 0700, so only the folder above can cause the
             // refusal.
             t.folder("shared/xdg", 0700);
             t.folder("shared", 0777);
         },
         false, EPERM, "shared", " may be written by group or others (mode 0777)"},
        {"a sticky folder above, as /tmp", "shared/xdg",
         [](PrivatePlace& t) {
             t.folder("shared/xdg", 0700);
             t.folder("shared", 01777);
         },
         false, 0, "", ""},
        {"a base that is a file", "xdg", [](PrivatePlace& t) { t.file("xdg"); }, false, ENOTDIR, "xdg",
         ": Not a directory"},
        {"a base that is a link of ours to a folder of ours", "xdg",
         [](PrivatePlace& t) {
             t.folder("real", 0700);
             t.link(t.at("real"), "xdg");
         },
         false, 0, "", ""},
        {"an app folder of another user's", "xdg",
         [](PrivatePlace& t) {
             t.folder("xdg/QLXBox", 0700);
             // Sets the mode of xdg, which the line before made only as a parent. With both
             // folders at 0700, the owner is the one thing left to refuse.
             t.folder("xdg", 0700);
             t.giveAway("xdg/QLXBox");
         },
         true, EPERM, "xdg/QLXBox", " belongs to uid "},
        {"a folder above of another user's, mode 0755", "theirs/xdg",
         [](PrivatePlace& t) {
             t.folder("theirs/xdg", 0700);
             t.folder("theirs", 0755);
             t.giveAway("theirs");
         },
         true, EPERM, "theirs", " belongs to uid "},
        {"a base that is another user's link to a folder of ours", "xdg",
         [](PrivatePlace& t) {
             t.folder("real", 0700);
             t.link(t.at("real"), "xdg");
             // Only the link changes hands; the folder real stays ours. The reason must name xdg,
             // so a link's own owner is checked and not just that of its target.
             t.giveAway("xdg");
         },
         true, EPERM, "xdg", " belongs to uid "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsOther && !haveOther) continue;
        // Clears what the case before left behind. The top folder goes as well and is made again
        // under the same path, so the QTemporaryDir still removes it at the end.
        ASSERT_TRUE(QDir(dir.path()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        c.prepare(*this);
        const QString base = at(QLatin1String(c.base));
        const platform::PlaceRefusal refusal =
            platform::CheckFolderChain(base, base + QStringLiteral("/QLXBox"), platform::Owners::Us);
        EXPECT_EQ(refusal.error, c.error) << refusal.reason.toStdString();
        // A chain that is taken has no reason, so the search for a folder's name in it below would
        // fail.
        if (c.error == 0) continue;
        // The text follows the path directly, which pins the folder: a message about xdg/QLXBox
        // cannot pass for one about xdg. The uid's number is left out, as it depends on the
        // machine.
        EXPECT_TRUE(refusal.reason.contains(at(QLatin1String(c.named)) + QLatin1String(c.reasonPart)))
            << refusal.reason.toStdString();
    }
}

// The check looks at the link, at the file it leads to and at the folders on the way. The first
// word of each expected reason, file, link or folder, tells which of them was refused.
TEST_F(PrivatePlace, AFileOrLinkOfAnotherUsersIsRefusedAndOursFollowed) {
    if (!haveOther) GTEST_SKIP() << "only root can give a file to another user";
    struct Case {
        const char* name;
        std::function<void(PrivatePlace&)> prepare;
        int error;
        const char* reason;  // the refusal's reason with <dir> for the folder
    };
    const Case cases[] = {
        {"nothing there", [](PrivatePlace&) {}, 0, ""},
        {"a file of ours", [](PrivatePlace& t) { t.file("QLXBox/QLXBox.cfg"); }, 0, ""},
        {"a planted file, mode 0666",
         [](PrivatePlace& t) {
             // With mode 0666 the file's permissions would let us read and write it, so the
             // refusal has to come from its owner.
             t.file("QLXBox/QLXBox.cfg");
             ::chmod(Name(t.at("QLXBox/QLXBox.cfg")).constData(), 0666);
             t.giveAway("QLXBox/QLXBox.cfg");
         },
         EPERM, "file <dir>/QLXBox/QLXBox.cfg belongs to uid "},
        {"a planted link to our private file",
         [](PrivatePlace& t) {
             t.file("private.cfg");
             t.link(t.at("private.cfg"), "QLXBox/QLXBox.cfg");
             // private.cfg stays ours and would be taken by itself. The refusal must therefore
             // come from the link and be worded as one.
             t.giveAway("QLXBox/QLXBox.cfg");
         },
         EPERM, "link <dir>/QLXBox/QLXBox.cfg belongs to uid "},
        {"our link to a file of ours in a folder of ours",
         [](PrivatePlace& t) {
             t.folder("kept", 0700);
             t.file("kept/real.cfg");
             // Seen from QLXBox/, this leads to kept/real.cfg beside it. Resolved from the working
             // directory instead, it would miss the file.
             t.link(QStringLiteral("../kept/real.cfg"), "QLXBox/QLXBox.cfg");
         },
         0, ""},
        {"our link to another user's file",
         [](PrivatePlace& t) {
             t.folder("kept", 0700);
             t.file("kept/real.cfg");
             t.giveAway("kept/real.cfg");
             t.link(t.at("kept/real.cfg"), "QLXBox/QLXBox.cfg");
         },
         EPERM, "file <dir>/kept/real.cfg belongs to uid "},
        {"our link into a folder that others may write",
         [](PrivatePlace& t) {
             t.folder("open", 0777);
             // open/real.cfg is never made. The folder is refused even so, since others could put
             // a file there at any time.
             t.link(t.at("open/real.cfg"), "QLXBox/QLXBox.cfg");
         },
         EPERM, "folder <dir>/open may be written by group or others (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir(dir.path()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir.path()));
        // Made before the case prepares anything, because file() and link() do not create the
        // folder they write into.
        folder("QLXBox", 0700);
        c.prepare(*this);
        const platform::PlaceRefusal refusal = platform::CheckFileOwner(at("QLXBox/QLXBox.cfg"), platform::Owners::Us);
        EXPECT_EQ(refusal.error, c.error) << refusal.reason.toStdString();
        if (c.error == 0) continue;
        // The expected text ends before the uid's number, hence startsWith.
        EXPECT_TRUE(refusal.reason.startsWith(QString::fromLatin1(c.reason).replace("<dir>", dir.path())))
            << refusal.reason.toStdString();
    }
}

// Each outcome has a case, and the bytes are compared as well: they are empty unless a regular
// file was read.
TEST_F(PrivatePlace, TheReaderTakesOnlyRegularFilesAndStopsAtItsBound) {
    constexpr qsizetype limit = 1024;
    ASSERT_EQ(::mkfifo(Name(at("fifo")).constData(), 0600), 0);
    // The link is followed and judged by what it leads to, a device.
    link(QStringLiteral("/dev/zero"), "zero");
    folder("folder", 0700);
    file("exact", QByteArray(limit, 'a'));
    // These are 1024 + 6 bytes. The result holds the first 1024 and says TooLarge, whereas the
    // file of exactly 1024 is Whole, so the reader must notice that something follows the bound.
    file("large", QByteArray(limit, 'a') + "beyond");
    file("small", "[QLXBOX]\r\n");
    struct Case {
        const char* name;
        platform::SmallFileRead outcome;
        QByteArray bytes;
    };
    // small/below asks for an entry under a regular file. The system reports that as ENOTDIR and
    // not ENOENT, and both count as Missing.
    const Case cases[] = {
        {"fifo", platform::SmallFileRead::NotRegular, {}},  // would block for good without O_NONBLOCK
        {"zero", platform::SmallFileRead::NotRegular, {}},  // would never end
        {"folder", platform::SmallFileRead::NotRegular, {}},
        {"absent", platform::SmallFileRead::Missing, {}},
        {"small/below", platform::SmallFileRead::Missing, {}},
        {"small", platform::SmallFileRead::Whole, "[QLXBOX]\r\n"},
        {"exact", platform::SmallFileRead::Whole, QByteArray(limit, 'a')},
        {"large", platform::SmallFileRead::TooLarge, QByteArray(limit, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::SmallFile read = platform::ReadSmallFile(at(QString::fromLatin1(c.name)), limit);
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.bytes, c.bytes);
    }
    // Root may read a file whatever its mode, so a file of mode 0 is refused only to other users.
    if (::geteuid() != 0) {
        file("locked");
        ASSERT_EQ(::chmod(Name(at("locked")).constData(), 0), 0);
        const platform::SmallFile read = platform::ReadSmallFile(at("locked"), limit);
        EXPECT_EQ(read.outcome, platform::SmallFileRead::Unopened);
        EXPECT_EQ(read.error, EACCES);
    }
}

// The log's file: a FIFO (with or without a reader) or a device is refused at once and
// never written; in a place of another user's nothing is made or written.
TEST_F(PrivatePlace, TheAppendFileRefusesWhatIsNotARegularFileOfOurs) {
    folder("state/QLXBox", 0700);
    ASSERT_EQ(::mkfifo(Name(at("state/QLXBox/fifo.log")).constData(), 0600), 0);
    link(QStringLiteral("/dev/zero"), "state/QLXBox/zero.log");
    for (const char* name : {"fifo.log", "zero.log"}) {
        SCOPED_TRACE(name);
        const QString path = at(QStringLiteral("state/QLXBox/") + QLatin1String(name));
        platform::AppendFile log(path, at("state"));
        EXPECT_FALSE(log.open());
        // Opening a FIFO that has no reader for writing without blocking fails with ENXIO, while
        // the device can be opened. Both must end in the same error and reason.
        EXPECT_EQ(log.error(), EINVAL);
        EXPECT_EQ(log.reason(), path + QStringLiteral(" is not a regular file"));
    }
    {  // a FIFO with a reader: the open would work, the file check refuses it
        // Without O_NONBLOCK this open would wait for a writer and the test would hang.
        const int reader = ::open(Name(at("state/QLXBox/fifo.log")).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        platform::AppendFile log(at("state/QLXBox/fifo.log"));
        EXPECT_FALSE(log.open());
        EXPECT_EQ(log.error(), EINVAL);
        char byte = 0;
        // A read of 0 means the FIFO is empty and no writer has it open. A written byte would give
        // 1, and a descriptor still held by the log would give -1 with EAGAIN.
        EXPECT_EQ(::read(reader, &byte, 1), 0);  // nothing was written to it
        ::close(reader);
    }

    folder("open", 0777);
    // QLXBox does not exist below open, and opening the log would normally have to make it. The
    // folders must be checked before any is made, which the last check of this block confirms.
    platform::AppendFile inOpen(at("open/QLXBox/communication.log"), at("open"));
    EXPECT_FALSE(inOpen.open());
    EXPECT_EQ(inOpen.error(), EPERM);
    EXPECT_EQ(inOpen.reason(),
              QStringLiteral("folder %1 may be written by group or others (mode 0777)").arg(at("open")));
    EXPECT_FALSE(QDir(at("open/QLXBox")).exists()) << "a folder was made in a folder that others may write";

    if (!haveOther) return;
    file("state/QLXBox/communication.log", "theirs\n");
    // The mode lets everyone write, so only the check of the owner keeps the log out of this file.
    ASSERT_EQ(::chmod(Name(at("state/QLXBox/communication.log")).constData(), 0666), 0);
    giveAway("state/QLXBox/communication.log");
    platform::AppendFile planted(at("state/QLXBox/communication.log"), at("state"));
    EXPECT_FALSE(planted.open());
    EXPECT_EQ(planted.error(), EPERM);
    EXPECT_TRUE(planted.reason().startsWith(QStringLiteral("file %1 belongs to uid ").arg(planted.path())));
    // Callers may go on logging after a failed open. Neither the append nor the flush may open the
    // file again or write to it, so its text has to be unchanged below.
    planted.append("leak\n", 5);
    planted.flush();
    QFile f(at("state/QLXBox/communication.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("theirs\n"));
}

}  // namespace
