#include "pageapi/net_category.h"

#include <string>

namespace {

class NetErrorCategory : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "net"; }
    std::string message(int value) const override { return std::to_string(value); }
};

}  // namespace

const boost::system::error_category& net_category() {
    static const NetErrorCategory category;
    return category;
}
