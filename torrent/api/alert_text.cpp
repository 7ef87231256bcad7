#include "torrent/api/alert_text.h"

#include <array>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_status.hpp>

#include "torrent/api/js_object_writer.h"
#include "torrent/net_error.h"

namespace torrent {

namespace {

std::string address_text(const lt::address& a) { return a.to_string(); }

void write_hash(JsObjectWriter& w, const char* key, const lt::info_hash_t& ih) {
    w.write_string(key, lt::aux::to_hex(ih.get_best()));
}

// The engine's system- and generic-category codes are errno values; pages see
// the Windows code of the same failure, as add_url's errors give it. The
// alert's message keeps the engine's text.
void write_error(JsObjectWriter& w, const lt::error_code& ec) {
    w.write_error(page_socket_error(ec));
}

void write_status_fields(JsObjectWriter& w, const TorrentStatus& st) {
    if (st.finished) w.write_bool("finished", true);
    if (st.paused) w.write_bool("paused", true);
    if (st.errc) w.write_string("error_text", st.errc.message());
    if (st.need_save_resume) w.write_bool("need_save_resume", true);
    if (st.upload_mode) w.write_bool("upload_mode", true);
    w.write_state("state", st.state);
    w.write_float("progress", st.progress);
}

// --- Own members of the kinds the page knows, one writer per kind; a base's members (a peer
// alert's 'ip', a tracker alert's 'url') are written before them, by write_alert_fields ---

using FieldWriter = void (*)(const lt::alert&, JsObjectWriter&);

struct KindWriter {
    int type;
    FieldWriter write;
};

// The writer of kind A: F, a lambda without captures that takes an A.
template <class A, class F>
constexpr KindWriter kind(F) {
    return {A::alert_type,
            [](const lt::alert& a, JsObjectWriter& w) { F{}(static_cast<const A&>(a), w); }};
}

// Shapes that several kinds share.
constexpr auto error_only = [](const auto& x, JsObjectWriter& w) { write_error(w, x.error); };
constexpr auto info_hash = [](const auto& x, JsObjectWriter& w) {
    write_hash(w, "info_hash", x.info_hashes);
};
constexpr auto piece_index = [](const auto& x, JsObjectWriter& w) {
    w.write_int("piece_index", static_cast<int>(x.piece_index));
};
constexpr auto block = [](const auto& x, JsObjectWriter& w) {
    w.write_int("block_index", x.block_index);
    w.write_int("piece_index", static_cast<int>(x.piece_index));
};

// Members and kinds the page relies on that exist only in the engine's deprecated interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int status_code(const lt::tracker_error_alert& a) { return a.status_code; }
const char* speed_message(const lt::block_downloading_alert& a) { return a.peer_speedmsg; }
// The older numbering of listen operations.
int listen_operation(const lt::listen_failed_alert& a) { return a.operation; }
int socket_type(const lt::listen_failed_alert& a) { return static_cast<int>(a.sock_type); }
int socket_type(const lt::listen_succeeded_alert& a) { return static_cast<int>(a.sock_type); }
constexpr KindWriter kStatsWriter = kind<lt::stats_alert>([](const auto& x, JsObjectWriter& w) {
    static constexpr const char* kChannels[] = {"ul_payload", "ul_proto", "dl_payload", "dl_proto",
                                                "ul_ip",      "ul_dht",   "ul_tr",      "dl_ip",
                                                "dl_dht",     "dl_tr"};
    static_assert(std::size(kChannels) == lt::stats_alert::num_channels);
    for (std::size_t i = 0; i < std::size(kChannels); ++i)
        w.write_int(kChannels[i], x.transferred[i]);
    w.write_int("interval", x.interval);
});
constexpr KindWriter kAnonymousModeWriter =
    kind<lt::anonymous_mode_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("kind", x.kind);
        w.write_string("str", x.str);
    });
#pragma GCC diagnostic pop

