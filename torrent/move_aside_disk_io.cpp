#include "torrent/move_aside_disk_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/storage_defs.hpp>

#include "os/move_aside.h"

namespace torrent {

namespace {

// The look at every file after a check: threads at most, and files at least for each.
constexpr std::int64_t kCheckThreads = 4;
constexpr std::int64_t kFilesPerCheckThread = 4096;

// Every call arrives on the engine's network thread, so the table of storages
// needs no lock. Work after a check runs on a thread of its own (`checks_`), on
// copies, and hands its results back to the network thread.
class MoveAsideDiskIO final : public lt::disk_interface {
public:
    MoveAsideDiskIO(lt::io_context& ios, std::unique_ptr<lt::disk_interface> inner,
                    std::shared_ptr<WriteGate> gate)
        : ios_(ios), inner_(std::move(inner)), checks_(1), gate_(std::move(gate)) {
        if (gate_) gate_->on_open([this] { boost::asio::post(ios_, [this] { resume_peers(); }); });
    }
    ~MoveAsideDiskIO() override {
        if (gate_) gate_->on_open({});
        checks_.join();
    }

    // disk_interface methods:
    lt::storage_holder new_torrent(const lt::storage_params& p,
                                   const std::shared_ptr<void>& torrent) override {
        lt::storage_holder held = inner_->new_torrent(p, torrent);
        const lt::storage_index_t idx = held;
        Storage& s = storages_[idx];
        s.held = std::move(held);
        s.files = p.mapped_files ? *p.mapped_files : p.files;
        s.save_path = p.path;
        s.ready.assign(static_cast<std::size_t>(s.files.num_files()), false);
        s.unready = s.files.num_files();
        s.to_mark_executable.assign(static_cast<std::size_t>(s.files.num_files()), false);
        for (const lt::file_index_t i : s.files.file_range()) {
            if (s.files.file_flags(i) & lt::file_storage::flag_executable) {
                s.to_mark_executable[static_cast<std::size_t>(static_cast<int>(i))] = true;
                ++s.unmarked;
            }
        }
        return lt::storage_holder(idx, *this);
    }

    void remove_torrent(lt::storage_index_t idx) override {
        auto it = storages_.find(idx);
        if (it == storages_.end()) return;
        auto waiting = std::move(it->second.after_writes);
        storages_.erase(it);
        // Hashes that waited for writes go to the engine as they are.
        for (auto& [piece, hashes] : waiting)
            for (const std::function<void()>& done : hashes)
                done();
    }

    bool async_write(lt::storage_index_t storage, const lt::peer_request& r, const char* buf,
                     std::shared_ptr<lt::disk_observer> o,
                     std::function<void(const lt::storage_error&)> handler,
                     lt::disk_job_flags_t flags) override {
        if (auto it = storages_.find(storage); it != storages_.end()) {
            // A back end that writes through stdio (the POSIX one) never hears of a buffered tail
            // the full disk refused; the block must count as not written, not turn up later as a
            // bad piece.
            handler = [this, storage, r,
                       handler = std::move(handler)](const lt::storage_error& err) {
                // A write refused for permissions goes to the engine as done: the engine would
                // take it as a full disk, stop requesting blocks and try again every few
                // seconds, so that a piece of several blocks might never complete. The piece's
                // hash fails with the refusal instead (hashed()), which stops the torrent.
                if (refused_write(err)) {
                    handler(lt::storage_error());
                    return;
                }
                if (err) {
                    handler(err);
                    return;
                }
                handler(check_written(storage, r));
            };
            if (it->second.unready > 0) prepare_files(storage, it->second, r);
            if (it->second.unmarked > 0) {
                // A back end may create every file 0666 & ~umask; a file the torrent marks
                // executable gets its execute bits once the engine has written to it.
                handler = [this, storage, r,
                           handler = std::move(handler)](const lt::storage_error& err) {
                    if (!err) mark_executable(storage, r);
                    handler(err);
                };
            }
        }
        const bool full = gate_ && gate_->closed();
        if (full) {
            // The write is done, but the engine hears so only once the gate opens: until then
            // the peer has writes outstanding and a full queue, and reads nothing more. The
            // inner disk I/O does not get the peer: its own queue going down would wake it.
            held_peers_.push_back(o);
            o.reset();
            handler = [this, handler = std::move(handler)](const lt::storage_error& err) {
                if (gate_->closed())
                    held_writes_.push_back([handler, err] { handler(err); });
                else
                    handler(err);
            };
        }
        if (auto it = storages_.find(storage); it != storages_.end()) {
            ++it->second.writing[static_cast<int>(r.piece)];
            handler = [this, storage, piece = r.piece,
                       handler = std::move(handler)](const lt::storage_error& err) {
                handler(err);
                written(storage, piece, err);
            };
        }
        return inner_->async_write(storage, r, buf, std::move(o), std::move(handler), flags) ||
               full;
    }

