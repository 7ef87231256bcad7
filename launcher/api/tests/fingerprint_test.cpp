#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "launcher/api/browser_api.h"
#include "launcher/api/fingerprint.h"
#include "testing/fake_browser.h"
#include "testing/fake_ui_thread.h"

TEST(Fingerprint, DiskSizeFold) {
    const std::pair<std::uint64_t, std::uint32_t> cases[] = {
        {(1ULL << 32) + 5, (1u << 16) + 5},
        {3ULL << 30, 3u << 30},      // below 4 GiB: unchanged
        {0xFFFF000000000007ULL, 7},  // the top 16 bits of H are lost
        {0x0001234500000000ULL | 0x1111, 0x23450000u ^ 0x1111},
    };
    for (const auto& [total, folded] : cases)
        EXPECT_EQ(fold_disk_size(total), folded) << total;
}

TEST(Fingerprint, StringValueCrc) {
    // CRC-32 of the UTF-16LE bytes and the terminating NUL: 41 00 42 00 00 00.
    EXPECT_EQ(string_value_crc("AB"), 1155262684u);
    // 127 units and the NUL fill the 256-byte buffer; one more is left out.
    EXPECT_TRUE(string_value_crc(std::string(127, 'x')).has_value());
    EXPECT_FALSE(string_value_crc(std::string(128, 'x')).has_value());
    // A character outside the BMP takes two units.
    EXPECT_TRUE(string_value_crc(std::string(125, 'x') + "\xF0\x9F\x98\x80").has_value());
    EXPECT_FALSE(string_value_crc(std::string(126, 'x') + "\xF0\x9F\x98\x80").has_value());
}

TEST(Fingerprint, TextKeepsOrderAndTrailingComma) {
    EXPECT_EQ(fingerprint_text({}), L"{}");
    EXPECT_EQ(fingerprint_text({{"svsn", 1}, {"svsz", 4294967295u}, {"cpid", 0}}),
              L"{\"svsn\":1,\"svsz\":4294967295,\"cpid\":0,}");
    EXPECT_EQ(os_id_text({{"sdt0", 5}}), L"0");
    EXPECT_EQ(os_id_text({{"svsn", 4000000000u}}), L"4000000000");
}

TEST(Fingerprint, ThroughThePageApi) {
    FakeUiThread ui;
    CefRefPtr<FakeBrowser> browser = new FakeBrowser();
    CefRefPtr<BrowserAPI> api = make_browser_api();
    api->attach(browser.get());

    auto call = [&](const char* name, int id) {
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("api");
        message->GetArgumentList()->SetString(0, name);
        message->GetArgumentList()->SetInt(1, id);
        api->on_message(browser.get(), message);
        const std::wstring code = browser->frame().codes().back();
        const std::wstring prefix = L"launcher._end_call(" + std::to_wstring(id) + L",";
        const std::wstring suffix = L",undefined)";
        EXPECT_EQ(code.rfind(prefix, 0), 0u) << code;
        return code.substr(prefix.size(), code.size() - prefix.size() - suffix.size());
    };

    const std::wstring first = call("fingerprint", 1);
    EXPECT_EQ(call("fingerprint", 2), first);
    // Keys in the fixed order, each present one followed by a comma.
    const std::wregex shape(
        LR"(\{("svsn":(\d+),)?("sdt0":\d+,"sdt1":\d+,)?("svsz":\d+,)?("guid":\d+,)?("cpns":\d+,)?("cpid":\d+,)?\})");
    std::wsmatch match;
    ASSERT_TRUE(std::regex_match(first, match, shape)) << first;
    // Sources every Linux system has.
    EXPECT_TRUE(match[1].matched) << first;
    EXPECT_TRUE(match[4].matched) << first;

    const std::wstring os_id = call("os_id", 3);
    EXPECT_EQ(os_id, L"\"" + match[2].str() + L"\"");
    api->shutdown();
}
