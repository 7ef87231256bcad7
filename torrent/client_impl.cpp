// torrent::ClientImpl: the engine session behind torrent::Client.
//
// Threads: every Client operation runs on the caller's thread (the launcher's
// background thread), one at a time. The engine runs its own network and disk
// threads; the only code of ours they run is the wake callback (in the
// engine's alert lock, so it may only signal) and the disk wrapper.
//
// Alerts stay in the engine's queue until poll_alerts pops them; an alert
// lives only until the next pop, so everything the page needs is taken from
// it during the poll.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include <boost/system/system_error.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "os/clock.h"
#include "os/file_handle.h"
#include "os/paths.h"
#include "os/text.h"
#include "os/win_error.h"
#include "torrent/client.h"
#include "torrent/move_aside_disk_io.h"
#include "torrent/resume_file.h"
#include "torrent/session_options.h"

namespace torrent {

namespace {

constexpr int kDefaultPlugins = 1;
constexpr int kDefaultFeatures = 2;

// The engine drops alerts beyond this many between two polls; the page must
// not lose any, so the bound is only there to keep a stalled page from
// exhausting memory.
constexpr int kAlertQueueSize = 1 << 22;

// The engine's downloads wait while more alerts than this wait for the page.
constexpr std::size_t kHoldDownloadAlerts = 20000;

// No file is memory-mapped (files of fewer 16 KiB blocks than this are read and written with
// pread/pwrite): a mapped file's pages stay counted as the launcher's resident memory while it
// is open.
constexpr int kNeverMapBlocks = std::numeric_limits<int>::max();

// The engine's 0 leaves the socket's receive buffer to the system, which on a fast link grows it
// to many MiB; the engine reads all of it at once and queues it for the disk threads before their
// queue's limit stops the peer (80-100 MiB more at a full-speed download on loopback). A page
// may set another size.
constexpr int kRecvSocketBuffer = 1 << 20;

constexpr int kMinReconnectSeconds = 1;
constexpr int kDiskRetrySeconds = 5;

// .torrent files are read into memory whole; larger ones are refused.
constexpr std::uint64_t kMaxTorrentFile = 32u << 20;

// Page paths may use "\"; the file system wants "/".
std::string native_path(const std::wstring& path) {
    std::string p = os::utf16_to_utf8(path);
    os::to_native_separators(p);
    return p;
}

std::wstring strip_one_separator(std::wstring folder) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

lt::session_params make_session_params(int flags, int alert_mask, std::shared_ptr<WriteGate> gate) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("DD", 0, 18, 0, 0));
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:0");
    const bool features = (flags & kDefaultFeatures) != 0;
    pack.set_bool(lt::settings_pack::enable_upnp, features);
    pack.set_bool(lt::settings_pack::enable_natpmp, features);
    pack.set_bool(lt::settings_pack::enable_lsd, features);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_int(lt::settings_pack::alert_mask, alert_mask);
    pack.set_int(lt::settings_pack::alert_queue_size, kAlertQueueSize);
    // A peer is tried again only after this many seconds times its failures. The engine's 60
    // held a download for a minute after the session was resumed, and after a restart on the
    // same port (the seeder still held the old connection and refused the first attempt).
    pack.set_int(lt::settings_pack::min_reconnect_time, kMinReconnectSeconds);
    // The peer list keeps one entry per address unless this is on. With peers sharing an address
    // (one machine, or one NAT) a peer naming us rewrote the seeder's entry to our own port, and
    // once a full disk had dropped the connection the download only ever tried itself.
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // A torrent that stopped writing for a full disk tries again this often; the engine's ten
    // minutes left a download standing long after space was freed.
    pack.set_int(lt::settings_pack::optimistic_disk_retry, kDiskRetrySeconds);
    pack.set_int(lt::settings_pack::mmap_file_size_cutoff, kNeverMapBlocks);
    pack.set_int(lt::settings_pack::recv_socket_buffer_size, kRecvSocketBuffer);

    lt::session_params params(std::move(pack));
    if (!(flags & kDefaultPlugins)) params.extensions.clear();
    params.disk_io_constructor = move_aside_disk_io_constructor(std::move(gate));
    return params;
}

class ClientImpl final : public Client {
public:
    ClientImpl(const std::wstring& data_folder, int flags, int alert_mask)
        : session_(make_session_params(flags, alert_mask, gate_)),
          last_status_tick_(os::tick_count()),
          data_folder_(strip_one_separator(data_folder)) {}

    ~ClientImpl() {
        // The wake callback points into the page API; nothing may call it while
        // the session winds down. Queued alerts go with the session.
        session_.set_alert_notify({});
        const auto limit = end_save_limit_.load();
        if (limit >= 0) save_resume_data_now(std::chrono::milliseconds(limit));
    }

    // Client methods:
    void set_alert_callback(WakeCallback wake) override {
        // The engine calls at once when alerts are already queued.
        session_.set_alert_notify(std::move(wake));
    }

