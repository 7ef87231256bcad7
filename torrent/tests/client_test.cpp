// The client against a real seeding session on 127.0.0.1 (run inside a
// network namespace of its own).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "os/move_aside.h"
#include "os/tests/permission_override.h"
#include "os/text.h"
#include "torrent/api/alert_text.h"
#include "torrent/client.h"
#include "torrent/tests/fixture.h"

extern char** environ;

namespace torrent::testing {
namespace {

constexpr int kAllCategories = 0x7fffffff;

const std::vector<PayloadFile> kFiles = {{"client.bin", 700 * 1024 + 13},
                                         {"data/a.pak", 300 * 1024},
                                         {"data/b.pak", 5},
                                         {"readme.txt", 1}};

struct Download {
    TempDir dir{"torrent"};  // dir/seed: the seeder's copy; dir/game: the client's folder
    std::vector<char> torrent_file;
    std::unique_ptr<Seeder> seeder;
    int port = free_port();

    Download(const std::vector<PayloadFile>& files = kFiles, const std::string& tracker = {},
             int piece_size = 16 * 1024) {
        fs::create_directories(dir.path() / "seed");
        fs::create_directories(dir.path() / "game");
        make_payload(dir.path() / "seed", "payload", files);
        torrent_file = make_torrent(dir.path() / "seed", "payload", piece_size, tracker);
        write_file(dir.path() / "game.torrent",
                   std::string(torrent_file.begin(), torrent_file.end()));
        seeder = std::make_unique<Seeder>(dir.path() / "seed", torrent_file);
    }

    std::shared_ptr<Client> client(int mask = kAllCategories, int flags = 0) {
        auto c = make_client(os::utf8_to_utf16((dir.path() / "game").string() + "/"), flags, mask);
        c->listen_on(port, port);
        return c;
    }

    void same_files(const std::vector<PayloadFile>& files = kFiles) {
        for (const PayloadFile& f : files) {
            const std::string got = read_file(dir.path() / "game/payload" / f.name);
            EXPECT_EQ(got.size(), f.size) << f.name;
            EXPECT_TRUE(got == read_file(dir.path() / "seed/payload" / f.name)) << f.name;
        }
    }

    std::function<void()> keep_connecting() {
        return [this] { seeder->connect_to(port); };
    }
};

// The working directory is where the engine puts the torrent's files.
struct Cwd {
    fs::path old = fs::current_path();
    explicit Cwd(const fs::path& p) { fs::current_path(p); }
    ~Cwd() { fs::current_path(old); }
};

std::vector<std::string> states_seen(const std::vector<Alert>& alerts) {
    std::vector<std::string> out;
    static const std::regex state("'state':'([a-z_]+)'");
    for (const Alert& a : alerts) {
        std::smatch m;
        if (a.type == "state_changed_alert" && std::regex_search(a.data, m, state))
            out.push_back(m[1]);
    }
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Every object text must evaluate to an object in JavaScript, with the
// members its kind carries.
void expect_js_objects(const std::vector<Alert>& alerts, const fs::path& dir) {
    const fs::path script = dir / "check.js";
    std::ofstream js(script);
    js << "const items = [\n";
    for (const Alert& a : alerts)
        js << "['" << a.type << "'," << a.data << "],\n";
    js << R"(];
const want = {
  state_changed_alert: ['state', 'prev_state'],
  block_finished_alert: ['ip', 'block_index', 'piece_index'],
  piece_finished_alert: ['piece_index'],
  add_torrent_alert: ['error_cat', 'error_code'],
  torrent_finished_alert: [],
  listen_succeeded_alert: ['endpoint', 'sock_type'],
  peer_connect_alert: ['ip', 'socket_type'],
  state_update_alert: ['status'],
};
for (const [type, obj] of items) {
  if (typeof obj !== 'object' || obj === null) throw new Error(type + ' is not an object');
  if (want[type] && JSON.stringify(Object.keys(obj)) !== JSON.stringify(want[type]))
    throw new Error(type + ' has ' + JSON.stringify(Object.keys(obj)));
}
)";
    js.close();
    EXPECT_EQ(std::system(("node " + script.string()).c_str()), 0);
}

TEST(ClientDownload, UrlDownloadResumeDataAndReAddWithoutRecheck) {
    Download d;
    Cwd cwd(d.dir.path() / "game");
    auto client = d.client();
    AlertLog log(*client);

    client->add_url(d.torrent_file, L"");
    EXPECT_TRUE(client->has_torrent());
    ASSERT_TRUE(
        log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60), d.keep_connecting()));
    d.same_files();

