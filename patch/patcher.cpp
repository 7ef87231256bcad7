#include "patch/patcher.h"

#include "patch/zip_patch_file.h"

#include <boost/system/system_error.hpp>

#include <stdexcept>

namespace patch {

class PatcherImpl final : public Patcher {
public:
    int open(const std::wstring& path) override {
        boost::system::error_code ec(0, boost::system::system_category());
        if (const char* key = file_.open(path, ec)) throw boost::system::system_error(ec, key);
        return file_.reader.count();
    }

    void process(int index) override {
        check_index(index);
        boost::system::error_code ec(0, boost::system::system_category());
        if (const char* key = file_.apply_item(index, ec))
            throw boost::system::system_error(ec, key);
    }

    std::wstring name(int index) override {
        check_index(index);
        return file_.reader.entry_name(index);
    }

private:
    void check_index(int index) const {
        if (index < 0 || index >= file_.reader.count()) throw std::range_error("file index");
    }

    PatchFile file_;
};

std::shared_ptr<Patcher> make_patcher() { return std::make_shared<PatcherImpl>(); }

}  // namespace patch