    using Client::poll_alerts;
    void poll_alerts(AlertHandler handler, std::size_t max) override {
        bool popped = false;
        for (std::size_t n = 0; n < max; ++n) {
            if (next_alert_ == popped_.size()) {
                // One batch from the engine per poll; its alerts live until the next pop.
                if (popped) break;
                popped = true;
                popped_.clear();
                next_alert_ = 0;
                session_.pop_alerts(&popped_);
                if (popped_.empty()) break;
            }
            const lt::alert* a = popped_[next_alert_++];
            if (is_save_answer(a)) ++saves_answered_;
            if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a)) {
                if (const int error = write_resume_file(*saved)) {
                    // Not saved (a full disk): the page hears so, as when the engine fails.
                    const boost::system::error_code ec(error, boost::system::system_category());
                    handler({static_cast<int>(static_cast<std::uint32_t>(
                                 lt::save_resume_data_failed_alert::static_category)),
                             "save_resume_data_failed",
                             saved->torrent_name() +
                                 std::string(" resume data was not generated: ") + ec.message(),
                             nullptr, ec});
                    continue;
                }
            }
            handler({static_cast<int>(static_cast<std::uint32_t>(a->category())),
                     a->what(),
                     a->message(),
                     a,
                     {}});
        }
        if (popped_.size() - next_alert_ > kHoldDownloadAlerts)
            gate_->close();
        else
            gate_->open();
    }

    void listen_on(int first_port, int last_port) override {
        // The sockets are closed first: the engine keeps a socket whose settings
        // did not change, even one that fell back to another port.
        lt::settings_pack close;
        close.set_str(lt::settings_pack::listen_interfaces, "");
        session_.apply_settings(std::move(close));
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + std::to_string(first_port));
        pack.set_int(lt::settings_pack::max_retry_port_bind, std::max(0, last_port - first_port));
        session_.apply_settings(std::move(pack));
        // The engine reopens its sockets before it answers the port query. When no
        // port of the range can be had, it listens on some other port instead and
        // says so in a listen_failed_alert.
        const int port = session_.listen_port();
        const bool any = first_port == 0;
        if (!session_.is_listening() ||
            (!any && (port < first_port || port > std::max(first_port, last_port))))
            throw boost::system::system_error(os::win_error_code(os::win::wsa_address_in_use),
                                              "listen");
    }

    void enable_upnp(bool enabled) override { set_bool(lt::settings_pack::enable_upnp, enabled); }
    void enable_natpmp(bool enabled) override {
        set_bool(lt::settings_pack::enable_natpmp, enabled);
    }

    void set_session_option(std::string name, double value) override {
        lt::settings_pack pack;
        if (apply_session_option(name, value, pack)) session_.apply_settings(std::move(pack));
    }

    void set_alert_mask(int mask) override {
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::alert_mask, mask);
        session_.apply_settings(std::move(pack));
    }

    void post_status() override { session_.post_torrent_updates(); }

    void add_url(const std::vector<char>& torrent_file, const std::wstring& resume_name) override {
        add_torrent(load_torrent(torrent_file, "add_torrent"), resume_name);
    }

    void add_file(const std::string& path, const std::wstring& resume_name) override {
        std::string p = path;
        os::to_native_separators(p);
        boost::system::error_code ec;
        const std::vector<char> bytes = read_torrent_file(p, ec);
        if (ec) throw boost::system::system_error(ec, "torrent_info");
        add_torrent(load_torrent(bytes, "torrent_info"), resume_name);
    }

    void remove() override {
        // The engine reports this as a system_error of its own category; pages
        // know it as the plain message.
        if (!torrent_.is_valid())
            throw std::runtime_error(lt::error_code(lt::errors::invalid_torrent_handle).message());
        session_.remove_torrent(torrent_);
        torrent_ = lt::torrent_handle();
        end_save_ = {};
    }

    bool has_torrent() override { return torrent_.is_valid(); }

    std::optional<Status> get_status() override {
        if (!torrent_.is_valid()) return std::nullopt;
        Status s;
        s.torrent =
            status_values(torrent_.status(lt::torrent_handle::query_accurate_download_counters));
        s.session_paused = paused_;
        const std::uint32_t now = os::tick_count();
        s.ms_since_last = now - last_status_tick_;
        last_status_tick_ = now;
        return s;
    }

    void save_resume_data(int flags, std::wstring path) override {
        resume_path_ = std::move(path);
        if (!torrent_.is_valid()) return;
        end_save_ = {resume_path_, flags};
        ++saves_asked_;
        torrent_.save_resume_data(lt::resume_data_flags_t(static_cast<std::uint8_t>(flags)));
    }

    void pause(bool paused) override {
        paused_ = paused;
        if (paused)
            session_.pause();
        else
            session_.resume();
    }

    void stop() override {
        torrent_ = lt::torrent_handle();
        end_save_ = {};
    }

    void save_resume_data_at_end(std::chrono::milliseconds limit) override {
        end_save_limit_ = limit.count();
    }

