// The system loader's verdicts: not found, found but unloadable, loaded with or without a symbol.
#include "platform/d2xx/SharedLibrary.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The tests ask the system loader directly, so a loader installed through SetLibraryLoader plays
// no part in them.
platform::SharedLibraryLoader& Loader() { return platform::SystemLibraryLoader(); }

TEST(SystemLibraryLoader, ANameOnNoSearchPathIsNotFound) {
    // A bare name without a slash is looked up on the system's library search path, unlike the
    // full paths in the next two tests.
    const platform::LoadedLibrary lib = Loader().load(QStringLiteral("libqlx-no-such-library.so"));
    EXPECT_EQ(lib.Outcome, platform::LoadOutcome::NotFound) << lib.Error.toStdString();
    EXPECT_EQ(lib.Handle, nullptr);
    EXPECT_FALSE(lib.Error.isEmpty());
}

TEST(SystemLibraryLoader, AMissingPathIsNotFound) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folder is new and empty, so the file is missing for certain, even on a machine where a
    // library of this name is installed.
    const platform::LoadedLibrary lib = Loader().load(dir.filePath(QStringLiteral("libftd2xx.so")));
    EXPECT_EQ(lib.Outcome, platform::LoadOutcome::NotFound) << lib.Error.toStdString();
}

TEST(SystemLibraryLoader, AFileThatIsNoLibraryFailsToLoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("libftd2xx.so"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a shared object\n");
    // Closing writes out the file's buffer, so the loader finds the text and not an empty file.
    file.close();
    const platform::LoadedLibrary lib = Loader().load(path);
    // The file exists, so the verdict must differ from the one for a missing path.
    EXPECT_EQ(lib.Outcome, platform::LoadOutcome::LoadFailed) << lib.Error.toStdString();
    EXPECT_EQ(lib.Handle, nullptr);
}

TEST(SystemLibraryLoader, ALoadedLibraryAnswersForItsOwnSymbolsOnly) {
    const platform::LoadedLibrary lib = Loader().load(QStringLiteral("libc.so.6"));
    // The rest of the test uses the handle, so it stops here if there is none.
    ASSERT_EQ(lib.Outcome, platform::LoadOutcome::Loaded) << lib.Error.toStdString();
    ASSERT_NE(lib.Handle, nullptr);
    EXPECT_NE(Loader().symbol(lib.Handle, "strlen"), nullptr);
    // A symbol the library lacks gives null while the handle stays usable.
    EXPECT_EQ(Loader().symbol(lib.Handle, "FT_Open"), nullptr);
    Loader().unload(lib.Handle);
}

// Does nothing and counts nothing: the test below needs only an object whose address it can
// recognise.
class CountingLoader final : public platform::SharedLibraryLoader {
public:
    platform::LoadedLibrary load(const QString&) override { return {}; }
    void* symbol(void*, const char*) override { return nullptr; }
    void unload(void*) override {}
};

TEST(SystemLibraryLoader, AnInstalledLoaderIsCurrentUntilRemoved) {
    CountingLoader mine;
    platform::SetLibraryLoader(&mine);
    EXPECT_EQ(&platform::CurrentLibraryLoader(), &mine);
    // The installed loader is a local, so it must be taken out before the test returns or the
    // global pointer would dangle. Null brings back the system loader.
    platform::SetLibraryLoader(nullptr);
    EXPECT_EQ(&platform::CurrentLibraryLoader(), &platform::SystemLibraryLoader());
}

}  // namespace