    // Nothing lost: one piece_finished per 16 KiB piece (the engine itself
    // skips block_finished for blocks that came twice in end-game). In order:
    // each state change starts from the state the previous one reached.
    std::size_t blocks = 0;
    for (const PayloadFile& f : kFiles)
        blocks += f.size;
    blocks = (blocks + 16 * 1024 - 1) / (16 * 1024);
    EXPECT_GT(log.count("block_finished_alert"), 0u);
    EXPECT_EQ(log.count("piece_finished_alert"), blocks);
    EXPECT_EQ(log.count("alerts_dropped_alert"), 0u);
    static const std::regex change("\\{'state':'([a-z_]+)','prev_state':'([a-z_]+)',\\}");
    std::string reached;
    for (const Alert& a : log.alerts()) {
        std::smatch m;
        if (a.type != "state_changed_alert") continue;
        ASSERT_TRUE(std::regex_match(a.data, m, change)) << a.data;
        if (!reached.empty()) { EXPECT_EQ(m[2].str(), reached); }
        reached = m[1];
    }
    EXPECT_TRUE(reached == "finished" || reached == "seeding") << reached;

    const std::string status = status_text(client->get_status());
    EXPECT_TRUE(
        std::regex_match(status, std::regex("\\{'finished':true,('need_save_resume':true,)?'state':"
                                            "'(finished|seeding)','progress':1,'dt':[0-9]+,\\}")))
        << status;

    client->post_status();
    ASSERT_TRUE(log.wait_for_type("state_update_alert"));
    expect_js_objects(log.alerts(), d.dir.path());

    // Resume data: written through .tmp and one rename when the alert is polled.
    client->save_resume_data(3, L"resume.dat");
    ASSERT_TRUE(log.wait_for_type("save_resume_data_alert"));
    const fs::path resume = d.dir.path() / "game/resume.dat";
    EXPECT_TRUE(fs::exists(resume));
    EXPECT_FALSE(fs::exists(d.dir.path() / "game/resume.dat.tmp"));
    for (const Alert& a : log.alerts())
        if (a.type == "save_resume_data_alert") { EXPECT_EQ(a.data, "{}"); }

    // The path is taken when the answer is drained: two requests before a
    // drain both land in the second path.
    client->save_resume_data(3, L"first.dat");
    client->save_resume_data(3, L"second.dat");
    ASSERT_TRUE(log.wait_for(
        [&](const std::vector<Alert>&) { return log.count("save_resume_data_alert") == 3; }));
    EXPECT_FALSE(fs::exists(d.dir.path() / "game/first.dat"));
    EXPECT_FALSE(read_file(d.dir.path() / "game/second.dat").empty());

    client->remove();
    EXPECT_FALSE(client->has_torrent());
    ASSERT_TRUE(log.wait_for_type("torrent_removed_alert"));

    // Added again with its resume data: accepted, and seeding without a check
    // of the files.
    const std::size_t before = log.alerts().size();
    client->add_file((d.dir.path() / "game.torrent").string(), L"resume.dat");
    ASSERT_TRUE(log.wait_for([&](const std::vector<Alert>& all) {
        return contains(states_seen({all.begin() + static_cast<long>(before), all.end()}),
                        "seeding");
    }));
    const std::vector<Alert> again(log.alerts().begin() + static_cast<long>(before),
                                   log.alerts().end());
    EXPECT_FALSE(contains(states_seen(again), "checking_files"));
    for (const Alert& a : again)
        EXPECT_NE(a.type, "fastresume_rejected_alert");

    client->stop();
    EXPECT_FALSE(client->has_torrent());
}

