#include "torrent/api/alert_text.h"

#include <sstream>
#include <string>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/torrent_status.hpp>

#include "torrent/api/js_object_writer.h"
#include "torrent/net_error.h"

// Several members the page relies on exist only in the engine's deprecated
// interface (tracker status code, the older numbering of listen operations).
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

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

void write_block(JsObjectWriter& w, int block, lt::piece_index_t piece) {
    w.write_int("block_index", block);
    w.write_int("piece_index", static_cast<int>(piece));
}

void write_status_fields(JsObjectWriter& w, const TorrentStatus& st);

// Own members of the kinds the page knows; base members are written by the
// caller. Returns nothing for other kinds.
void write_own_fields(const lt::alert& a, JsObjectWriter& w) {
    switch (a.type()) {
        case lt::torrent_removed_alert::alert_type:
            write_hash(w, "info_hash",
                       static_cast<const lt::torrent_removed_alert&>(a).info_hashes);
            break;
        case lt::read_piece_alert::alert_type: {
            const auto& x = static_cast<const lt::read_piece_alert&>(a);
            write_error(w, x.error);
            w.write_int("piece", static_cast<int>(x.piece));
            w.write_int("size", x.size);
            break;
        }
        case lt::file_completed_alert::alert_type:
            w.write_int("index",
                        static_cast<int>(static_cast<const lt::file_completed_alert&>(a).index));
            break;
        case lt::file_renamed_alert::alert_type: {
            const auto& x = static_cast<const lt::file_renamed_alert&>(a);
            w.write_string("name", x.new_name());
            w.write_int("index", static_cast<int>(x.index));
            break;
        }
        case lt::file_rename_failed_alert::alert_type: {
            const auto& x = static_cast<const lt::file_rename_failed_alert&>(a);
            w.write_int("index", static_cast<int>(x.index));
            write_error(w, x.error);
            break;
        }
        case lt::performance_alert::alert_type:
            w.write_int("warning_code", static_cast<const lt::performance_alert&>(a).warning_code);
            break;
        case lt::state_changed_alert::alert_type: {
            const auto& x = static_cast<const lt::state_changed_alert&>(a);
            w.write_state("state", x.state);
            w.write_state("prev_state", x.prev_state);
            break;
        }
        case lt::tracker_error_alert::alert_type: {
            const auto& x = static_cast<const lt::tracker_error_alert&>(a);
            w.write_int("times_in_row", x.times_in_row);
            w.write_int("status_code", x.status_code);
            write_error(w, x.error);
            w.write_string("msg", x.failure_reason());
            break;
        }
        case lt::tracker_warning_alert::alert_type:
            w.write_string("msg",
                           static_cast<const lt::tracker_warning_alert&>(a).warning_message());
            break;
        case lt::scrape_reply_alert::alert_type: {
            const auto& x = static_cast<const lt::scrape_reply_alert&>(a);
            w.write_int("incomplete", x.incomplete);
            w.write_int("complete", x.complete);
            break;
        }
        case lt::scrape_failed_alert::alert_type:
            w.write_string("msg", static_cast<const lt::scrape_failed_alert&>(a).error_message());
            break;
        case lt::tracker_reply_alert::alert_type:
            w.write_int("num_peers", static_cast<const lt::tracker_reply_alert&>(a).num_peers);
            break;
        case lt::tracker_announce_alert::alert_type:
            w.write_int("event",
                        static_cast<int>(static_cast<const lt::tracker_announce_alert&>(a).event));
            break;
        case lt::hash_failed_alert::alert_type:
            w.write_int("piece_index",
                        static_cast<int>(static_cast<const lt::hash_failed_alert&>(a).piece_index));
            break;
        case lt::peer_error_alert::alert_type:
            write_error(w, static_cast<const lt::peer_error_alert&>(a).error);
            break;
        case lt::peer_connect_alert::alert_type:
            w.write_int(
                "socket_type",
                static_cast<int>(static_cast<const lt::peer_connect_alert&>(a).socket_type));
            break;
        case lt::peer_disconnected_alert::alert_type:
            write_error(w, static_cast<const lt::peer_disconnected_alert&>(a).error);
            break;
        case lt::invalid_request_alert::alert_type: {
            const auto& r = static_cast<const lt::invalid_request_alert&>(a).request;
            w.write_request("request", static_cast<int>(r.piece), r.start, r.length);
            break;
        }
        case lt::piece_finished_alert::alert_type:
            w.write_int(
                "piece_index",
                static_cast<int>(static_cast<const lt::piece_finished_alert&>(a).piece_index));
            break;
        case lt::request_dropped_alert::alert_type: {
            const auto& x = static_cast<const lt::request_dropped_alert&>(a);
            write_block(w, x.block_index, x.piece_index);
            break;
        }
        case lt::block_timeout_alert::alert_type: {
            const auto& x = static_cast<const lt::block_timeout_alert&>(a);
            write_block(w, x.block_index, x.piece_index);
            break;
        }
        case lt::block_finished_alert::alert_type: {
            const auto& x = static_cast<const lt::block_finished_alert&>(a);
            write_block(w, x.block_index, x.piece_index);
            break;
        }
        case lt::block_downloading_alert::alert_type: {
            const auto& x = static_cast<const lt::block_downloading_alert&>(a);
            w.write_string("peer_speedmsg", x.peer_speedmsg ? x.peer_speedmsg : "");
            write_block(w, x.block_index, x.piece_index);
            break;
        }
        case lt::unwanted_block_alert::alert_type: {
            const auto& x = static_cast<const lt::unwanted_block_alert&>(a);
            write_block(w, x.block_index, x.piece_index);
            break;
        }
        case lt::storage_moved_alert::alert_type:
            w.write_string("path", static_cast<const lt::storage_moved_alert&>(a).storage_path());
            break;
        case lt::storage_moved_failed_alert::alert_type:
            write_error(w, static_cast<const lt::storage_moved_failed_alert&>(a).error);
            break;
        case lt::torrent_deleted_alert::alert_type:
            write_hash(w, "info_hash",
                       static_cast<const lt::torrent_deleted_alert&>(a).info_hashes);
            break;
        case lt::torrent_delete_failed_alert::alert_type: {
            const auto& x = static_cast<const lt::torrent_delete_failed_alert&>(a);
            write_error(w, x.error);
            write_hash(w, "info_hash", x.info_hashes);
            break;
        }
        case lt::save_resume_data_failed_alert::alert_type:
            write_error(w, static_cast<const lt::save_resume_data_failed_alert&>(a).error);
            break;
        case lt::url_seed_alert::alert_type: {
            const auto& x = static_cast<const lt::url_seed_alert&>(a);
            w.write_string("url", x.server_url());
            w.write_string("msg", x.error_message());
            break;
        }
        case lt::file_error_alert::alert_type: {
            const auto& x = static_cast<const lt::file_error_alert&>(a);
            w.write_string("file", x.filename());
            write_error(w, x.error);
            break;
        }
        case lt::metadata_failed_alert::alert_type:
            write_error(w, static_cast<const lt::metadata_failed_alert&>(a).error);
            break;
        case lt::udp_error_alert::alert_type: {
            const auto& x = static_cast<const lt::udp_error_alert&>(a);
            w.write_string("endpoint", address_text(x.endpoint.address()));
            write_error(w, x.error);
            break;
        }
        case lt::external_ip_alert::alert_type:
            w.write_string(
                "external_address",
                address_text(static_cast<const lt::external_ip_alert&>(a).external_address));
            break;
        case lt::listen_failed_alert::alert_type: {
            const auto& x = static_cast<const lt::listen_failed_alert&>(a);
            w.write_string("endpoint", address_text(x.address));
            write_error(w, x.error);
            w.write_int("operation", x.operation);
            w.write_int("sock_type", static_cast<int>(x.sock_type));
            break;
        }
        case lt::listen_succeeded_alert::alert_type: {
            const auto& x = static_cast<const lt::listen_succeeded_alert&>(a);
            w.write_string("endpoint", address_text(x.address));
            w.write_int("sock_type", static_cast<int>(x.sock_type));
            break;
        }
        case lt::portmap_error_alert::alert_type: {
            const auto& x = static_cast<const lt::portmap_error_alert&>(a);
            w.write_int("mapping", static_cast<int>(x.mapping));
            w.write_int("map_type", static_cast<int>(x.map_transport));
            write_error(w, x.error);
            break;
        }
        case lt::portmap_alert::alert_type: {
            const auto& x = static_cast<const lt::portmap_alert&>(a);
            w.write_int("mapping", static_cast<int>(x.mapping));
            w.write_int("external_port", x.external_port);
            w.write_int("map_type", static_cast<int>(x.map_transport));
            break;
        }
        case lt::portmap_log_alert::alert_type: {
            const auto& x = static_cast<const lt::portmap_log_alert&>(a);
            w.write_int("map_type", static_cast<int>(x.map_transport));
            w.write_string("msg", x.log_message());
            break;
        }
        case lt::fastresume_rejected_alert::alert_type:
            write_error(w, static_cast<const lt::fastresume_rejected_alert&>(a).error);
            break;
        case lt::peer_blocked_alert::alert_type:
            w.write_int("reason", static_cast<const lt::peer_blocked_alert&>(a).reason);
            break;
        case lt::stats_alert::alert_type: {
            static constexpr const char* kChannels[] = {
                "ul_payload", "ul_proto", "dl_payload", "dl_proto", "ul_ip",
                "ul_dht",     "ul_tr",    "dl_ip",      "dl_dht",   "dl_tr"};
            const auto& x = static_cast<const lt::stats_alert&>(a);
            static_assert(std::size(kChannels) == lt::stats_alert::num_channels);
            for (std::size_t i = 0; i < std::size(kChannels); ++i)
                w.write_int(kChannels[i], x.transferred[i]);
            w.write_int("interval", x.interval);
            break;
        }
        case lt::anonymous_mode_alert::alert_type: {
            const auto& x = static_cast<const lt::anonymous_mode_alert&>(a);
            w.write_int("kind", x.kind);
            w.write_string("str", x.str);
            break;
        }
        case lt::trackerid_alert::alert_type:
            w.write_string("trackerid", static_cast<const lt::trackerid_alert&>(a).tracker_id());
            break;
        case lt::torrent_error_alert::alert_type:
            write_error(w, static_cast<const lt::torrent_error_alert&>(a).error);
            break;
        case lt::incoming_connection_alert::alert_type: {
            const auto& x = static_cast<const lt::incoming_connection_alert&>(a);
            w.write_int("socket_type", static_cast<int>(x.socket_type));
            w.write_string("ip", address_text(x.endpoint.address()));
            break;
        }
        case lt::add_torrent_alert::alert_type:
            write_error(w, static_cast<const lt::add_torrent_alert&>(a).error);
            break;
        case lt::state_update_alert::alert_type: {
            std::string list = "[";
            for (const lt::torrent_status& st :
                 static_cast<const lt::state_update_alert&>(a).status) {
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
            break;
        }
        default: break;
    }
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

void write_alert_fields(const lt::alert& a, JsObjectWriter& w) {
    if (const auto* p = dynamic_cast<const lt::peer_alert*>(&a)) {
        w.write_string("ip", address_text(p->endpoint.address()));
    } else if (const auto* t = dynamic_cast<const lt::tracker_alert*>(&a)) {
        w.write_string("url", t->tracker_url());
    }
    write_own_fields(a, w);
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
