#include "torrent/session_options.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <libtorrent/settings_pack.hpp>

namespace torrent {

namespace {

// How the page's number is read: the field types of the session settings the
// page was written against.
enum class Kind { integer, boolean, real };

struct Option {
    std::string_view name;
    Kind kind;
};

// Every name a page may set, in one sorted table. Names the engine no longer
// knows are accepted and have no effect.
constexpr std::array<Option, 165> kOptions = {{
    {"active_dht_limit", Kind::integer},
    {"active_downloads", Kind::integer},
    {"active_limit", Kind::integer},
    {"active_lsd_limit", Kind::integer},
    {"active_seeds", Kind::integer},
    {"active_tracker_limit", Kind::integer},
    {"alert_queue_size", Kind::integer},
    {"allow_multiple_connections_per_ip", Kind::boolean},
    {"allow_reordered_disk_operations", Kind::boolean},
    {"allowed_fast_set_size", Kind::integer},
    {"always_send_user_agent", Kind::boolean},
    {"announce_double_nat", Kind::boolean},
    {"announce_to_all_tiers", Kind::boolean},
    {"announce_to_all_trackers", Kind::boolean},
    {"apply_ip_filter_to_trackers", Kind::boolean},
    {"auto_manage_interval", Kind::integer},
    {"auto_manage_prefer_seeds", Kind::boolean},
    {"auto_manage_startup", Kind::integer},
    {"auto_scrape_interval", Kind::integer},
    {"auto_scrape_min_interval", Kind::integer},
    {"ban_web_seeds", Kind::boolean},
    {"broadcast_lsd", Kind::boolean},
    {"cache_buffer_chunk_size", Kind::integer},
    {"cache_expiry", Kind::integer},
    {"cache_size", Kind::integer},
    {"choking_algorithm", Kind::integer},
    {"close_redundant_connections", Kind::boolean},
    {"coalesce_reads", Kind::boolean},
    {"coalesce_writes", Kind::boolean},
    {"connection_speed", Kind::integer},
    {"connections_limit", Kind::integer},
    {"connections_slack", Kind::integer},
    {"decrease_est_reciprocation_rate", Kind::integer},
    {"default_cache_min_age", Kind::integer},
    {"default_est_reciprocation_rate", Kind::integer},
    {"dht_announce_interval", Kind::integer},
    {"dht_upload_rate_limit", Kind::integer},
    {"disable_hash_checks", Kind::boolean},
    {"disk_cache_algorithm", Kind::integer},
    {"disk_io_read_mode", Kind::integer},
    {"disk_io_write_mode", Kind::integer},
    {"dont_count_slow_torrents", Kind::boolean},
    {"download_rate_limit", Kind::integer},
    {"drop_skipped_requests", Kind::boolean},
    {"enable_incoming_tcp", Kind::boolean},
    {"enable_incoming_utp", Kind::boolean},
    {"enable_outgoing_tcp", Kind::boolean},
    {"enable_outgoing_utp", Kind::boolean},
    {"explicit_cache_interval", Kind::integer},
    {"explicit_read_cache", Kind::boolean},
    {"file_checks_delay_per_block", Kind::integer},
    {"file_pool_size", Kind::integer},
    {"force_proxy", Kind::boolean},
    {"free_torrent_hashes", Kind::boolean},
    {"guided_read_cache", Kind::boolean},
    {"half_open_limit", Kind::integer},
    {"handshake_timeout", Kind::integer},
    {"ignore_limits_on_local_network", Kind::boolean},
    {"ignore_resume_timestamps", Kind::boolean},
    {"inactive_down_rate", Kind::integer},
    {"inactive_up_rate", Kind::integer},
    {"inactivity_timeout", Kind::integer},
    {"incoming_starts_queued_torrents", Kind::boolean},
    {"increase_est_reciprocation_rate", Kind::integer},
    {"initial_picker_threshold", Kind::integer},
    {"lazy_bitfields", Kind::boolean},
    {"listen_queue_size", Kind::integer},
    {"local_download_rate_limit", Kind::integer},
    {"local_service_announce_interval", Kind::integer},
    {"local_upload_rate_limit", Kind::integer},
    {"lock_disk_cache", Kind::boolean},
    {"lock_files", Kind::boolean},
    {"low_prio_disk", Kind::boolean},
    {"max_allowed_in_request_queue", Kind::integer},
    {"max_failcount", Kind::integer},
    {"max_http_recv_buffer_size", Kind::integer},
    {"max_metadata_size", Kind::integer},
    {"max_out_request_queue", Kind::integer},
    {"max_paused_peerlist_size", Kind::integer},
    {"max_peerlist_size", Kind::integer},
    {"max_pex_peers", Kind::integer},
    {"max_queued_disk_bytes", Kind::integer},
    {"max_queued_disk_bytes_low_watermark", Kind::integer},
    {"max_rejects", Kind::integer},
    {"max_sparse_regions", Kind::integer},
    {"max_suggest_pieces", Kind::integer},
    {"min_announce_interval", Kind::integer},
    {"min_reconnect_time", Kind::integer},
    {"mixed_mode_algorithm", Kind::integer},
    {"no_connect_privileged_ports", Kind::boolean},
    {"no_recheck_incomplete_resume", Kind::boolean},
    {"num_optimistic_unchoke_slots", Kind::integer},
    {"num_want", Kind::integer},
    {"optimistic_disk_retry", Kind::integer},
    {"optimistic_unchoke_interval", Kind::integer},
    {"optimize_hashing_for_speed", Kind::boolean},
    {"peer_connect_timeout", Kind::integer},
    {"peer_timeout", Kind::integer},
    {"peer_turnover", Kind::real},
    {"peer_turnover_cutoff", Kind::real},
    {"peer_turnover_interval", Kind::integer},
    {"piece_timeout", Kind::integer},
    {"prefer_udp_trackers", Kind::boolean},
    {"prioritize_partial_pieces", Kind::boolean},
    {"rate_limit_ip_overhead", Kind::boolean},
    {"rate_limit_utp", Kind::boolean},
    {"read_cache_line_size", Kind::integer},
    {"read_job_every", Kind::integer},
    {"recv_socket_buffer_size", Kind::integer},
    {"report_redundant_bytes", Kind::boolean},
    {"report_true_downloaded", Kind::boolean},
    {"report_web_seed_downloads", Kind::boolean},
    {"request_queue_time", Kind::integer},
    {"request_timeout", Kind::integer},
    {"seed_choking_algorithm", Kind::integer},
    {"seed_time_limit", Kind::integer},
    {"seed_time_ratio_limit", Kind::real},
    {"seeding_outgoing_connections", Kind::boolean},
    {"seeding_piece_quota", Kind::integer},
    {"send_buffer_low_watermark", Kind::integer},
    {"send_buffer_watermark", Kind::integer},
    {"send_buffer_watermark_factor", Kind::integer},
    {"send_redundant_have", Kind::boolean},
    {"send_socket_buffer_size", Kind::integer},
    {"share_mode_target", Kind::integer},
    {"share_ratio_limit", Kind::real},
    {"smooth_connects", Kind::boolean},
    {"ssl_listen", Kind::integer},
    {"stop_tracker_timeout", Kind::integer},
    {"strict_end_game_mode", Kind::boolean},
    {"strict_super_seeding", Kind::boolean},
    {"suggest_mode", Kind::integer},
    {"support_merkle_torrents", Kind::boolean},
    {"support_share_mode", Kind::boolean},
    {"tick_interval", Kind::integer},
    {"torrent_connect_boost", Kind::integer},
    {"tracker_backoff", Kind::integer},
    {"tracker_completion_timeout", Kind::integer},
    {"tracker_maximum_response_length", Kind::integer},
    {"tracker_receive_timeout", Kind::integer},
    {"udp_tracker_token_expiry", Kind::integer},
    {"unchoke_interval", Kind::integer},
    {"unchoke_slots_limit", Kind::integer},
    {"upload_rate_limit", Kind::integer},
    {"upnp_ignore_nonrouters", Kind::boolean},
    {"urlseed_pipeline_size", Kind::integer},
    {"urlseed_timeout", Kind::integer},
    {"urlseed_wait_retry", Kind::integer},
    {"use_dht_as_fallback", Kind::boolean},
    {"use_disk_cache_pool", Kind::boolean},
    {"use_disk_read_ahead", Kind::boolean},
    {"use_parole_mode", Kind::boolean},
    {"use_read_cache", Kind::boolean},
    {"utp_connect_timeout", Kind::integer},
    {"utp_dynamic_sock_buf", Kind::boolean},
    {"utp_fin_resends", Kind::integer},
    {"utp_gain_factor", Kind::integer},
    {"utp_loss_multiplier", Kind::integer},
    {"utp_min_timeout", Kind::integer},
    {"utp_num_resends", Kind::integer},
    {"utp_syn_resends", Kind::integer},
    {"utp_target_delay", Kind::integer},
    {"volatile_read_cache", Kind::boolean},
    {"whole_pieces_threshold", Kind::integer},
    {"write_cache_line_size", Kind::integer},
}};

int to_int(double value) {
    if (std::isnan(value)) return 0;
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);  // truncates toward zero
}

// The engine's own name table swaps these two (its names give each other's
// setting), so they are looked up by constant.
int setting_id(const std::string& name) {
    if (name == "announce_to_all_trackers") return lt::settings_pack::announce_to_all_trackers;
    if (name == "announce_to_all_tiers") return lt::settings_pack::announce_to_all_tiers;
    return lt::setting_by_name(name);
}

}  // namespace