// The launcher's close saves the torrent once more, where the page last saved it; never for a
// torrent the page has not saved, nor into the file of one it saved before.
TEST(ClientDownload, ResumeDataSavedAtTheEndWhereThePageSavedIt) {
    Download d;
    Cwd cwd(d.dir.path() / "game");
    const fs::path resume = d.dir.path() / "game/resume.dat";
    {
        auto client = d.client();
        AlertLog log(*client);
        client->add_url(d.torrent_file, L"");
        ASSERT_TRUE(log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60),
                                      d.keep_connecting()));
        client->save_resume_data_at_end(std::chrono::seconds(5));
    }
    EXPECT_FALSE(fs::exists(resume));
    {
        auto client = d.client();
        AlertLog log(*client);
        client->add_file((d.dir.path() / "game.torrent").string(), L"");
        ASSERT_TRUE(log.wait_for_type("torrent_finished_alert"));
        client->save_resume_data(3, L"resume.dat");
        ASSERT_TRUE(log.wait_for_type("save_resume_data_alert"));
        // Saved again, the answer never polled: the end waits for it and for its own.
        fs::remove(resume);
        client->save_resume_data(3, L"resume.dat");
        client->save_resume_data_at_end(std::chrono::seconds(5));
    }
    ASSERT_TRUE(fs::exists(resume));
    EXPECT_FALSE(fs::exists(d.dir.path() / "game/resume.dat.tmp"));
    {
        auto client = d.client();
        AlertLog log(*client);
        client->add_file((d.dir.path() / "game.torrent").string(), L"resume.dat");
        ASSERT_TRUE(log.wait_for_type("torrent_finished_alert"));
        EXPECT_FALSE(contains(states_seen(log.alerts()), "checking_files"));
        // Removed and added again, not saved since.
        client->save_resume_data(3, L"resume.dat");
        ASSERT_TRUE(log.wait_for_type("save_resume_data_alert"));
        client->remove();
        client->add_file((d.dir.path() / "game.torrent").string(), L"");
        fs::remove(resume);
        client->save_resume_data_at_end(std::chrono::seconds(5));
    }
    EXPECT_FALSE(fs::exists(resume));
}

TEST(ClientDownload, GarbageResumeDataIsRejectedAndFilesChecked) {
    Download d;
    Cwd cwd(d.dir.path() / "game");
    fs::copy(d.dir.path() / "seed/payload", d.dir.path() / "game/payload",
             fs::copy_options::recursive);
    write_file(d.dir.path() / "game/resume.dat", "d4:junk");
    auto client = d.client();
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"resume.dat");
    ASSERT_TRUE(log.wait_for_type("torrent_finished_alert"));
    EXPECT_EQ(log.count("fastresume_rejected_alert"), 1u);
    EXPECT_TRUE(contains(states_seen(log.alerts()), "checking_files"));
}

TEST(ClientDownload, SessionPauseHoldsTheDownloadUntilResumed) {
    Download d({{"big.bin", 3 << 20}});
    Cwd cwd(d.dir.path() / "game");
    auto client = d.client();
    AlertLog log(*client);
    client->set_session_option("download_rate_limit", 512 * 1024);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(
        log.wait_for_type("block_finished_alert", std::chrono::seconds(30), d.keep_connecting()));

    client->pause(true);
    client->pause(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    log.poll();
    const std::size_t paused_at = log.count("block_finished_alert");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    log.poll();
    EXPECT_EQ(log.count("block_finished_alert"), paused_at);
    EXPECT_EQ(log.count("torrent_finished_alert"), 0u);

    client->pause(false);
    client->set_session_option("download_rate_limit", 0);
    ASSERT_TRUE(
        log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60), d.keep_connecting()));
    d.same_files({{"big.bin", 3 << 20}});
}

// The file-backed part of this process's resident memory, in KiB.
long resident_file_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8));
    return -1;
}

// Downloaded data goes to disk with plain writes: the process's resident
// memory does not grow with the download, as it would with every written page
// of a memory-mapped file counted as its own.
TEST(ClientDownload, ResidentMemoryDoesNotGrowWithTheDownload) {
    const std::vector<PayloadFile> files = {{"big.bin", 32 << 20}};
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    auto client = d.client(0x41);  // errors and status changes
    AlertLog log(*client);
    const long before = resident_file_kib();
    ASSERT_GT(before, 0);
    long peak = before;
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60), [&] {
        d.seeder->connect_to(d.port);
        peak = std::max(peak, resident_file_kib());
    }));
    peak = std::max(peak, resident_file_kib());
    EXPECT_LT(peak - before, 8 * 1024) << "file-backed resident memory grew from " << before
                                       << " to " << peak << " KiB during a 32 MiB download";
    EXPECT_EQ(fs::file_size(d.dir.path() / "game/payload/big.bin"), files[0].size);
}

// A file the torrent marks executable (a game program) can be started once it
// is downloaded; the others are plain data files.
TEST(ClientDownload, ExecutableFilesOfTheTorrentCanBeRun) {
    const std::vector<PayloadFile> files = {{"bin/game", 100 * 1024, true},
                                            {"data.bin", 60 * 1024}};
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    auto client = d.client();
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(
        log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60), d.keep_connecting()));
    d.same_files(files);
    const auto mode = [&](const char* name) {
        return fs::status(d.dir.path() / "game/payload" / name).permissions();
    };
    EXPECT_NE(mode("bin/game") & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(mode("data.bin") & fs::perms::owner_exec, fs::perms::none);
}

