// What the readers of outside files do with something that is not a regular
// file: a connection file, an agent's configuration or the bridge to install
// can be named by anyone, and a FIFO among them once froze the client in
// open.
#include "core/ReadFile.h"

#include "core/Backup.h"
#include "core/ClientStore.h"
#include "core/FileHelpers.h"
#include "tests/support/TestFiles.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace fs = std::filesystem;

namespace quendra {
namespace {

// A listening Unix socket at `path`, closed when it goes.
class SocketFile {
public:
    explicit SocketFile(const fs::path& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string name = path.string();
        EXPECT_LT(name.size(), sizeof address.sun_path) << name;
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
        EXPECT_EQ(::listen(fd_.get(), 1), 0);
    }

private:
    UniqueFd fd_;
};

// The text of what `read` throws, or "(no error)". A read still waiting
// after a minute is let go by a writer on the FIFO and fails the test
// instead of holding it.
std::string outcomeOf(const std::function<void()>& read, const fs::path& fifo) {
    auto running = std::async(std::launch::async, [&read]() -> std::string {
        try {
            read();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    });
    if (running.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the read waited for a writer";
        const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    return running.get();
}

TEST(ReadFileTest, EveryReaderRefusesWhatIsNotARegularFileWithoutWaiting) {
    const test::TemporaryFolder folder;
    const fs::path fifo = folder.path() / "Connection.quendraclient";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = folder.path() / "socket.quendraclient";
    const SocketFile listening(socket);
    const fs::path device = folder.path() / "zero.quendraclient";
    fs::create_symlink("/dev/zero", device);
    const fs::path directory = folder.path() / "folder.quendraclient";
    fs::create_directory(directory);
    const ClientStore store(folder.path() / "store");

    struct Reader {
        const char* name;
        std::function<void(const fs::path&)> read;
    };
    const std::vector<Reader> readers{
        {"readFile",
         [](const fs::path& file) {
             (void)readFile(file);
         }},
        {"readFilePrefix",
         [](const fs::path& file) {
             (void)readFilePrefix(file, 100);
         }},
        {"importProfile",
         [&store](const fs::path& file) {
             (void)store.importProfile(
                 file, [](std::string_view, std::string_view, const fs::path&) {},
                 [] { return std::int64_t{0}; });
         }},
        {"backup",
         [](const fs::path& file) {
             backup(file);
         }},
        {"installBridge",
         [&store](const fs::path& file) {
             store.installBridge(file);
         }},
    };
    const std::string notRegular = ": It is not a regular file";
    const std::vector<std::pair<fs::path, std::string>> cases{
        {fifo, "Could not read " + fifo.string() + notRegular},
        {socket, "Could not read " + socket.string() + notRegular},
        {device, "Could not read " + device.string() + notRegular},
        {"/dev/null", "Could not read /dev/null" + notRegular},
        {directory, "Could not read " + directory.string() + ": Is a directory"},
    };
    for (const Reader& reader : readers) {
        for (const auto& [file, expected] : cases) {
            EXPECT_EQ(outcomeOf([&] { reader.read(file); }, fifo), expected)
                << reader.name << " " << file;
        }
    }
    // Nothing was copied or left half made.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 5);
    EXPECT_TRUE(fs::is_empty(store.root() / "bin"));
    EXPECT_FALSE(fs::exists(store.root() / "profiles"));
}

TEST(ReadFileTest, ARegularFileReadsWholeAndThroughALink) {
    const test::TemporaryFolder folder;
    const fs::path file = folder.path() / "file";
    test::writeFile(file, std::string("one\0two", 7));
    fs::create_symlink(file, folder.path() / "link");
    EXPECT_EQ(readFile(folder.path() / "link"), std::string("one\0two", 7));
    EXPECT_EQ(readFilePrefix(file, 3), "one");
    // The descriptor handed out blocks as usual.
    const UniqueFd fd = openForReading(file);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

} // namespace
} // namespace quendra