    void async_rename_file(
        lt::storage_index_t storage, lt::file_index_t index, std::string name,
        std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler)
        override {
        inner_->async_rename_file(
            storage, index, std::move(name),
            [this, storage, handler = std::move(handler)](
                const std::string& new_name, lt::file_index_t i, const lt::storage_error& err) {
                if (!err) {
                    if (auto it = storages_.find(storage); it != storages_.end())
                        it->second.files.rename_file(i, new_name);
                }
                handler(new_name, i, err);
            });
    }

    void async_move_storage(
        lt::storage_index_t storage, std::string p, lt::move_flags_t flags,
        std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler)
        override {
        inner_->async_move_storage(
            storage, std::move(p), flags,
            [this, storage, handler = std::move(handler)](lt::status_t st, const std::string& path,
                                                          const lt::storage_error& err) {
                if (!err) {
                    if (auto it = storages_.find(storage); it != storages_.end())
                        it->second.save_path = path;
                }
                handler(st, path, err);
            });
    }

    // Plain forwarding.
    void async_read(lt::storage_index_t storage, const lt::peer_request& r,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                    lt::disk_job_flags_t flags) override {
        inner_->async_read(storage, r, std::move(handler), flags);
    }
    void async_hash(
        lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> v2,
        lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>
            handler) override {
        inner_->async_hash(
            storage, piece, v2, flags,
            [this, storage, handler = std::move(handler)](
                lt::piece_index_t p, const lt::sha1_hash& h, const lt::storage_error& err) {
                // The disk threads hash the blocks still queued for writing from memory: the
                // engine hears of the piece once its writes are done, so that a write that
                // failed is known first.
                if (auto it = storages_.find(storage); it != storages_.end()) {
                    if (it->second.writing.count(static_cast<int>(p)) > 0) {
                        it->second.after_writes[static_cast<int>(p)].push_back(
                            [this, storage, handler, p, h, err] {
                                hashed(storage, handler, p, h, err);
                            });
                        return;
                    }
                }
                hashed(storage, handler, p, h, err);
            });
    }
    void async_hash2(
        lt::storage_index_t storage, lt::piece_index_t piece, int offset,
        lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>
            handler) override {
        inner_->async_hash2(storage, piece, offset, flags, std::move(handler));
    }
    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override {
        inner_->async_release_files(storage, std::move(handler));
    }
    void async_check_files(
        lt::storage_index_t storage, const lt::add_torrent_params* resume_data,
        lt::aux::vector<std::string, lt::file_index_t> links,
        std::function<void(lt::status_t, const lt::storage_error&)> handler) override {
        inner_->async_check_files(
            storage, resume_data, std::move(links),
            [this, storage, handler = std::move(handler)](lt::status_t st,
                                                          const lt::storage_error& err) mutable {
                // A check that wants a full check of the pieces reports why as an error.
                auto it = storages_.find(storage);
                if (st == lt::status_t::fatal_disk_error || it == storages_.end()) {
                    handler(st, err);
                    return;
                }
                // The engine flags a file longer than the torrent says when its check found one;
                // a check that passed without that flag leaves only the files waiting for their
                // execute bits to look at.
                const bool all =
                    (st & lt::status_t::mask) != lt::status_t::no_error ||
                    (st & lt::status_t::oversized_file) == lt::status_t::oversized_file;
                if (!all && it->second.unmarked == 0) {
                    handler(st, err);
                    return;
                }
                // Thousands of files take a while; the network thread answers meanwhile. The
                // torrent goes on once its files are done.
                boost::asio::post(checks_, [this, storage, files = it->second.files,
                                            save_path = it->second.save_path,
                                            marks = it->second.to_mark_executable, all, st, err,
                                            handler = std::move(handler)]() mutable {
                    after_check(files, save_path, marks, all);
                    boost::asio::post(ios_, [this, storage, marks = std::move(marks), st, err,
                                             handler = std::move(handler)] {
                        if (auto found = storages_.find(storage); found != storages_.end()) {
                            Storage& s = found->second;
                            for (std::size_t i = 0; i < marks.size(); ++i) {
                                if (s.to_mark_executable[i] && !marks[i]) {
                                    s.to_mark_executable[i] = false;
                                    --s.unmarked;
                                }
                            }
                        }
                        handler(st, err);
                    });
                });
            });
    }
    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override {
        inner_->async_stop_torrent(storage, std::move(handler));
    }
    void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                            std::function<void(const lt::storage_error&)> handler) override {
        inner_->async_delete_files(storage, options, std::move(handler));
    }
    void async_set_file_priority(
        lt::storage_index_t storage,
        lt::aux::vector<lt::download_priority_t, lt::file_index_t> prio,
        std::function<void(const lt::storage_error&,
                           lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
            handler) override {
        inner_->async_set_file_priority(storage, std::move(prio), std::move(handler));
    }
    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t index,
                           std::function<void(lt::piece_index_t)> handler) override {
        inner_->async_clear_piece(storage, index, std::move(handler));
    }
    void update_stats_counters(lt::counters& c) const override { inner_->update_stats_counters(c); }
    std::vector<lt::open_file_state> get_status(lt::storage_index_t storage) const override {
        return inner_->get_status(storage);
    }
    void abort(bool wait) override {
        resume_peers();
        inner_->abort(wait);
    }
    void submit_jobs() override { inner_->submit_jobs(); }
    void settings_updated() override { inner_->settings_updated(); }

private:
    struct Storage {
        lt::storage_holder held;  // the inner storage; released with this entry
        lt::file_storage files;   // names as they are on disk (renames applied)
        std::string save_path;
        std::vector<bool> ready;  // already opened for writing once
        int unready = 0;
        std::vector<bool>
            to_mark_executable;  // executable in the torrent, execute bits not yet set
        int unmarked = 0;
        // Network thread: whether the disk was close to full when last looked at, and when.
        bool tight = true;
        std::chrono::steady_clock::time_point tight_seen{};
        // Network thread: writes not done yet, by piece; hashes of those pieces that wait for
        // them; the error of a write refused for permissions, until a write succeeds.
        std::unordered_map<int, int> writing;
        std::unordered_map<int, std::vector<std::function<void()>>> after_writes;
        lt::storage_error refused;
    };

