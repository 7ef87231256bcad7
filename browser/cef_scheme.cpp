#include "browser/cef_scheme.h"

#include <algorithm>
#include <cstring>

namespace {

class DataStreamReader : public CefStreamReader {
public:
    DataStreamReader(const void* data, std::size_t size)
        : bytes_(static_cast<const char*>(data), static_cast<const char*>(data) + size) {}

    std::size_t Read(void* ptr, std::size_t size, std::size_t n) override {
        if (size == 0) return 0;
        std::size_t items = std::min(n, (bytes_.size() - offset_) / size);
        if (items == 0) return 0;
        std::memcpy(ptr, bytes_.data() + offset_, items * size);
        offset_ += items * size;
        return items;
    }
    bool Eof() override { return offset_ >= bytes_.size(); }

private:
    std::vector<char> bytes_;
    std::size_t offset_ = 0;
    IMPLEMENT_REFCOUNTING(DataStreamReader);
};

}  // namespace

CefRefPtr<CefRequest> CefRequest::Create() { return new CefRequest(); }

CefRefPtr<CefResponse> CefResponse::Create() { return new CefResponse(); }

CefRefPtr<CefStreamReader> CefStreamReader::CreateForData(const void* data, std::size_t size) {
    return new DataStreamReader(data, size);
}

CefStreamResourceHandler::CefStreamResourceHandler(const CefString& mime_type,
                                                   CefRefPtr<CefStreamReader> stream)
    : CefStreamResourceHandler(200, "OK", mime_type, {}, std::move(stream)) {}

CefStreamResourceHandler::CefStreamResourceHandler(int status_code, const CefString& status_text,
                                                   const CefString& mime_type,
                                                   CefResponse::HeaderMap header_map,
                                                   CefRefPtr<CefStreamReader> stream)
    : status_code_(status_code),
      status_text_(status_text),
      mime_type_(mime_type),
      header_map_(std::move(header_map)),
      stream_(std::move(stream)) {}

bool CefStreamResourceHandler::ProcessRequest(CefRefPtr<CefRequest>) { return true; }

void CefStreamResourceHandler::GetResponseHeaders(CefRefPtr<CefResponse> response,
                                                  int64_t& response_length, CefString&) {
    response->SetStatus(status_code_);
    response->SetStatusText(status_text_);
    response->SetMimeType(mime_type_);
    response->SetHeaderMap(header_map_);
    response_length = -1;
}

bool CefStreamResourceHandler::ReadResponse(void* data_out, int bytes_to_read, int& bytes_read) {
    bytes_read = 0;
    if (!stream_ || bytes_to_read <= 0) return false;
    bytes_read =
        static_cast<int>(stream_->Read(data_out, 1, static_cast<std::size_t>(bytes_to_read)));
    return bytes_read > 0;
}
