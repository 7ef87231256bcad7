// The patch page API through the machinery: the component's members driven through handle()
// with a fake browser, and the page routine launcher.patch.apply run in node's JavaScript
// engine against the real component, background thread and archives made by python3's zipfile.

#include "patch/api/patcher_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/v8_extension.h"
#include "os/text.h"
#include "pageapi/bg_thread.h"
#include "pageapi/js_gen.h"
#include "patch/tests/zip_fixture.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

using namespace zip_test;

namespace {

// The component with a background thread and a fake browser; the current directory is a
// scratch folder holding the archives, which is also the game folder.
class PatcherApi : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd = cwd;
        ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
        api->init(browser.get(), bg.get());
    }
    void TearDown() override {
        bg->stop();
        EXPECT_EQ(::chdir(saved_cwd.c_str()), 0);
    }

    void make_archive(const std::string& name, const std::vector<Entry>& entries) {
        make_zip(scratch, scratch / name, entries);
    }

    // Offers one call as the dispatcher does; returns the call's id.
    int dispatch(const std::string& name, const std::string& arg) {
        CefRefPtr<CefListValue> list = CefListValue::Create();
        list->SetString(0, name);
        list->SetInt(1, id);
        if (name == "patch.open") list->SetString(2, arg);
        if (name == "patch.process" || name == "patch.name") list->SetInt(2, std::stoi(arg));
        CefString cef_name = name;
        CefRefPtr<CompletionCallback> callback = new CompletionCallback(id, browser.get());
        ApiCall call{list.get(), &cef_name, callback.get()};
        EXPECT_TRUE(api->handle(call)) << name;
        return id++;
    }

    // The page's view of one call: "result|error", the two literals of launcher._end_call.
    std::wstring call(const std::string& name, const std::string& arg = "") {
        const std::wstring head =
            L"launcher._end_call(" + std::to_wstring(dispatch(name, arg)) + L",";
        std::wstring settled;
        auto seen = [&] {
            for (const std::wstring& code : browser->frame().codes())
                if (code.starts_with(head) && code.ends_with(L")"))
                    settled = code.substr(head.size(), code.size() - head.size() - 1);
            return !settled.empty();
        };
        if (!ui.run_until(seen)) return L"never settled";
        // Both literals are free of commas here, so the last one splits them.
        settled[settled.rfind(L',')] = L'|';
        return settled;
    }

    std::string saved_cwd;
    TempDir scratch{"patcher-api"};
    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    std::shared_ptr<BgThread> bg = make_bg_thread("bg_thread");
    CefRefPtr<ComponentAPI> api = make_patcher_api();
    int id = 0;
};

TEST_F(PatcherApi, OpenProcessNameClose) {
    make_archive("p.zip", {{"data/a.txt.raw", "A"}, {"data/sub/", ""}, {"gone.delete", ""}});
    EXPECT_EQ(call("patch.process", "0"), L"undefined|\"patch not opened\"");
    EXPECT_EQ(call("patch.name", "0"), L"undefined|\"patch not opened\"");
    EXPECT_EQ(call("patch.close"), L"undefined|undefined");

    EXPECT_EQ(call("patch.open", "p.zip"), L"3|undefined");
    EXPECT_EQ(call("patch.open", "p.zip"), L"undefined|\"patch already opened\"");
    EXPECT_EQ(call("patch.name", "0"), L"\"data/a.txt.raw\"|undefined");  // the first stays open
    EXPECT_EQ(call("patch.name", "1"), L"\"data/sub/\"|undefined");
    EXPECT_EQ(call("patch.name", "3"), L"undefined|\"file index\"");
    EXPECT_EQ(call("patch.process", "-1"), L"undefined|\"file index\"");
    EXPECT_EQ(call("patch.process", "2"), L"undefined|'file.delete:system:2'");
    EXPECT_EQ(call("patch.process", "0"), L"undefined|undefined");  // still open after failures
    EXPECT_EQ(call("patch.process", "1"), L"undefined|undefined");
    EXPECT_EQ(read_file(scratch / "data/a.txt"), "A");
    EXPECT_TRUE(fs::is_directory(scratch / "data/sub"));

    EXPECT_EQ(call("patch.close"), L"undefined|undefined");
    EXPECT_EQ(call("patch.process", "0"), L"undefined|\"patch not opened\"");
    EXPECT_EQ(call("patch.close"), L"undefined|undefined");
}

TEST_F(PatcherApi, FailedOpenLeavesNothingOpen) {
    make_archive("good.zip", {{"x.raw", "x"}});
    write_file(scratch / "junk.zip", "this is not a zip archive");
    EXPECT_EQ(call("patch.open", "missing.zip"), L"undefined|'zip.open:system:2'");
    EXPECT_EQ(call("patch.open", "nodir/missing.zip"), L"undefined|'zip.open:system:3'");
    EXPECT_EQ(call("patch.open", "junk.zip"), L"undefined|'zip.eocd:system:11'");
    EXPECT_EQ(call("patch.process", "0"), L"undefined|\"patch not opened\"");
    // Either separator works, as the page may give Windows paths; absolute paths too.
    fs::create_directory(scratch / "sub");
    fs::rename(scratch / "good.zip", scratch / "sub/good.zip");
    EXPECT_EQ(call("patch.open", "sub\\good.zip"), L"1|undefined");
    EXPECT_EQ(call("patch.close"), L"undefined|undefined");
    EXPECT_EQ(call("patch.open", (scratch / "sub/good.zip").string()), L"1|undefined");
}