// Older, longer copies of the torrent's files in the game folder (one with the right bytes and a
// tail, one with other bytes) end at the torrent's sizes once checked: on a fresh add, and on an
// add with resume data after a tail came back, to a file or to one the torrent says is empty.
TEST(ClientDownload, FilesLongerThanTheTorrentSaysAreCutToItsSizes) {
    const std::vector<PayloadFile> files = {{"bin/run.sh", 18, true},
                                            {"f3.bin", 655399},
                                            {"data/a.pak", 40 * 1024},
                                            {"data/empty.cfg", 0}};
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    const fs::path seed = d.dir.path() / "seed/payload", game = d.dir.path() / "game/payload";
    fs::create_directories(game / "bin");
    fs::create_directories(game / "data");
    write_file(game / "bin/run.sh", std::string(66, 'x'));
    write_file(game / "f3.bin", read_file(seed / "f3.bin") + std::string(100000, 'v'));
    write_file(game / "data/a.pak", std::string(50 * 1024, 'y'));

    auto client = d.client(0x41);
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(
        log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60), d.keep_connecting()));
    d.same_files(files);
    EXPECT_NE(fs::status(game / "bin/run.sh").permissions() & fs::perms::owner_exec,
              fs::perms::none);

    // Whether an alert of `type` came after the first `from`.
    const auto came = [&](std::size_t from, const char* type) {
        return log.wait_for([&](const std::vector<Alert>& all) {
            return std::any_of(all.begin() + static_cast<long>(from), all.end(),
                               [&](const Alert& a) { return a.type == type; });
        });
    };
    for (const char* grown : {"f3.bin", "data/empty.cfg"}) {
        SCOPED_TRACE(grown);
        std::size_t before = log.alerts().size();
        client->save_resume_data(3, L"resume.dat");
        ASSERT_TRUE(came(before, "save_resume_data_alert"));
        before = log.alerts().size();
        client->remove();
        ASSERT_TRUE(came(before, "torrent_removed_alert"));
        std::ofstream(game / grown, std::ios::binary | std::ios::app) << std::string(4096, 'v');
        before = log.alerts().size();
        client->add_file((d.dir.path() / "game.torrent").string(), L"resume.dat");
        ASSERT_TRUE(log.wait_for([&](const std::vector<Alert>& all) {
            return contains(states_seen({all.begin() + static_cast<long>(before), all.end()}),
                            "seeding");
        }));
        d.same_files(files);
    }
}

