// Error category "bz2": libbz2 result codes (BZ_OK 0, BZ_STREAM_END 4,
// negative errors such as BZ_DATA_ERROR -4). The message is the code in
// decimal.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace bz2 {

class bzip2_error_category : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int ev) const override;
};

// The one instance, made on first use and never destroyed.
const boost::system::error_category& bzip2_category();

inline boost::system::error_code make_error_code(int bz_result) {
    return {bz_result, bzip2_category()};
}

}  // namespace bz2