    // Network thread: a write can be cut short only on a disk close to full; the free space is
    // looked at every 100 ms at most, so a download on a roomy disk pays no check per block.
    static bool disk_tight(Storage& s, const std::string& path) {
        const auto now = std::chrono::steady_clock::now();
        if (now - s.tight_seen < std::chrono::milliseconds(100)) return s.tight;
        s.tight_seen = now;
        struct statvfs fs {};
        constexpr unsigned long long kMargin = 64ull << 20;
        s.tight = ::statvfs(path.c_str(), &fs) != 0 ||
                  static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kMargin;
        return s.tight;
    }

    using HashHandler =
        std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>;

    // Network thread: whether a write failed because the folder or the file may not be
    // written. The engine only stops downloading for such a write and keeps trying (as for a
    // full disk), but no space will come free for it: the torrent must stop with the error.
    static bool refused_write(const lt::storage_error& err) {
        return err.ec == boost::system::errc::permission_denied ||
               err.ec == boost::system::errc::read_only_file_system ||
               err.ec == boost::system::errc::operation_not_permitted;
    }

    // Network thread: a write of `piece` is done; hashes of the piece waiting for it go on once
    // the piece has none left.
    void written(lt::storage_index_t storage, lt::piece_index_t piece,
                 const lt::storage_error& err) {
        auto it = storages_.find(storage);
        if (it == storages_.end()) return;
        Storage& s = it->second;
        if (refused_write(err))
            s.refused = err;
        else if (!err)
            s.refused = lt::storage_error();
        const auto w = s.writing.find(static_cast<int>(piece));
        if (w == s.writing.end() || --w->second > 0) return;
        s.writing.erase(w);
        const auto waiting = s.after_writes.find(static_cast<int>(piece));
        if (waiting == s.after_writes.end()) return;
        std::vector<std::function<void()>> hashes = std::move(waiting->second);
        s.after_writes.erase(waiting);
        for (const std::function<void()>& done : hashes)
            done();
    }

