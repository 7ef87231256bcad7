// Object text and the option table, without a download.

#include <gtest/gtest.h>
#include <net/if.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <libtorrent/settings_pack.hpp>

#include "torrent/api/js_object_writer.h"
#include "torrent/net_error.h"
#include "torrent/session_options.h"
#include "torrent/tests/fixture.h"

namespace torrent {
namespace {

std::string written(const std::function<void(JsObjectWriter&)>& f) {
    std::ostringstream s;
    prepare_object_stream(s);
    JsObjectWriter w{s};
    f(w);
    return s.str();
}

TEST(JsObjectWriter, ValueForms) {
    struct Case {
        std::function<void(JsObjectWriter&)> write;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](auto& w) { w.write_int("n", -7); }, "'n':-7,"},
        {[](auto& w) { w.write_uint("dt", 4294967295u); }, "'dt':4294967295,"},
        {[](auto& w) { w.write_int64("dl_total", 5000000000LL); }, "'dl_total':5000000000,"},
        {[](auto& w) { w.write_float("progress", 1.f); }, "'progress':1,"},
        {[](auto& w) { w.write_float("progress", 0.25f); }, "'progress':0.25,"},
        {[](auto& w) { w.write_float("progress", 1e6f); }, "'progress':1e+06,"},
        {[](auto& w) { w.write_float("progress", 1.f / 3); }, "'progress':0.333333,"},
        {[](auto& w) { w.write_bool("paused", true); }, "'paused':true,"},
        {[](auto& w) { w.write_string("msg", "it's a \\ \"x\"\n\t\r\b\f"); },
         "'msg':'it\\'s a \\\\ \\\"x\\\"\\n\\t\\r\\b\\f',"},
        {[](auto& w) { w.write_string("msg", std::string("cut\0here", 8)); }, "'msg':'cut',"},
        {[](auto& w) { w.write_string("file", "\xd0\x98\xd0\xb3\x72\x61\x01"); },
         "'file':'\xd0\x98\xd0\xb3ra\x01',"},
        {[](auto& w) {
             w.write_error({5, boost::system::system_category()});
         },
         "'error_cat':'system','error_code':5,"},
        {[](auto& w) { w.write_error({}); }, "'error_cat':'system','error_code':0,"},
        {[](auto& w) { w.write_state("state", 1); }, "'state':'checking_files',"},
        {[](auto& w) { w.write_state("state", 7); }, "'state':'checking_resume_data',"},
        {[](auto& w) { w.write_state("state", 8); }, "'state':'UNKNOWN',"},
        {[](auto& w) { w.write_state("state", -1); }, "'state':'UNKNOWN',"},
        {[](auto& w) { w.write_request("request", 3, 16384, 16384); },
         "'request':[3,16384,16384],"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(written(c.write), c.text);
}

// Engine errors in alert data: name lookups and sockets as add_url's fetch gives them (Winsock
// codes), other categories as they are.
TEST(AlertErrors, LookupAndSocketFailuresGetWinsockCodes) {
    namespace ae = boost::asio::error;
    const std::pair<boost::system::error_code, std::string> cases[] = {
        {ae::host_not_found, "system:11001"},
        {ae::host_not_found_try_again, "system:11002"},
        {ae::no_recovery, "system:11003"},
        {ae::no_data, "system:11004"},
        {ae::connection_refused, "system:10061"},
        {{ENOSPC, boost::system::generic_category()}, "system:112"},
        {ae::eof, "asio.misc:2"},
    };
    for (const auto& [ec, text] : cases) {
        const boost::system::error_code page = page_socket_error(ec);
        EXPECT_EQ(std::string(page.category().name()) + ":" + std::to_string(page.value()), text)
            << ec.message();
    }
}

TEST(SessionOptions, ValuesAreConvertedToTheFieldType) {
    struct Case {
        const char* name;
        double value;
        int id;
        int expected;  // int settings; bools as 0/1
    };
    const std::vector<Case> cases = {
        {"download_rate_limit", 1024.9, lt::settings_pack::download_rate_limit, 1024},
        {"download_rate_limit", -1.5, lt::settings_pack::download_rate_limit, -1},
        {"download_rate_limit", 1e12, lt::settings_pack::download_rate_limit,
         std::numeric_limits<int>::max()},
        {"download_rate_limit", std::nan(""), lt::settings_pack::download_rate_limit, 0},
        {"announce_to_all_trackers", 0.5, lt::settings_pack::announce_to_all_trackers, 1},
        {"announce_to_all_trackers", 0, lt::settings_pack::announce_to_all_trackers, 0},
        {"announce_to_all_trackers", std::nan(""), lt::settings_pack::announce_to_all_trackers, 1},
        {"announce_to_all_tiers", 1, lt::settings_pack::announce_to_all_tiers, 1},
        {"share_ratio_limit", 2.5, lt::settings_pack::share_ratio_limit, 250},
        {"peer_turnover", 0.04, lt::settings_pack::peer_turnover, 4},
    };
    for (const Case& c : cases) {
        lt::settings_pack pack;
        ASSERT_TRUE(apply_session_option(c.name, c.value, pack)) << c.name;
        const int got = (c.id & lt::settings_pack::type_mask) == lt::settings_pack::bool_type_base
                            ? pack.get_bool(c.id)
                            : pack.get_int(c.id);
        EXPECT_EQ(got, c.expected) << c.name << " " << c.value;
    }
}

TEST(SessionOptions, OnlyTableNamesAreAccepted) {
    lt::settings_pack pack;
    for (const char* bad :
         {"Download_rate_limit", "user_agent", "peer_fingerprint", "", "download_rate_limit "})
        EXPECT_THROW(apply_session_option(bad, 1, pack), std::invalid_argument) << bad;
    EXPECT_FALSE(pack.has_val(lt::settings_pack::download_rate_limit));
    // Known to pages, gone from the engine: accepted with nothing to apply.
    EXPECT_FALSE(apply_session_option("explicit_read_cache", 1, pack));
    EXPECT_FALSE(apply_session_option("max_sparse_regions", 1, pack));
}

TEST(TestNetwork, OnlyTheLoopbackInterfaceExists) {
    if (!testing::in_network_namespace()) GTEST_SKIP() << "no network namespace";
    std::vector<std::string> names;
    if (struct if_nameindex* all = ::if_nameindex()) {
        for (struct if_nameindex* i = all; i->if_index != 0; ++i)
            names.push_back(i->if_name);
        ::if_freenameindex(all);
    }
    EXPECT_EQ(names, std::vector<std::string>{"lo"});
}

}  // namespace
}  // namespace torrent