// A child process with pipes to its standard input and output.
struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output

    bool start(const std::vector<std::string>& argv) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        in = to_child[1];
        out = from_child[0];
        return rc == 0;
    }
    ~Child() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

TEST_F(PatcherApi, PageRoutineReportsEachItemInOrder) {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    ::signal(SIGPIPE, SIG_IGN);
    make_archive("three.zip", {{"a.txt.raw", "A"}, {"bad/.delete", ""}, {"c/", ""}});
    make_archive("none.zip", {});

    std::ostringstream source;
    write_extension_head(source);
    write_revision_line(source, "00000000");
    JsGenVisitor visitor{source};
    PatcherAPI_Impl::write_js(visitor);
    write_extension_tail(source);
    write_file(scratch / "page.js", bind_native_functions(source.str()));

    const std::string driver = fs::path(KELVOR_PATCH_API_TESTS_DIR) / "patch_apply_page.js";
    Child node;
    ASSERT_TRUE(
        node.start({"node", driver, (scratch / "page.js").string(), "three.zip", "none.zip"}));

    // Browser side: dispatch the page's calls, hand the completions back to the page.
    std::vector<std::string> transcript;
    std::string pending;
    std::size_t forwarded = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exited && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{node.out, POLLIN, 0};
        if (::poll(&fd, 1, 5) > 0) {
            char buf[4096];
            ssize_t n = ::read(node.out, buf, sizeof buf);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;
                 pending.erase(0, nl + 1)) {
                std::string line = pending.substr(0, nl);
                transcript.push_back(line);
                if (line == "EXIT") exited = true;
                if (line == "RUN\tstopped at once") fs::remove(scratch / "a.txt");
                if (line.rfind("CALL\t", 0) == 0) {
                    std::istringstream fields(line.substr(5));
                    std::string name, call_id, arg;
                    std::getline(fields, name, '\t');
                    std::getline(fields, call_id, '\t');
                    std::getline(fields, arg, '\t');
                    EXPECT_EQ(std::stoi(call_id), id);
                    dispatch(name, arg);
                }
            }
        }
        ui.run_pending();
        auto codes = browser->frame().codes();
        for (; forwarded < codes.size(); ++forwarded) {
            std::string line = os::utf16_to_utf8(codes[forwarded]) + "\n";
            ASSERT_EQ(::write(node.in, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
        }
    }
    ASSERT_TRUE(exited) << "the page did not finish; last line: "
                        << (transcript.empty() ? "" : transcript.back());

    const std::vector<std::string> expected = {
        "CHECK\tsame function\ttrue",
        "CHECK\tproto\tlauncher.patch.apply(fileName)",
        "CHECK\thelp\tApply patch. Calls on_patchProgress(status)",
        "CHECK\tfor_n hidden\tundefined",
        "RUN\tempty name",
        "CALL\tpatch.close\t0",
        "DONE\tfulfilled",
        "CHECK\tcallback\tundefined",
        "RUN\tno items",
        "CALL\tpatch.close\t1",
        "CALL\tpatch.open\t2\tnone.zip",
        "CALL\tpatch.close\t3",
        "DONE\tfulfilled",
        "CHECK\tcallback\tfunction",
        "RUN\tthree items",
        "CALL\tpatch.close\t4",
        "CALL\tpatch.open\t5\tthree.zip",
        "CALL\tpatch.process\t6\t0",
        "CALL\tpatch.name\t7\t0",
        "CALL\tpatch.process\t8\t1",
        "REPORT\t{\"file_name\":\"a.txt.raw\",\"progress\":0}",
        "CALL\tpatch.name\t9\t1",
        "CALL\tpatch.process\t10\t2",
        "REPORT\t{\"file_name\":\"bad/.delete\",\"progress\":0.3333333333333333,"
        "\"error_text\":\"Error: dir.delete:system:2\"}",
        "CALL\tpatch.name\t11\t2",
        "CALL\tpatch.close\t12",
        "REPORT\t{\"finished\":true,\"progress\":1}",
        "DONE\tfulfilled",
        // The last item's name comes back after the run has finished.
        "REPORT\t{\"file_name\":\"c/\",\"progress\":0.6666666666666666}",
        "RUN\tmissing archive",
        "CALL\tpatch.close\t13",
        "CALL\tpatch.open\t14\tmissing.zip",
        "DONE\trejected\tzip.open:system:2",
        // A stop issued right after the start: every item fails unreported, the run still ends.
        "RUN\tstopped at once",
        "CALL\tpatch.close\t15",
        "CALL\tpatch.open\t16\tthree.zip",
        "CALL\tpatch.close\t17",
        "CALL\tpatch.process\t18\t0",
        "CALL\tpatch.name\t19\t0",
        "CALL\tpatch.process\t20\t1",
        "CALL\tpatch.name\t21\t1",
        "CALL\tpatch.process\t22\t2",
        "CALL\tpatch.name\t23\t2",
        "CALL\tpatch.close\t24",
        "REPORT\t{\"finished\":true,\"progress\":1}",
        "DONE\tfulfilled",
        "EXIT",
    };
    EXPECT_EQ(transcript, expected);
    EXPECT_FALSE(fs::exists(scratch / "a.txt"));  // the stopped run applied nothing
    EXPECT_TRUE(fs::is_directory(scratch / "c"));
}

}  // namespace