    // Network thread: a piece's hash goes to the engine.
    void hashed(lt::storage_index_t storage, const HashHandler& handler, lt::piece_index_t p,
                const lt::sha1_hash& h, const lt::storage_error& err) {
        // From a write refused for permissions until a write succeeds, hashes fail with the
        // refusal: a failed hash is an error the engine stops the torrent for (its read of a
        // file the write could not make would say only that the file is missing).
        if (auto it = storages_.find(storage); it != storages_.end() && it->second.refused) {
            handler(p, lt::sha1_hash(), it->second.refused);
            return;
        }
        // A write the full disk cut short that the write check did not see (the disk filled
        // within the time its free space is trusted) leaves the piece ending past the file's
        // end: a failed hash, so it is downloaded again, instead of a read error that stops the
        // torrent.
        if (err.ec == lt::errors::file_too_short && err.operation == lt::operation_t::file_read) {
            handler(p, lt::sha1_hash(), lt::storage_error());
            return;
        }
        handler(p, h, err);
    }

    // Network thread: held writes complete, and the peers told the queue was full read again.
    void resume_peers() {
        std::vector<std::function<void()>> writes;
        writes.swap(held_writes_);
        for (const std::function<void()>& done : writes)
            done();
        std::vector<std::weak_ptr<lt::disk_observer>> peers;
        peers.swap(held_peers_);
        for (const std::weak_ptr<lt::disk_observer>& held : peers)
            if (std::shared_ptr<lt::disk_observer> o = held.lock()) o->on_disk();
    }

    // A write reported done: an error when some of its bytes are not in the file (past its
    // end, or a hole).
    lt::storage_error check_written(lt::storage_index_t storage, const lt::peer_request& r) {
        lt::storage_error result;
        auto it = storages_.find(storage);
        if (it == storages_.end()) return result;
        Storage& s = it->second;
        for (const lt::file_slice& slice : s.files.map_block(r.piece, r.start, r.length)) {
            if (s.files.pad_file_at(slice.file_index) || slice.size == 0) continue;
            const std::string path = s.files.file_path(slice.file_index, s.save_path);
            if (!disk_tight(s, path)) continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;  // not there: the block went into the part file
            const off_t hole = ::lseek(fd, static_cast<off_t>(slice.offset), SEEK_HOLE);
            const bool cut = hole < 0 ? errno == ENXIO : hole < slice.offset + slice.size;
            ::close(fd);
            if (cut) {
                result.ec =
                    boost::system::errc::make_error_code(boost::system::errc::no_space_on_device);
                result.file(slice.file_index);
                result.operation = lt::operation_t::file_write;
                return result;
            }
        }
        return result;
    }

    void mark_executable(lt::storage_index_t storage, const lt::peer_request& r) {
        auto it = storages_.find(storage);
        if (it == storages_.end()) return;
        Storage& s = it->second;
        for (const lt::file_slice& slice : s.files.map_block(r.piece, r.start, r.length)) {
            const auto i = static_cast<std::size_t>(static_cast<int>(slice.file_index));
            if (!s.to_mark_executable[i]) continue;
            s.to_mark_executable[i] = false;
            --s.unmarked;
            const std::string path = s.files.file_path(slice.file_index, s.save_path);
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0) set_execute_bits(path, st);
        }
    }

    // Files are checked on every add and on a forced re-check. Anything past a file's end in the
    // torrent (an older, longer version of the file) goes, so that every file ends where the
    // torrent says; hashes cover only the torrent's bytes and would not notice the tail. An
    // executable file found at its full size gets its execute bits: it may never be written.
    // `marks`: the files still waiting for their bits; those given them are cleared. `all`:
    // whether any file may be too long; if not, only the files in `marks` are looked at.
    // One stat per file: the engine's truncate_files opens every file, which took 0.4-0.8 s
    // at 50,000 files against 0.1 s for the stats; the torrent waits for them, so a large
    // torrent's files are shared out among a few threads (0.03 s on 4).
    static void after_check(const lt::file_storage& files, const std::string& save_path,
                            std::vector<bool>& marks, bool all) {
        const std::int64_t count = files.num_files();
        const std::int64_t parts =
            std::clamp<std::int64_t>(count / kFilesPerCheckThread, 1, kCheckThreads);
        std::vector<std::vector<std::size_t>> given(static_cast<std::size_t>(parts));
        const auto check = [&](std::int64_t part) {
            for (std::int64_t k = count * part / parts; k < count * (part + 1) / parts; ++k) {
                if (!all && !marks[static_cast<std::size_t>(k)]) continue;
                const lt::file_index_t f(static_cast<int>(k));
                if (check_file(files, f, save_path, marks))
                    given[static_cast<std::size_t>(part)].push_back(static_cast<std::size_t>(k));
            }
        };
        std::vector<std::thread> helpers;
        for (std::int64_t part = 1; part < parts; ++part) {
            try {
                helpers.emplace_back(check, part);
            } catch (const std::system_error&) {
                check(part);  // no thread to be had: done here
            }
        }
        check(0);
        for (std::thread& t : helpers)
            t.join();
        for (const std::vector<std::size_t>& part : given)
            for (const std::size_t i : part)
                marks[i] = false;
    }

