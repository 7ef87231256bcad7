// The engine behind torrent::engine(): the client of torrent/ and the page's texts of its
// values. The launcher reaches it through the module's entry point, the component's unit tests
// through engine_linked.cpp.
#include "torrent/api/engine_impl.h"

#include <cstring>

#include <libtorrent/error_code.hpp>

namespace torrent {

namespace {

class EngineImpl final : public Engine {
public:
    std::shared_ptr<Client> make_client(const std::wstring& data_folder, int flags,
                                        int alert_mask) const override {
        return torrent::make_client(data_folder, flags, alert_mask);
    }

    std::function<PageAlert(AlertView&&)> alert_writer() const override {
        // std::function wants a copyable target; the writer's stream is not.
        return [writer = std::make_shared<PageAlertWriter>()](AlertView&& alert) {
            return (*writer)(std::move(alert));
        };
    }

    std::string status_text(const std::optional<Status>& status) const override {
        return torrent::status_text(status);
    }

    const boost::system::error_category& http_category() const override {
        return lt::http_category();
    }

    boost::system::error_code unsupported_url_protocol() const override {
        return lt::errors::unsupported_url_protocol;
    }
};

}  // namespace

const Engine& linked_engine() {
    static const EngineImpl engine;
    return engine;
}

}  // namespace torrent

extern "C" __attribute__((visibility("default"))) const torrent::Engine* kelvor_torrent_engine(
    const char* release, int interface) {
    if (!release || std::strcmp(release, KELVOR_VERSION) != 0 ||
        interface != torrent::kEngineInterface)
        return nullptr;
    return &torrent::linked_engine();
}