// A file the torrent marks executable that is already complete (an install from before execute
// bits were set, or one restored from elsewhere) is never written; the check gives it its bits.
TEST(ClientDownload, CompleteExecutableFoundByTheCheckGetsItsExecuteBits) {
    const std::vector<PayloadFile> files = {{"bin/game", 30 * 1024, true}, {"data.bin", 20 * 1024}};
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    fs::copy(d.dir.path() / "seed/payload", d.dir.path() / "game/payload",
             fs::copy_options::recursive);
    const fs::path exe = d.dir.path() / "game/payload/bin/game";
    fs::permissions(exe, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    auto client = d.client(0x41);
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(log.wait_for_type("torrent_finished_alert"));
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
    EXPECT_EQ(
        fs::status(d.dir.path() / "game/payload/data.bin").permissions() & fs::perms::owner_exec,
        fs::perms::none);
}

// The files of a torrent of thousands are looked at by several threads after its check: every
// one, first to last, is cut to the torrent's size, and every executable gets its bits.
TEST(ClientDownload, CheckOfThousandsOfFilesCutsAndMarksEachOne) {
    std::vector<PayloadFile> files;
    for (int i = 0; i < 9000; ++i)
        files.push_back(
            {"d" + std::to_string(i % 30) + "/f" + std::to_string(i), 40, i % 997 == 0});
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    const fs::path game = d.dir.path() / "game/payload";
    fs::copy(d.dir.path() / "seed/payload", game, fs::copy_options::recursive);
    for (const PayloadFile& f : files) {
        std::ofstream(game / f.name, std::ios::binary | std::ios::app) << "tail";
        if (f.executable)
            fs::permissions(game / f.name,
                            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            fs::perm_options::remove);
    }
    auto client = d.client(0x41);
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(log.wait_for_type("torrent_finished_alert"));
    d.same_files(files);
    for (const PayloadFile& f : files)
        EXPECT_EQ(
            (fs::status(game / f.name).permissions() & fs::perms::owner_exec) != fs::perms::none,
            f.executable)
            << f.name;
}

// A full disk stops the writes (file_error_alert with 112, upload mode); resume data cannot be
// saved then, which the page hears, and nothing is left behind; once space is freed the download
// goes on by itself within seconds, whether the seeder keeps connecting to the client or the
// client found it through a tracker and must connect to it again itself.
class FullDisk : public ::testing::TestWithParam<bool> {};

TEST_P(FullDisk, DownloadGoesOnWithinSecondsOfSpaceComingBack) {
    const bool through_tracker = GetParam();
    HttpServer tracker;
    const std::vector<PayloadFile> files = {{"big.bin", 3 << 20}};
    Download d(files, through_tracker ? tracker.url("/announce") : std::string());
    tracker.route("/announce", {"200 OK", "", d.seeder->tracker_reply()});
    const std::function<void()> each_round =
        through_tracker ? std::function<void()>() : d.keep_connecting();
    const fs::path game = d.dir.path() / "game";
    SmallDisk disk(game, 4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no file system of our own to fill";
    Cwd cwd(game);
    {
        // Room for part of the download only.
        const int fd = ::open((game / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(64 * 1024, 'f');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {}
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(fs::file_size(game / "filler")) - (5 << 19)),
                  0);
        ::close(fd);
    }
    // The disk fills after the peers have exchanged the addresses they know (the seeder names
    // the client to itself, on the same address as the seeder); the client runs with the
    // engine's plugins, as the launcher starts it.
    d.seeder->limit_upload(1 << 20);
    auto client = d.client(0x41, 1);
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(log.wait_for_type("file_error_alert", std::chrono::seconds(30), each_round));
    std::string status;
    ASSERT_TRUE(log.wait_for([&](const std::vector<Alert>&) {
        status = status_text(client->get_status());
        return status.find("'upload_mode':true") != std::string::npos;
    }));

    client->save_resume_data(3, L"resume.dat");
    ASSERT_TRUE(log.wait_for([&](const std::vector<Alert>&) {
        return log.count("save_resume_data_alert") + log.count("save_resume_data_failed_alert") > 0;
    }));
    EXPECT_EQ(log.count("save_resume_data_alert"), 0u);
    for (const Alert& a : log.alerts())
        if (a.type == "save_resume_data_failed_alert") {
            EXPECT_EQ(a.data, "{'error_cat':'system','error_code':112,}");
        }
    EXPECT_FALSE(fs::exists(game / "resume.dat"));
    EXPECT_FALSE(fs::exists(game / "resume.dat.tmp"));

    fs::remove(game / "filler");
    const auto freed = std::chrono::steady_clock::now();
    const bool finished =
        log.wait_for_type("torrent_finished_alert", std::chrono::seconds(20), each_round);
    std::string errors;
    for (const Alert& a : log.alerts())
        if (a.type == "file_error_alert") errors += a.message + " " + a.data + "\n";
    ASSERT_TRUE(finished) << status_text(client->get_status()) << errors;
    EXPECT_LT(std::chrono::steady_clock::now() - freed, std::chrono::seconds(12));
    d.same_files(files);
    client->save_resume_data(3, L"resume.dat");
    ASSERT_TRUE(log.wait_for_type("save_resume_data_alert"));
    EXPECT_GT(fs::file_size(game / "resume.dat"), 0u);
    EXPECT_FALSE(fs::exists(game / "resume.dat.tmp"));
}

INSTANTIATE_TEST_SUITE_P(ClientDownload, FullDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SeederFoundThroughTracker" : "SeederConnects";
                         });

// The client finds the seeder through a tracker and connects to it itself. After a pause of the
// session, and after a restart on the same listen port, the download goes on within seconds.
TEST(ClientDownload, DownloadGoesOnSoonAfterResumeAndAfterARestart) {
    HttpServer tracker;
    const std::vector<PayloadFile> files = {{"big.bin", 8 << 20}};
    Download d(files, tracker.url("/announce"));
    tracker.route("/announce", {"200 OK", "", d.seeder->tracker_reply()});
    Cwd cwd(d.dir.path() / "game");
    constexpr int kMask = 0x41 | 0x1000000;  // errors, status, block progress
    const auto blocks_within = [](AlertLog& log, std::chrono::seconds limit) {
        const std::size_t seen = log.count("block_finished_alert");
        return log.wait_for(
            [&](const std::vector<Alert>&) { return log.count("block_finished_alert") > seen; },
            limit);
    };
    {
        auto client = d.client(kMask);
        client->set_session_option("download_rate_limit", 256 * 1024);
        AlertLog log(*client);
        client->add_file((d.dir.path() / "game.torrent").string(), L"");
        ASSERT_TRUE(blocks_within(log, std::chrono::seconds(30)));
        client->pause(true);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        log.poll();
        client->pause(false);
        EXPECT_TRUE(blocks_within(log, std::chrono::seconds(8))) << "after resume";
    }
    auto client = d.client(kMask);
    client->set_session_option("download_rate_limit", 256 * 1024);
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    EXPECT_TRUE(blocks_within(log, std::chrono::seconds(8))) << "after a restart";
}

// A file of the torrent that is a running program cannot be opened for
// writing; it is moved aside and the download still completes.
TEST(ClientDownload, DataFileHeldByARunningProgramIsMovedAside) {
    const std::vector<PayloadFile> files = {{"game.exe", 200 * 1024}, {"other.dat", 40 * 1024}};
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    const fs::path exe = d.dir.path() / "game/payload/game.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all);
    pid_t pid = 0;
    std::string exe_s = exe.string(), arg = "30";
    char* argv[] = {exe_s.data(), arg.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, exe_s.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::uint32_t error = 0;
        const int fd = os::open_file(exe_s, os::generic_write, os::open_existing, error);
        ASSERT_EQ(fd, os::invalid_file) << "the running program's file should refuse writers";
    }

    auto client = d.client();
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    const bool done =
        log.wait_for_type("torrent_finished_alert", std::chrono::seconds(60), d.keep_connecting());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(done);
    d.same_files(files);
    EXPECT_EQ(log.count("file_error_alert"), 0u);
}

// A data file that cannot be written stops the torrent with an error: the
// status carries its text and 'error', unless the page paused the session.
TEST(ClientDownload, StatusOfATorrentStoppedByAnError) {
    Download d;
    Cwd cwd(d.dir.path() / "game");
    fs::create_directories(d.dir.path() / "game/payload/client.bin");  // a folder where a file goes
    auto client = d.client();
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    const std::string first = status_text(client->get_status());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(
        log.wait_for_type("file_error_alert", std::chrono::seconds(30), d.keep_connecting()));
    std::string status;
    ASSERT_TRUE(log.wait_for([&](const std::vector<Alert>&) {
        status = status_text(client->get_status());
        return status.find("'error_text':") != std::string::npos;
    }));
    EXPECT_TRUE(std::regex_search(
        status, std::regex("^\\{'paused':true,'error_text':'[^']+',.*'error':true,")))
        << status;
    client->pause(true);
    const std::string paused = status_text(client->get_status());
    EXPECT_NE(paused.find("'error_text':"), std::string::npos) << paused;
    EXPECT_EQ(paused.find("'error':true"), std::string::npos) << paused;

    // 'dt': milliseconds since the previous status that found the torrent.
    static const std::regex dt("'dt':([0-9]+),\\}$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first, m, dt)) << first;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string later = status_text(client->get_status());
    ASSERT_TRUE(std::regex_search(later, m, dt)) << later;
    EXPECT_GE(std::stoi(m[1]), 400);
    EXPECT_LT(std::stoi(m[1]), 2000);
}

// A folder this process may not write into while the object lives, even when it runs with the
// rights to override permissions (as root in the tests' namespace).
struct ReadOnly {
    fs::path folder;
    explicit ReadOnly(fs::path f) : folder(std::move(f)) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(
            os_test::set_permission_override(false));  // before the engine starts its threads
    }
    ~ReadOnly() {
        os_test::set_permission_override(true);
        fs::permissions(folder, fs::perms::owner_all);
    }
};

// A download into a folder that may not be written stops with the torrent's error at once,
// whether the blocks refused were hashed before or after their writes failed; the engine's own
// answer to such a write is to stop downloading and try again every few seconds.
TEST(ClientErrors, WriteRefusedForPermissionsIsTheTorrentsErrorAtOnce) {
    const std::vector<std::vector<PayloadFile>> shapes = {
        {{"client.bin", 100 * 1024}},
        {{"client.bin", 6 << 20}, {"data/a.pak", 40 * 1024}, {"readme.txt", 10}}};
    // Pieces of one block each, and of four: the engine stops requesting blocks after a
    // refused write, so a piece of several blocks may never complete to be hashed.
    for (const int piece_size : {16 * 1024, 64 * 1024})
        for (const std::vector<PayloadFile>& files : shapes) {
            SCOPED_TRACE(std::to_string(files.size()) + " files, pieces of " +
                         std::to_string(piece_size) + " bytes");
            Download d(files, {}, piece_size);
            Cwd cwd(d.dir.path() / "game");
            const fs::path target = d.dir.path() / "game/payload";
            fs::create_directories(target / "data");
            ReadOnly read_only(target);
            ReadOnly read_only_data(target / "data");
            auto client = d.client();
            AlertLog log(*client);
            client->add_file((d.dir.path() / "game.torrent").string(), L"");
            ASSERT_TRUE(log.wait_for_type("file_error_alert", std::chrono::seconds(30),
                                          d.keep_connecting()));
            const auto refused = std::chrono::steady_clock::now();
            std::string status;
            const bool stopped = log.wait_for(
                [&](const std::vector<Alert>&) {
                    status = status_text(client->get_status());
                    return status.find("'error':true") != std::string::npos;
                },
                std::chrono::seconds(3));
            EXPECT_TRUE(stopped) << "no error state "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - refused)
                                        .count()
                                 << " ms after the refused write: " << status;
            EXPECT_NE(status.find("'error_text':'Permission denied',"), std::string::npos)
                << status;
        }
}