private:
    void set_bool(int name, bool value) {
        lt::settings_pack pack;
        pack.set_bool(name, value);
        session_.apply_settings(std::move(pack));
    }

    // The engine reads the .torrent itself in one go; so do we, with the
    // failure reported as a Windows code.
    static std::vector<char> read_torrent_file(const std::string& path,
                                               boost::system::error_code& ec) {
        os::FileHandle file;
        if (!file.open_read(path, ec)) return {};
        const std::uint64_t size = file.size();
        if (size > kMaxTorrentFile) {
            ec = os::win_error_code(os::win::file_too_large);
            return {};
        }
        std::vector<char> bytes(static_cast<std::size_t>(size));
        if (!file.read_all(bytes.data(), static_cast<std::uint32_t>(bytes.size()), ec) && !ec)
            ec = os::win_error_code(os::win::gen_failure);  // shrank while read
        return bytes;
    }

    static lt::add_torrent_params load_torrent(const std::vector<char>& bytes, const char* key) {
        boost::system::error_code ec;
        lt::add_torrent_params params;
        params.ti =
            std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), ec, lt::from_span);
        if (ec) throw boost::system::system_error(ec, key);
        return params;
    }

    void add_torrent(lt::add_torrent_params params, const std::wstring& resume_name) {
        if (!resume_name.empty()) {
            const std::vector<char> resume =
                read_whole_file(native_path(data_folder_ + L"/" + resume_name));
            if (!resume.empty()) params = with_resume_data(std::move(params), resume);
        }
        params.save_path = ".";
        lt::error_code ec;
        lt::torrent_handle h = session_.add_torrent(std::move(params), ec);
        if (ec) throw boost::system::system_error(ec, "add_torrent");
        torrent_ = h;
        end_save_ = {};
    }

    // The record as the engine saved it, for the torrent we loaded. A record the
    // engine cannot use is passed on as an error: the engine then raises
    // fastresume_rejected_alert and checks the files instead.
    static lt::add_torrent_params with_resume_data(lt::add_torrent_params params,
                                                   const std::vector<char>& resume) {
        lt::error_code ec;
        lt::add_torrent_params record = lt::read_resume_data(resume, ec);
        if (!ec && record.info_hashes.has_v1() && params.ti &&
            record.info_hashes.v1 != params.ti->info_hashes().v1)
            ec = lt::errors::mismatching_info_hash;
        if (ec) {
            params.internal_resume_data_error = ec;
            return params;
        }
        record.ti = std::move(params.ti);
        return record;
    }

    int write_resume_file(const lt::save_resume_data_alert& a) {
        return write_file_replacing(native_path(resume_path_), lt::write_resume_data_buf(a.params));
    }

    static bool is_save_answer(const lt::alert* a) {
        return a->type() == lt::save_resume_data_alert::alert_type ||
               a->type() == lt::save_resume_data_failed_alert::alert_type;
    }

    // The save asked for by save_resume_data_at_end. The engine answers saves in the order
    // asked, so the last answer is this one's; earlier ones the page never saw are written too.
    void save_resume_data_now(std::chrono::milliseconds limit) {
        if (!torrent_.is_valid() || end_save_.path.empty()) return;
        // Writes held back for the page's alerts would hold the disk flush up.
        gate_->open();
        resume_path_ = end_save_.path;
        torrent_.save_resume_data(
            lt::resume_data_flags_t(static_cast<std::uint8_t>(end_save_.flags)));
        ++saves_asked_;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (; next_alert_ < popped_.size(); ++next_alert_) {
                const lt::alert* a = popped_[next_alert_];
                if (!is_save_answer(a)) continue;
                const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(a);
                if (saved && saved->handle == torrent_) write_resume_file(*saved);
                if (++saves_answered_ >= saves_asked_) return;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return;
            session_.wait_for_alert(std::chrono::duration_cast<lt::time_duration>(deadline - now));
            popped_.clear();
            next_alert_ = 0;
            session_.pop_alerts(&popped_);
        }
    }

    std::wstring resume_path_;
    // Where and how the page last saved the torrent it has now; empty without one.
    struct EndSave {
        std::wstring path;
        int flags = 0;
    } end_save_;
    std::uint64_t saves_asked_ = 0;
    std::uint64_t saves_answered_ = 0;              // answers handed over or passed at the end
    std::atomic<std::int64_t> end_save_limit_{-1};  // milliseconds; -1: no save at the end
    std::vector<lt::alert*> popped_;  // the engine's last batch; alive until the next pop
    std::size_t next_alert_ = 0;      // the first of popped_ not handed over yet
    // Closed while many popped alerts wait to be handed over: the engine's downloads wait too.
    std::shared_ptr<WriteGate> gate_ = std::make_shared<WriteGate>();
    lt::session session_;
    lt::torrent_handle torrent_;
    bool paused_ = false;
    std::uint32_t last_status_tick_;
    std::wstring data_folder_;
};

}  // namespace

std::shared_ptr<Client> make_client(const std::wstring& data_folder, int flags, int alert_mask) {
    return std::make_shared<ClientImpl>(data_folder, flags, alert_mask);
}

}  // namespace torrent
