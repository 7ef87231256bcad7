#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "browser/webkit/soup/tests/test_http_server.h"
#include "launcher/api/browser_api.h"
#include "launcher/api/download.h"
#include "pageapi/shutting_down.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using testing_http::run_until;

namespace {

constexpr wchar_t kWarning[] = L"console.log('WARNING: canceling URL request')";

class DownloadTo : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new testing_http::HttpServer(); }
    static void TearDownTestSuite() { delete server; }

    void SetUp() override {
        api = make_browser_api();
        impl = static_cast<BrowserAPI_Impl*>(api.get());
        api->attach(browser.get());
        impl->root_dir = root.wstring();
    }
    void TearDown() override {
        api->shutdown();
        g_shutting_down = false;
        // Let cancelled requests finish so nothing outlives the test.
        run_until([] { return false; }, std::chrono::milliseconds(100));
    }

    // Sends file.download_to with call id `id`.
    void download(int id, const std::string& url, const std::wstring& name) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("api");
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        args->SetString(0, "file.download_to");
        args->SetInt(1, id);
        args->SetString(2, url);
        args->SetString(3, name);
        api->on_message(browser.get(), message);
    }

    static std::wstring end_call(int id, const std::wstring& error) {
        return L"launcher._end_call(" + std::to_wstring(id) + L",undefined," + error + L")";
    }

    bool has_script(const std::wstring& code) {
        for (const auto& c : browser->frame().codes()) {
            if (c == code) return true;
        }
        return false;
    }

    // Waits for the page script that settles call `id`; returns it.
    std::wstring settled(int id) {
        const std::wstring prefix = L"launcher._end_call(" + std::to_wstring(id) + L",";
        std::wstring found;
        run_until([&] {
            for (const auto& c : browser->frame().codes()) {
                if (c.rfind(prefix, 0) == 0) found = c;
            }
            return !found.empty();
        });
        return found;
    }

    static testing_http::HttpServer* server;
    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<BrowserAPI> api;
    BrowserAPI_Impl* impl = nullptr;
    TempDir dir{"download"};
    fs::path root = dir.path();
};

testing_http::HttpServer* DownloadTo::server = nullptr;

}  // namespace

TEST_F(DownloadTo, ResponsesEndUpInTheFile) {
    struct Case {
        std::string path;
        std::wstring error;
        std::string body;
    };
    const Case cases[] = {
        {"/ok?size=3000000", L"undefined", testing_http::body_of(3000000)},
        {"/chunked?size=5000", L"undefined", testing_http::body_of(5000)},
        {"/empty", L"undefined", ""},
        {"/missing", L"'n/a:net:404'", "not here"},
        {"/auth", L"'n/a:net:401'", "login"},
    };
    int id = 1;
    for (const Case& c : cases) {
        download(id, server->url(c.path), L"sub/out.bin");
        // The folder must exist: only the file is created.
        if (id == 1) {
            EXPECT_EQ(settled(id), end_call(id, L"'file.open:system:3'"));
            EXPECT_FALSE(impl->request);
            fs::create_directory(root / "sub");
            download(++id, server->url(c.path), L"sub/out.bin");
        }
        EXPECT_EQ(settled(id), end_call(id, c.error)) << c.path;
        EXPECT_EQ(read_file(root / "sub/out.bin"), c.body) << c.path;
        EXPECT_FALSE(impl->request) << c.path;
        ++id;
    }
}

TEST_F(DownloadTo, FailuresRejectWithTheirNumbers) {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testing_http::closed_port()) + "/x";
    struct Case {
        std::string url;
        std::wstring error;
    };
    const Case cases[] = {
        {refused, L"'n/a:net:-102'"},
        {"ftp://127.0.0.1/x", L"'n/a:net:-2'"},
        {"file:///etc/hostname", L"'n/a:net:-2'"},
        {"no url at all", L"'n/a:net:-2'"},
    };
    int id = 1;
    for (const Case& c : cases) {
        // What arrived, nothing, replaces an existing target once the request has ended.
        std::ofstream(root / "target.txt") << "old content";
        download(id, c.url, L"target.txt");
        EXPECT_EQ(settled(id), end_call(id, c.error)) << c.url;
        EXPECT_EQ(fs::file_size(root / "target.txt"), 0u) << c.url;
        ++id;
    }
}