// The engine reports errno values; alerts carry the Windows codes of the same
// failures (a read-only folder 5, a refused connection 10061), while messages
// and the status's error text stay the engine's.
TEST(ClientErrors, EngineFailuresCarryWindowsCodes) {
    // Files directly in the torrent's folder: a missing subfolder that cannot be
    // made is reported by the engine as the file's absence instead.
    Download d({{"client.bin", 100 * 1024}, {"readme.txt", 10}},
               "http://127.0.0.1:" + std::to_string(free_port()) + "/announce");  // nobody listens
    Cwd cwd(d.dir.path() / "game");
    const fs::path target = d.dir.path() / "game/payload";  // the torrent's folder
    fs::create_directories(target);
    ReadOnly read_only(target);
    auto client = d.client();
    AlertLog log(*client);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    ASSERT_TRUE(log.wait_for(
        [&](const std::vector<Alert>&) {
            return log.count("file_error_alert") > 0 && log.count("tracker_error_alert") > 0;
        },
        std::chrono::seconds(30), d.keep_connecting()));

    // The engine's text of each failure and the Windows code it stands for. The
    // failed write comes first; the engine's read of the missing file follows.
    const std::vector<std::pair<std::string, int>> windows_code = {
        {"Permission denied", 5}, {"No such file or directory", 2}, {"Connection refused", 10061}};
    std::vector<std::string> file_errors;
    for (const Alert& a : log.alerts()) {
        if (a.type != "file_error_alert" && a.type != "tracker_error_alert") continue;
        if (a.type == "file_error_alert") file_errors.push_back(a.message);
        auto it = std::find_if(windows_code.begin(), windows_code.end(), [&](const auto& c) {
            return a.message.find(c.first) != std::string::npos;
        });
        ASSERT_NE(it, windows_code.end()) << a.message;
        EXPECT_NE(
            a.data.find("'error_cat':'system','error_code':" + std::to_string(it->second) + ","),
            std::string::npos)
            << a.message << " " << a.data;
    }
    ASSERT_FALSE(file_errors.empty());
    EXPECT_NE(file_errors.front().find("Permission denied"), std::string::npos)
        << file_errors.front();
    std::string status;
    ASSERT_TRUE(log.wait_for([&](const std::vector<Alert>&) {
        status = status_text(client->get_status());
        return status.find("'error':true") != std::string::npos;
    }));
    static const std::regex text("'error_text':'(Permission denied|No such file or directory)',");
    EXPECT_TRUE(std::regex_search(status, text)) << status;
}

