// The engine's disk I/O, with torrent data files opened for writing through
// the move-aside open first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <libtorrent/session_params.hpp>

namespace torrent {

// Wraps `inner`; when empty, the engine's default disk I/O (a pool of disk
// threads, so that creating, writing and hashing thousands of files does not hold
// the network thread). It memory-maps files of mmap_file_size_cutoff blocks and
// more, which leaves every downloaded page of them counted as the launcher's
// resident memory: the session sets the cutoff past any file's size.
// Before the first write into a file of a torrent, the wrapper opens that file
// for writing through os::create_file_moving_aside: a file another program
// holds (a running executable, a read-only file) is moved into "deleteme", a
// copy takes its place, and the engine's own open then finds a file it can write.
//
// While `gate` is closed, every write still goes to disk but tells the engine that the disk
// queue is full: the peer that sent it stops reading from its socket until the gate opens. The
// client closes it while its alerts wait for the page, so that a page that takes them slower
// than the engine raises them holds the download back instead of the alerts piling up.
class WriteGate {
public:
    // Any thread.
    void close() { closed_ = true; }
    void open();
    bool closed() const { return closed_; }
    // The disk I/O's side: `opened` runs on the thread that opens the gate; empty to stop.
    void on_open(std::function<void()> opened);

private:
    std::atomic<bool> closed_{false};
    std::mutex mutex_;  // guards opened_
    std::function<void()> opened_;
};

lt::disk_io_constructor_type move_aside_disk_io_constructor(
    std::shared_ptr<WriteGate> gate = {}, lt::disk_io_constructor_type inner = {});

}  // namespace torrent