TEST_F(DownloadTo, TargetIsReplacedWholeWhenTheRequestEnds) {
    // A program holds the target open (or mapped, or runs it) while the download runs.
    std::ofstream(root / "held.bin") << "old content";
    ::chmod((root / "held.bin").c_str(), 0750);
    std::ifstream held(root / "held.bin", std::ios::binary);
    download(1, server->url("/slow?size=600000"), L"held.bin");
    ASSERT_TRUE(impl->request);
    EXPECT_EQ(read_file(root / "held.bin"), "old content");
    EXPECT_EQ(settled(1), end_call(1, L"undefined"));

    EXPECT_EQ(read_file(root / "held.bin"), testing_http::body_of(600000));
    EXPECT_EQ(fs::status(root / "held.bin").permissions(), static_cast<fs::perms>(0750));
    std::string seen((std::istreambuf_iterator<char>(held)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "old content");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(DownloadTo, WriteErrorWinsOverTheCancel) {
    impl->root_dir = L"/dev";
    download(1, server->url("/ok?size=100000"), L"full");
    EXPECT_EQ(settled(1), end_call(1, L"'n/a:system:112'"));
    EXPECT_FALSE(impl->request);
}

TEST_F(DownloadTo, SecondCallCancelsTheFirstAndKeepsItsOwnRequest) {
    download(1, server->url("/slow?size=2000000"), L"first.bin");
    download(2, server->url("/slow?size=600000"), L"second.bin");
    EXPECT_TRUE(has_script(kWarning));
    ASSERT_TRUE(impl->request);
    CefRefPtr<CefURLRequest> second = impl->request;

    EXPECT_EQ(settled(1), end_call(1, L"'n/a:net:-3'"));
    // The late completion of the cancelled request leaves the newer one in the slot.
    EXPECT_EQ(impl->request.get(), second.get());
    second = nullptr;

    EXPECT_EQ(settled(2), end_call(2, L"undefined"));
    EXPECT_EQ(read_file(root / "second.bin"), testing_http::body_of(600000));
    EXPECT_FALSE(impl->request);
    EXPECT_LT(fs::file_size(root / "first.bin"), 2000000u);
}

TEST_F(DownloadTo, NamesArePassedThrough) {
    fs::create_directories(root / "game");
    impl->root_dir = (root / "game").wstring();
    download(1, server->url("/ok?size=10"), L"..\\up.txt");
    EXPECT_EQ(settled(1), end_call(1, L"undefined"));
    EXPECT_EQ(read_file(root / "up.txt"), testing_http::body_of(10));

    download(2, server->url("/ok?size=20"), L"\u0444\u0430\u0439\u043b.txt");
    EXPECT_EQ(settled(2), end_call(2, L"undefined"));
    EXPECT_EQ(read_file(root / "game" / "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"),
              testing_http::body_of(20));
}

TEST_F(DownloadTo, ShutdownCancelsWithoutSettling) {
    std::ofstream(root / "big.bin") << "old content";
    download(1, server->url("/slow?size=2000000"), L"big.bin");
    ASSERT_TRUE(impl->request);
    g_shutting_down = true;
    api->shutdown();
    EXPECT_TRUE(has_script(kWarning));
    EXPECT_FALSE(impl->request);
    run_until([] { return false; }, std::chrono::milliseconds(300));
    for (const auto& c : browser->frame().codes())
        EXPECT_EQ(c.find(L"_end_call"), std::wstring::npos) << c;
    // What had arrived does not take the old file's place.
    EXPECT_EQ(read_file(root / "big.bin"), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}

TEST_F(DownloadTo, OutcomeNoPageHearsOfReplacesTheTargetOnlyWhenWhole) {
    struct Case {
        std::string path;
        std::string after;  // the target's content afterwards
    };
    const Case cases[] = {
        {"/ok?size=5000", testing_http::body_of(5000)},
        {"/missing", "old content"},
        {"/cut?size=100000", "old content"},
    };
    // The page that asked goes before the request ends: with its web process, or replaced by
    // another document.
    const std::pair<const char*, void (BrowserAPI::*)()> page_ends[] = {
        {"web process ended", &BrowserAPI::on_web_process_ended},
        {"another document", &BrowserAPI::on_main_frame_committed},
    };
    int id = 1;
    for (const auto& [how, page_end] : page_ends) {
        for (const Case& c : cases) {
            std::ofstream(root / "target.txt") << "old content";
            download(id, server->url(c.path), L"target.txt");
            (api.get()->*page_end)();
            settled(id);
            EXPECT_EQ(read_file(root / "target.txt"), c.after) << how << " " << c.path;
            api->on_main_frame_loaded();
            ++id;
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
}
