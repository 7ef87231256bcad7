#include "browser/cef_values.h"

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

CefRefPtr<CefListValue> CefListValue::Copy() const {
    CefRefPtr<CefListValue> copy = Create();
    copy->items_.reserve(items_.size());
    for (const Item& item : items_) {
        if (auto* list = std::get_if<CefRefPtr<CefListValue>>(&item)) {
            copy->items_.emplace_back((*list)->Copy());
        } else {
            copy->items_.push_back(item);
        }
    }
    return copy;
}

bool CefListValue::SetSize(std::size_t size) {
    items_.resize(size);
    return true;
}

bool CefListValue::Clear() {
    items_.clear();
    return true;
}

bool CefListValue::Remove(std::size_t index) {
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

CefValueType CefListValue::GetType(std::size_t index) const {
    if (index >= items_.size()) return VTYPE_INVALID;
    static constexpr CefValueType types[] = {VTYPE_NULL,   VTYPE_BOOL,   VTYPE_INT,
                                             VTYPE_DOUBLE, VTYPE_STRING, VTYPE_LIST};
    return types[items_[index].index()];
}

template <class T>
const T* CefListValue::get(std::size_t index) const {
    return index < items_.size() ? std::get_if<T>(&items_[index]) : nullptr;
}

bool CefListValue::GetBool(std::size_t index) const {
    const bool* v = get<bool>(index);
    return v ? *v : false;
}

int CefListValue::GetInt(std::size_t index) const {
    const int* v = get<int>(index);
    return v ? *v : 0;
}

double CefListValue::GetDouble(std::size_t index) const {
    if (const double* v = get<double>(index)) return *v;
    if (const int* v = get<int>(index)) return *v;
    return 0.0;
}

const CefString& CefListValue::GetString(std::size_t index) const {
    static const CefString empty;
    const CefString* v = get<CefString>(index);
    return v ? *v : empty;
}

CefRefPtr<CefListValue> CefListValue::GetList(std::size_t index) const {
    const CefRefPtr<CefListValue>* v = get<CefRefPtr<CefListValue>>(index);
    return v ? *v : nullptr;
}

bool CefListValue::set(std::size_t index, Item item) {
    if (index >= items_.size()) items_.resize(index + 1);
    items_[index] = std::move(item);
    return true;
}

bool CefListValue::SetNull(std::size_t index) { return set(index, std::monostate{}); }
bool CefListValue::SetBool(std::size_t index, bool value) { return set(index, value); }
bool CefListValue::SetInt(std::size_t index, int value) { return set(index, value); }
bool CefListValue::SetDouble(std::size_t index, double value) { return set(index, value); }
bool CefListValue::SetString(std::size_t index, const CefString& value) {
    return set(index, value);
}
bool CefListValue::SetString(std::size_t index, CefString&& value) {
    return set(index, std::move(value));
}

bool CefListValue::SetList(std::size_t index, CefRefPtr<CefListValue> value) {
    if (!value) return SetNull(index);
    return set(index, value->Copy());
}