TEST(ClientAlerts, AlertsBeforeTheCallbackAreDeliveredAndWakeOncePerBatch) {
    auto client = make_client(L"", 0, kAllCategories);
    client->listen_on(free_port(), free_port() + 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    AlertLog log(*client);  // the engine wakes at once for what it holds
    EXPECT_EQ(log.wakes(), 1);
    for (int i = 0; i < 20; ++i)
        client->post_status();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log.wakes(), 1);
    log.poll();
    EXPECT_GE(log.count("listen_succeeded_alert"), 1u);
    EXPECT_EQ(log.count("state_update_alert"), 20u);
    for (const Alert& a : log.alerts())
        if (a.type == "state_update_alert") { EXPECT_EQ(a.data, "{'status':[],}"); }

    const std::size_t n = log.alerts().size();
    log.poll();  // an empty queue hands nothing over
    EXPECT_EQ(log.alerts().size(), n);
    client->post_status();
    ASSERT_TRUE(log.wait_for(
        [&](const std::vector<Alert>&) { return log.count("state_update_alert") == 21; }));
    EXPECT_EQ(log.wakes(), 2);

    // A burst far beyond the engine's default queue bound arrives whole.
    for (int i = 0; i < 20000; ++i)
        client->post_status();
    ASSERT_TRUE(log.wait_for(
        [&](const std::vector<Alert>&) { return log.count("state_update_alert") == 20021; }));
    EXPECT_EQ(log.count("alerts_dropped_alert"), 0u);
}