bool apply_session_option(const std::string& name, double value, lt::settings_pack& pack) {
    const Option* found = nullptr;
    for (const Option& o : kOptions) {
        if (o.name == name) {
            found = &o;
            break;
        }
    }
    if (!found) throw std::invalid_argument("name");

    const int id = setting_id(name);
    if (id < 0) return false;
    const int type = id & lt::settings_pack::type_mask;

    switch (found->kind) {
        case Kind::boolean: {
            const bool b = value != 0;  // NaN gives true
            if (type == lt::settings_pack::bool_type_base)
                pack.set_bool(id, b);
            else if (type == lt::settings_pack::int_type_base)
                pack.set_int(id, b ? 1 : 0);
            else
                return false;
            return true;
        }
        case Kind::real: {
            // Ratios are whole percentages in the engine (2.5 is 250).
            const float f = static_cast<float>(value);
            if (type != lt::settings_pack::int_type_base) return false;
            pack.set_int(id, to_int(std::round(static_cast<double>(f) * 100.0)));
            return true;
        }
        case Kind::integer:
            if (type == lt::settings_pack::int_type_base)
                pack.set_int(id, to_int(value));
            else if (type == lt::settings_pack::bool_type_base)
                pack.set_bool(id, to_int(value) != 0);
            else
                return false;
            return true;
    }
    return false;
}

}  // namespace torrent
