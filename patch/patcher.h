// The patch applier: one opened patch archive whose items are applied to the
// game folder (the current directory) one index at a time.
//
// Only these operations throw: a failed open or item as
// boost::system::system_error(code, key), an index outside 0 .. count - 1 as
// std::range_error("file index"). A failed item leaves the patcher usable.
// Not thread-safe: every call comes from the background thread.
#pragma once

#include <memory>
#include <string>

namespace patch {

class Patcher {
public:
    // Opens the archive; returns its item count. Called once.
    virtual int open(const std::wstring& path) = 0;
    // Applies item `index`.
    virtual void process(int index) = 0;
    // Item `index`'s name as stored in the archive (forward slashes kept).
    virtual std::wstring name(int index) = 0;

protected:
    // Owners hold the shared pointer of make_patcher(), which destroys the
    // implementation; nothing deletes through this interface.
    ~Patcher() = default;
};

std::shared_ptr<Patcher> make_patcher();

}  // namespace patch
