#include "patch/bz2_error.h"

namespace bz2 {

const char* bzip2_error_category::name() const noexcept { return "bz2"; }

std::string bzip2_error_category::message(int ev) const { return std::to_string(ev); }

const boost::system::error_category& bzip2_category() {
    // Leaked on purpose: error codes may outlive static destruction.
    static const bzip2_error_category* instance = new bzip2_error_category;
    return *instance;
}

}  // namespace bz2