// While many alerts the client has taken from the engine wait to be handed over (the page is
// behind), the download waits too; it goes on once they are handed over.
TEST(ClientAlerts, DownloadWaitsWhileManyAlertsWaitForThePage) {
    const std::vector<PayloadFile> files = {{"big.bin", 8 << 20}};
    Download d(files);
    Cwd cwd(d.dir.path() / "game");
    auto client = d.client(0x41);
    for (int i = 0; i < 30000; ++i)
        client->post_status();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t handed = 0;
    const auto count = [&](AlertView&&) { ++handed; };
    client->poll_alerts(count, 1);  // the engine's batch is taken; nearly all of it waits
    EXPECT_EQ(handed, 1u);
    client->add_file((d.dir.path() / "game.torrent").string(), L"");
    const auto finished_within = [&](std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            d.seeder->connect_to(d.port);
            if (status_text(client->get_status()).find("'finished':true") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    EXPECT_FALSE(finished_within(std::chrono::seconds(3))) << status_text(client->get_status());
    const std::string held = status_text(client->get_status());
    std::smatch progress;
    ASSERT_TRUE(std::regex_search(held, progress, std::regex("'progress':([0-9.e+-]+),"))) << held;
    EXPECT_LT(std::stod(progress[1]), 0.25) << held;
    client->poll_alerts(count, 20000);  // most handed over: fewer than the bound wait
    EXPECT_TRUE(finished_within(std::chrono::seconds(30))) << status_text(client->get_status());
    d.same_files(files);
}

TEST(ClientErrors, BadInputEndsInItsErrorAndLeavesTheSessionUsable) {
    TempDir dir("torrent");
    write_file(dir.path() / "bad.torrent", "d8:announce3:foo4:infod6:lengthi-5eee");
    const std::string no_torrent = "this is no torrent";
    auto client = make_client(os::utf8_to_utf16(dir.path().string()), 0, 1);

    struct Case {
        std::string what;
        std::function<void()> call;
        std::string key, category;
        int code;  // -1: any
    };
    const std::vector<Case> cases = {
        {"missing file", [&] { client->add_file((dir.path() / "none.torrent").string(), L""); },
         "torrent_info", "system", 2},
        {"malformed file", [&] { client->add_file((dir.path() / "bad.torrent").string(), L""); },
         "torrent_info", "", -1},
        {"malformed body",
         [&] {
             client->add_url({no_torrent.begin(), no_torrent.end()}, L"");
         },
         "add_torrent", "", -1},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.key.size() + 1), c.key + ":")
                << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.code().category().name()).find(c.category), std::string::npos)
                << c.what << ": " << e.code().category().name();
            if (c.code >= 0) { EXPECT_EQ(e.code().value(), c.code) << c.what; }
        }
        EXPECT_FALSE(client->has_torrent()) << c.what;
    }

    try {
        client->remove();
        ADD_FAILURE() << "remove without a torrent";
    } catch (const std::runtime_error& e) { EXPECT_STREQ(e.what(), "invalid torrent handle used"); }
    // A port someone else listens on.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    try {
        client->listen_on(port, port);
        ADD_FAILURE() << "listen_on a taken port";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("listen:", 0), 0u) << e.what();
        EXPECT_EQ(e.code().value(), 10048);
    }
    ::close(taken);
    client->listen_on(port, port + 5);

    EXPECT_THROW(client->set_session_option("Download_rate_limit", 1), std::invalid_argument);
    EXPECT_THROW(client->set_session_option("user_agent", 1), std::invalid_argument);
    client->set_session_option("explicit_read_cache",
                               1);              // gone from the engine: accepted, no effect
    client->save_resume_data(3, L"never.dat");  // no torrent: nothing happens
    EXPECT_EQ(status_text(client->get_status()), "{}");
}

}  // namespace
}  // namespace torrent::testing