constexpr KindWriter kKindWriters[] = {
    kind<lt::torrent_removed_alert>(info_hash),
    kind<lt::read_piece_alert>([](const auto& x, JsObjectWriter& w) {
        write_error(w, x.error);
        w.write_int("piece", static_cast<int>(x.piece));
        w.write_int("size", x.size);
    }),
    kind<lt::file_completed_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_int("index", static_cast<int>(x.index)); }),
    kind<lt::file_renamed_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("name", x.new_name());
        w.write_int("index", static_cast<int>(x.index));
    }),
    kind<lt::file_rename_failed_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("index", static_cast<int>(x.index));
        write_error(w, x.error);
    }),
    kind<lt::performance_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_int("warning_code", x.warning_code); }),
    kind<lt::state_changed_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_state("state", x.state);
        w.write_state("prev_state", x.prev_state);
    }),
    kind<lt::tracker_error_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("times_in_row", x.times_in_row);
        w.write_int("status_code", status_code(x));
        write_error(w, x.error);
        w.write_string("msg", x.failure_reason());
    }),
    kind<lt::tracker_warning_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_string("msg", x.warning_message()); }),
    kind<lt::scrape_reply_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("incomplete", x.incomplete);
        w.write_int("complete", x.complete);
    }),
    kind<lt::scrape_failed_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_string("msg", x.error_message()); }),
    kind<lt::tracker_reply_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_int("num_peers", x.num_peers); }),
    kind<lt::tracker_announce_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_int("event", static_cast<int>(x.event)); }),
    kind<lt::hash_failed_alert>(piece_index),
    kind<lt::peer_error_alert>(error_only),
    kind<lt::peer_connect_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("socket_type", static_cast<int>(x.socket_type));
    }),
    kind<lt::peer_disconnected_alert>(error_only),
    kind<lt::invalid_request_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_request("request", static_cast<int>(x.request.piece), x.request.start,
                        x.request.length);
    }),
    kind<lt::piece_finished_alert>(piece_index),
    kind<lt::request_dropped_alert>(block),
    kind<lt::block_timeout_alert>(block),
    kind<lt::block_finished_alert>(block),
    kind<lt::block_downloading_alert>([](const auto& x, JsObjectWriter& w) {
        const char* speed = speed_message(x);
        w.write_string("peer_speedmsg", speed ? speed : "");
        block(x, w);
    }),
    kind<lt::unwanted_block_alert>(block),
    kind<lt::storage_moved_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_string("path", x.storage_path()); }),
    kind<lt::storage_moved_failed_alert>(error_only),
    kind<lt::torrent_deleted_alert>(info_hash),
    kind<lt::torrent_delete_failed_alert>([](const auto& x, JsObjectWriter& w) {
        write_error(w, x.error);
        info_hash(x, w);
    }),
    kind<lt::save_resume_data_failed_alert>(error_only),
    kind<lt::url_seed_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("url", x.server_url());
        w.write_string("msg", x.error_message());
    }),
    kind<lt::file_error_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("file", x.filename());
        write_error(w, x.error);
    }),
    kind<lt::metadata_failed_alert>(error_only),
    kind<lt::udp_error_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("endpoint", address_text(x.endpoint.address()));
        write_error(w, x.error);
    }),
    kind<lt::external_ip_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("external_address", address_text(x.external_address));
    }),
    kind<lt::listen_failed_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("endpoint", address_text(x.address));
        write_error(w, x.error);
        w.write_int("operation", listen_operation(x));
        w.write_int("sock_type", socket_type(x));
    }),
    kind<lt::listen_succeeded_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_string("endpoint", address_text(x.address));
        w.write_int("sock_type", socket_type(x));
    }),
    kind<lt::portmap_error_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("mapping", static_cast<int>(x.mapping));
        w.write_int("map_type", static_cast<int>(x.map_transport));
        write_error(w, x.error);
    }),
    kind<lt::portmap_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("mapping", static_cast<int>(x.mapping));
        w.write_int("external_port", x.external_port);
        w.write_int("map_type", static_cast<int>(x.map_transport));
    }),
    kind<lt::portmap_log_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("map_type", static_cast<int>(x.map_transport));
        w.write_string("msg", x.log_message());
    }),
    kind<lt::fastresume_rejected_alert>(error_only),
    kind<lt::peer_blocked_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_int("reason", x.reason); }),
    kStatsWriter,
    kAnonymousModeWriter,
    kind<lt::trackerid_alert>(
        [](const auto& x, JsObjectWriter& w) { w.write_string("trackerid", x.tracker_id()); }),
    kind<lt::torrent_error_alert>(error_only),
    kind<lt::incoming_connection_alert>([](const auto& x, JsObjectWriter& w) {
        w.write_int("socket_type", static_cast<int>(x.socket_type));
        w.write_string("ip", address_text(x.endpoint.address()));
    }),
    kind<lt::add_torrent_alert>(error_only),
    kind<lt::state_update_alert>([](const auto& x, JsObjectWriter& w) {
        std::string list = "[";
        for (const lt::torrent_status& st : x.status) {
            std::ostringstream item;
            prepare_object_stream(item);
            JsObjectWriter iw{item};
            item << '{';
            write_status_fields(iw, status_values(st));
            item << "},";
            list += item.str();
        }
        list += ']';
        w.write_raw("status", list);
    }),
};

// By alert type; null for kinds without own members. A kind listed twice does not compile.
constexpr auto kWriterByType = [] {
    std::array<FieldWriter, lt::num_alert_types> by_type{};
    for (const KindWriter& k : kKindWriters) {
        if (by_type.at(k.type)) throw std::logic_error("a kind has two writers");
        by_type.at(k.type) = k.write;
    }
    return by_type;
}();

void write_alert_fields(const lt::alert& a, JsObjectWriter& w) {
    if (const auto* p = dynamic_cast<const lt::peer_alert*>(&a)) {
        w.write_string("ip", address_text(p->endpoint.address()));
    } else if (const auto* t = dynamic_cast<const lt::tracker_alert*>(&a)) {
        w.write_string("url", t->tracker_url());
    }
    const int type = a.type();
    if (type >= 0 && type < lt::num_alert_types && kWriterByType[type]) kWriterByType[type](a, w);
}

}  // namespace

PageAlertWriter::PageAlertWriter() { prepare_object_stream(text_); }

PageAlert PageAlertWriter::operator()(AlertView&& alert) {
    text_.str({});
    text_ << '{';
    JsObjectWriter w{text_};
    if (alert.alert)
        write_alert_fields(*alert.alert, w);
    else
        write_error(w, alert.error);
    text_ << '}';
    // The engine names its kinds without the "_alert" of their class names; pages know the
    // class names.
    return {alert.category, std::string(alert.kind) + "_alert", std::move(alert.message),
            text_.str()};
}

std::string status_text(const std::optional<Status>& status) {
    if (!status) return "{}";
    const TorrentStatus& st = status->torrent;
    std::ostringstream text;
    prepare_object_stream(text);
    JsObjectWriter w{text};
    text << '{';
    write_status_fields(w, st);
    // A torrent the engine stopped for an error, while the page has not paused the session.
    if (st.paused && !status->session_paused && st.errc) w.write_bool("error", true);
    if (st.state == lt::torrent_status::downloading) {
        w.write_bool("downloading", true);
        w.write_int("dl_rate", st.download_rate);
        w.write_int64("dl_done", st.wanted_done);
        w.write_int64("dl_total", st.wanted);
    }
    w.write_uint("dt", status->ms_since_last);
    text << '}';
    return text.str();
}

}  // namespace torrent