    // One file of after_check; true when it got its execute bits. `marks` is only read: other
    // threads read it too.
    static bool check_file(const lt::file_storage& files, lt::file_index_t f,
                           const std::string& save_path, const std::vector<bool>& marks) {
        if (files.pad_file_at(f) || (files.file_flags(f) & lt::file_storage::flag_symlink))
            return false;
        const std::string path = files.file_path(f, save_path);
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (st.st_size > files.file_size(f) && cut_to(path, files.file_size(f)))
            st.st_size = files.file_size(f);
        const auto i = static_cast<std::size_t>(static_cast<int>(f));
        if (!marks[i] || st.st_size != files.file_size(f)) return false;
        set_execute_bits(path, st);
        return true;
    }

    // Cuts the file through the move-aside open: a program that has it mapped (a game running
    // during a check) keeps its old file whole instead of losing the pages past the cut.
    static bool cut_to(const std::string& path, std::int64_t size) {
        std::uint32_t error = 0;
        const int fd =
            os::create_file_moving_aside(path, os::generic_read | os::generic_write,
                                         os::file_share_read, os::open_existing, 0, error);
        if (fd == os::invalid_file) return false;
        const bool cut = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ::close(fd);
        return cut;
    }

    // Execute where the file may be read, as the system would create an executable.
    static void set_execute_bits(const std::string& path, const struct stat& st) {
        const mode_t mode = st.st_mode & 07777;
        ::chmod(path.c_str(), mode | ((mode & 0444) >> 2));
    }

    void prepare_files(lt::storage_index_t storage, Storage& s, const lt::peer_request& r) {
        bool moved = false;
        for (const lt::file_slice& slice : s.files.map_block(r.piece, r.start, r.length)) {
            const auto i = static_cast<std::size_t>(static_cast<int>(slice.file_index));
            if (s.ready[i]) continue;
            s.ready[i] = true;
            --s.unready;
            if (s.files.pad_file_at(slice.file_index)) continue;
            moved |= open_for_writing(s.files.file_path(slice.file_index, s.save_path));
        }
        // The engine may still have the moved file open from its checks; it opens
        // the copy once it lets go. Its release is ordered before this write.
        if (moved) inner_->async_release_files(storage, {});
    }

    // True when the file at `path` was replaced by the move-aside open.
    static bool open_for_writing(const std::string& path) {
        struct stat before {};
        if (::stat(path.c_str(), &before) != 0) return false;  // the engine creates it
        std::uint32_t error = 0;
        const int fd =
            os::create_file_moving_aside(path, os::generic_read | os::generic_write,
                                         os::file_share_read, os::open_existing, 0, error);
        if (fd == os::invalid_file) return false;  // the engine reports its own failure
        struct stat after {};
        const bool replaced = ::fstat(fd, &after) == 0 &&
                              (after.st_ino != before.st_ino || after.st_dev != before.st_dev);
        ::close(fd);
        return replaced;
    }

    lt::io_context& ios_;  // the network thread's
    std::unique_ptr<lt::disk_interface> inner_;
    std::unordered_map<lt::storage_index_t, Storage> storages_;
    boost::asio::thread_pool checks_;
    std::shared_ptr<WriteGate> gate_;  // null: writes are never held
    // Peers told the queue was full; not kept alive for it (the session waits for its peers to
    // go when it ends).
    std::vector<std::weak_ptr<lt::disk_observer>> held_peers_;
    std::vector<std::function<void()>> held_writes_;  // completions the engine has not heard of
};

}  // namespace

void WriteGate::open() {
    if (!closed_.exchange(false)) return;
    std::lock_guard lock(mutex_);
    if (opened_) opened_();
}

void WriteGate::on_open(std::function<void()> opened) {
    std::lock_guard lock(mutex_);
    opened_ = std::move(opened);
}

lt::disk_io_constructor_type move_aside_disk_io_constructor(std::shared_ptr<WriteGate> gate,
                                                            lt::disk_io_constructor_type inner) {
    if (!inner) inner = lt::mmap_disk_io_constructor;
    return [inner = std::move(inner), gate = std::move(gate)](
               lt::io_context& ios, const lt::settings_interface& sett,
               lt::counters& cnt) -> std::unique_ptr<lt::disk_interface> {
        return std::make_unique<MoveAsideDiskIO>(ios, inner(ios, sett, cnt), gate);
    };
}

}  // namespace torrent
