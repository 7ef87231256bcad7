#include "browser/webkit/message_codec.h"

#include <string>

#include "os/text.h"

namespace {

GVariant* encode_string(const CefString& text) {
    const std::u16string& units = text.ToString16();
    return g_variant_new_fixed_array(G_VARIANT_TYPE_UINT16, units.data(), units.size(),
                                     sizeof(char16_t));
}

CefString decode_string(GVariant* variant) {
    gsize count = 0;
    auto* units = static_cast<const char16_t*>(
        g_variant_get_fixed_array(variant, &count, sizeof(char16_t)));
    return CefString(std::u16string(units, count));
}

GVariant* encode_element(const CefListValue& list, std::size_t index) {
    switch (list.GetType(index)) {
    case VTYPE_BOOL:
        return g_variant_new_boolean(list.GetBool(index));
    case VTYPE_INT:
        return g_variant_new_int32(list.GetInt(index));
    case VTYPE_DOUBLE:
        return g_variant_new_double(list.GetDouble(index));
    case VTYPE_STRING:
        return encode_string(list.GetString(index));
    case VTYPE_LIST:
        return encode_list(*list.GetList(index));
    default:
        return g_variant_new_tuple(nullptr, 0);
    }
}

void decode_element(GVariant* value, CefListValue& list, std::size_t index) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        list.SetBool(index, g_variant_get_boolean(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        list.SetInt(index, g_variant_get_int32(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
        list.SetDouble(index, g_variant_get_double(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("aq"))) {
        list.SetString(index, decode_string(value));
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("av"))) {
        CefRefPtr<CefListValue> nested = CefListValue::Create();
        decode_list(value, *nested);
        list.SetList(index, nested);
    } else {
        list.SetNull(index);
    }
}

}  // namespace

GVariant* encode_list(const CefListValue& list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    for (std::size_t i = 0; i < list.GetSize(); ++i) {
        g_variant_builder_add(&builder, "v", encode_element(list, i));
    }
    return g_variant_builder_end(&builder);
}

bool decode_list(GVariant* variant, CefListValue& list) {
    list.Clear();
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) return false;
    gsize count = g_variant_n_children(variant);
    list.SetSize(count);
    for (gsize i = 0; i < count; ++i) {
        GVariant* boxed = g_variant_get_child_value(variant, i);
        GVariant* value = g_variant_get_variant(boxed);
        decode_element(value, list, i);
        g_variant_unref(value);
        g_variant_unref(boxed);
    }
    return true;
}

CefString utf8_to_cef_exact(std::string_view utf8) {
    // The shared conversion drops one trailing NUL; a sentinel keeps the input's last character.
    std::string guarded(utf8);
    guarded.push_back('.');
    std::wstring wide = utf8_to_utf16(guarded);
    wide.pop_back();
    return CefString(wide);
}
