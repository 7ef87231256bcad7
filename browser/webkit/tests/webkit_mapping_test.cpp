// Tables of the WebKitGTK backend's translations that need no display.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "browser/webkit/context_menu.h"
#include "browser/webkit/message_codec.h"
#include "browser/webkit/webkit_browser.h"

namespace {

// Each case builds a GError of the given domain and code and compares the number map_load_error
// gives; on failure, the domain's name and the code identify the case. Cancellations and policy
// interruptions give ERR_ABORTED, WebKit's and GIO's not-found both give ERR_FILE_NOT_FOUND, and
// resolver failures, even temporary ones, give ERR_NAME_NOT_RESOLVED. The last three cases expect
// the general ERR_FAILED.
TEST(LoadErrorNumbers, EngineErrorsMapToTheFrameworksNumbers) {
    struct Case {
        GQuark domain;
        int code;
        cef_errorcode_t expected;
    };
    const Case cases[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, ERR_ABORTED},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, ERR_ABORTED},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
         ERR_ABORTED},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, ERR_FILE_NOT_FOUND},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, ERR_FILE_NOT_FOUND},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, ERR_CONNECTION_REFUSED},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, ERR_NAME_NOT_RESOLVED},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, ERR_NAME_NOT_RESOLVED},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, ERR_NAME_NOT_RESOLVED},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, ERR_CONNECTION_TIMED_OUT},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, ERR_FAILED},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, ERR_FAILED},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, ERR_FAILED},
    };
    for (const Case& c : cases) {
        // The message text plays no part in the mapping; only the domain and the code vary.
        GError* error = g_error_new_literal(c.domain, c.code, "x");
        EXPECT_EQ(webkit_backend::map_load_error(error), c.expected)
            << g_quark_to_string(c.domain) << " " << c.code;
        g_error_free(error);
    }
}

TEST(EngineMenu, DownloadItemsAreRemoved) {
    // Four download actions, for a link, an image, a video and audio, are mixed with actions that
    // must survive.
    const WebKitContextMenuAction built[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    };
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (WebKitContextMenuAction action : built) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    // The expected result keeps the survivors in their original order, so removal must not reorder
    // the menu.
    webkit_backend::remove_download_items(menu);
    std::vector<WebKitContextMenuAction> left;
    // The list belongs to the menu; it is only walked, not freed.
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        left.push_back(
            webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
    }
    EXPECT_EQ(left, (std::vector<WebKitContextMenuAction>{
                        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                        WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
    g_object_unref(menu);
}

// "&x" becomes GTK's "_x" and "&&" a literal "&". An existing "_" is doubled so that GTK shows it
// rather than taking it as a mnemonic, and a trailing lone "&" still becomes "_".
TEST(MenuLabels, AccessKeysBecomeMnemonics) {
    EXPECT_EQ(webkit_backend::mnemonic_label("&Show DevTools"), "_Show DevTools");
    EXPECT_EQ(webkit_backend::mnemonic_label("Test &patching"), "Test _patching");
    EXPECT_EQ(webkit_backend::mnemonic_label("Fish && Chips"), "Fish & Chips");
    EXPECT_EQ(webkit_backend::mnemonic_label("snake_case"), "snake__case");
    EXPECT_EQ(webkit_backend::mnemonic_label("end&"), "end_");
}

// Script strings reach the launcher as the engine's JSON form: every code unit survives.
TEST(ScriptStrings, JsonFormGivesEveryCodeUnit) {
    struct Case {
        const char* json;
        std::u16string units;
    };
    const Case cases[] = {
        {R"("")", u""},
        {R"("x\udc00y")", std::u16string(u"x") + char16_t(0xDC00) + u"y"},
        {R"("keep\ud800/other.txt")", std::u16string(u"keep") + char16_t(0xD800) + u"/other.txt"},
        {R"("a\u0000b")", std::u16string(u"a\0b", 3)},
        {R"("\u0000")", std::u16string(1, u'\0')},
        {"\"\xF0\x9F\x98\x80\xC3\xA9\"", u"\U0001F600\u00E9"},
        {R"("\"\\\/\b\f\n\r\t\u001F\uABcd")", u"\"\\/\b\f\n\r\t\u001F\uABCD"},
    };
    for (const Case& c : cases) {
        CefString text;
        ASSERT_TRUE(json_string_to_cef(c.json, text)) << c.json;
        EXPECT_EQ(text.ToString16(), c.units) << c.json;
    }
    for (const char* bad : {"", "\"", "abc", R"("\")", R"("\u12")", R"("\u12G4")", R"("\x41")"}) {
        CefString text;
        EXPECT_FALSE(json_string_to_cef(bad, text)) << bad;
    }
}

TEST(ScriptStrings, MessagesCarryTheirDocumentAndEveryUnit) {
    // A lone high surrogate and an embedded NUL together check that neither the message form nor
    // the decoder goes through a conversion that drops units.
    const std::u16string lone = std::u16string(u"keep") + char16_t(0xD800) + u"/x\0y";
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetString(0, CefString(u"file.remove"));
    list->SetInt(1, 7);
    list->SetString(2, CefString(lone));
    // ref_sink takes ownership of the floating value, so it can be unreffed at the end. The full
    // 64-bit document number must come back unchanged.
    GVariant* wire = g_variant_ref_sink(encode_message(0xFEDCBA9876543210u, *list));
    guint64 document = 0;
    CefRefPtr<CefListValue> back = CefListValue::Create();
    ASSERT_TRUE(decode_message(wire, document, *back));
    EXPECT_EQ(document, 0xFEDCBA9876543210u);
    EXPECT_EQ(back->GetInt(1), 7);
    EXPECT_EQ(back->GetString(2).ToString16(), lone);
    // The byte array alone, without the document number, is not a message and is refused.
    GVariant* bare_list = g_variant_get_child_value(wire, 1);
    EXPECT_FALSE(decode_message(bare_list, document, *back));
    g_variant_unref(bare_list);
    g_variant_unref(wire);

    // Answers: the document's number and the script's bytes, NULs included.
    const std::string script("f(\"\0\xE2\x80\xA8\")", 9);
    GVariant* answers = g_variant_ref_sink(encode_answers(42, script));
    // An answer is a tuple of a 64-bit number and a byte array. The bytes are read back as a fixed
    // array of 1-byte elements and must equal the script exactly.
    ASSERT_TRUE(g_variant_is_of_type(answers, G_VARIANT_TYPE("(tay)")));
    guint64 number = 0;
    g_variant_get_child(answers, 0, "t", &number);
    EXPECT_EQ(number, 42u);
    GVariant* bytes = g_variant_get_child_value(answers, 1);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    EXPECT_EQ(std::string(data, size), script);
    g_variant_unref(bytes);
    g_variant_unref(answers);
}

TEST(ScriptStrings, ScriptTextEscapesOnlyUnpairedSurrogates) {
    struct Case {
        std::u16string code;
        std::string utf8;
    };
    const Case cases[] = {
        {u"f(\"\u00E9\U0001F600\")", "f(\"\xC3\xA9\xF0\x9F\x98\x80\")"},
        {std::u16string(u"f(\"x") + char16_t(0xDC00) + u"y\")", "f(\"x\\uDC00y\")"},
        {std::u16string(1, char16_t(0xD800)), "\\uD800"},
        {std::u16string(u"a") + char16_t(0xD800) + char16_t(0xD800) + char16_t(0xDC00),
         "a\\uD800\xF0\x90\x80\x80"},
        {std::u16string(u"a\0", 2) + char16_t(0xDFFF), std::string("a\0\\uDFFF", 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script_to_utf8(CefString(c.code)), c.utf8);
}

}  // namespace

namespace {

// A message of `bytes` as another process might send it.
GVariant* message_of(const std::string& bytes) {
    // Builds the (t, ay) tuple with document 1 around arbitrary bytes, bypassing encode_message,
    // so tests can hand the decoder cut or forged input; the caller owns the returned reference.
    GVariant* children[] = {
        g_variant_new_uint64(1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1)};
    return g_variant_ref_sink(g_variant_new_tuple(children, 2));
}

// Copies the byte-array child out, so the bytes stay usable after the message is unreffed.
std::string message_bytes(GVariant* message) {
    GVariant* bytes = g_variant_get_child_value(message, 1);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
    std::string copy(data, size);
    g_variant_unref(bytes);
    return copy;
}

// The 4 bytes of `value` in the host's byte order, for hand-writing the counts of forged messages.
std::string u32(std::uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

// One message carries three lists: strings, including an empty one, one with an embedded NUL, a
// non-ASCII unit and a lone low surrogate; one value of each other type; and an empty list.
TEST(ScriptStrings, ListsOfStringsAndMixedListsRoundTrip) {
    CefRefPtr<CefListValue> strings = CefListValue::Create();
    const std::u16string units[] = {u"", std::u16string(u"a\0b", 3), u"\u00E9",
                                    std::u16string(1, char16_t(0xDC00))};
    for (std::size_t i = 0; i < std::size(units); ++i)
        strings->SetString(i, CefString(units[i]));
    CefRefPtr<CefListValue> mixed = CefListValue::Create();
    mixed->SetString(0, CefString("x"));
    mixed->SetInt(1, -3);
    mixed->SetBool(2, true);
    mixed->SetDouble(3, 0.25);
    mixed->SetNull(4);
    CefRefPtr<CefListValue> list = CefListValue::Create();
    list->SetList(0, strings);
    list->SetList(1, mixed);
    list->SetList(2, CefListValue::Create());
    GVariant* wire = g_variant_ref_sink(encode_message(5, *list));
    CefRefPtr<CefListValue> back = CefListValue::Create();
    guint64 document = 0;
    ASSERT_TRUE(decode_message(wire, document, *back));
    // Kept before the message is released, for building the cut and lengthened copies below.
    const std::string bytes = message_bytes(wire);
    g_variant_unref(wire);
    ASSERT_EQ(back->GetSize(), 3u);
    CefRefPtr<CefListValue> got = back->GetList(0);
    ASSERT_EQ(got->GetSize(), std::size(units));
    for (std::size_t i = 0; i < std::size(units); ++i)
        EXPECT_EQ(got->GetString(i).ToString16(), units[i]) << i;
    CefRefPtr<CefListValue> other = back->GetList(1);
    EXPECT_EQ(other->GetString(0).ToString(), "x");
    EXPECT_EQ(other->GetInt(1), -3);
    EXPECT_TRUE(other->GetBool(2));
    EXPECT_EQ(other->GetDouble(3), 0.25);
    EXPECT_EQ(other->GetType(4), VTYPE_NULL);
    EXPECT_EQ(back->GetType(2), VTYPE_LIST);
    EXPECT_EQ(back->GetList(2)->GetSize(), 0u);

    // A message cut anywhere, or with bytes after its list, is refused whole.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        GVariant* cut_message = message_of(bytes.substr(0, cut));
        EXPECT_FALSE(decode_message(cut_message, document, *back)) << cut;
        // back held three entries from the successful decode. After each refusal it is empty, so a
        // refused message leaves no partial list behind.
        EXPECT_EQ(back->GetSize(), 0u);
        g_variant_unref(cut_message);
    }
    // One byte beyond the encoded list is enough to have the message refused.
    GVariant* longer = message_of(bytes + 'N');
    EXPECT_FALSE(decode_message(longer, document, *back));
    g_variant_unref(longer);
}

// Decodes a message of several calls; the lists in order, or nothing when it is refused.
std::vector<CefRefPtr<CefListValue>> calls_of(GVariant* message, guint64& document) {
    std::vector<CefRefPtr<CefListValue>> lists;
    // decode_calls asks the callback for a fresh list for each call it reads. If it then refuses
    // the message, the lists already filled are dropped, so callers see all calls or none.
    if (!decode_calls(message, document, [&]() -> CefListValue& {
            lists.push_back(CefListValue::Create());
            return *lists.back();
        })) {
        lists.clear();
    }
    return lists;
}

TEST(ScriptStrings, CallsOfOneMessageKeepTheirOrderAndAreRefusedWhole) {
    CefRefPtr<CefListValue> first = CefListValue::Create();
    first->SetString(0, CefString("patch.process"));
    first->SetInt(1, 7);
    first->SetInt(2, 41);
    CefRefPtr<CefListValue> second = CefListValue::Create();
    // Six units: the four letters, a NUL and a lone high surrogate.
    second->SetString(0, CefString(std::u16string(u"echo\0\xD800", 6)));
    second->SetInt(1, 8);
    CefRefPtr<CefListValue> strings = CefListValue::Create();
    strings->SetString(0, CefString("a"));
    second->SetList(2, strings);
    std::string lists;
    append_list(lists, *first);
    // The byte length of the first call alone, the only cut point that is still a complete
    // message.
    const std::size_t boundary = lists.size();
    append_list(lists, *second);
    GVariant* wire = g_variant_ref_sink(encode_calls(0xABCDEF0123456789u, lists));

    guint64 document = 0;
    const auto back = calls_of(wire, document);
    g_variant_unref(wire);
    EXPECT_EQ(document, 0xABCDEF0123456789u);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->GetString(0).ToString(), "patch.process");
    EXPECT_EQ(back[0]->GetInt(1), 7);
    EXPECT_EQ(back[0]->GetInt(2), 41);
    EXPECT_EQ(back[1]->GetString(0).ToString16(), std::u16string(u"echo\0\xD800", 6));
    EXPECT_EQ(back[1]->GetInt(1), 8);
    ASSERT_EQ(back[1]->GetType(2), VTYPE_LIST);
    EXPECT_EQ(back[1]->GetList(2)->GetString(0).ToString(), "a");

    // A one-call message is one of them; cut anywhere else, or with a byte after the last
    // list, the message gives no call at all.
    for (std::size_t cut = 0; cut < lists.size(); ++cut) {
        GVariant* cut_message = message_of(lists.substr(0, cut));
        // Only a cut at boundary yields exactly the first call; cut 0, an empty message, gives
        // none.
        EXPECT_EQ(calls_of(cut_message, document).size(), cut == boundary ? 1u : 0u) << cut;
        g_variant_unref(cut_message);
    }
    GVariant* longer = message_of(lists + 'N');
    EXPECT_TRUE(calls_of(longer, document).empty());
    g_variant_unref(longer);
}

TEST(ScriptStrings, ForgedMessagesAreRefused) {
    // Counts larger than the bytes that follow (which a reader must not trust), an unknown
    // type, and lists nested too deep.
    std::string nested_33;
    std::string nested_32;
    // Each level is a count of 1 followed by an 'L' tag, and the 33 levels end in an empty list's
    // count of 0. substr(5) drops one level's 4-byte count and tag, leaving 32 levels.
    for (int depth = 0; depth < 33; ++depth)
        nested_33 += u32(1) + 'L';
    nested_33 += u32(0);
    nested_32 = nested_33.substr(5);
    // In order: a count of 0xFFFFFFFF with one item after it, a string claiming 0x80000000 bytes
    // with two present, a 2-byte string followed by one stray byte, a list of 2 holding one item,
    // an unknown tag 'X', and 33 levels of nesting.
    const std::string forged[] = {
        u32(0xFFFFFFFFu) + "N",
        u32(1) + 'S' + u32(0x80000000u) + "ab",
        u32(1) + 'S' + u32(2) + "abc",
        u32(1) + 'L' + u32(2) + "N",
        u32(1) + "X",
        nested_33,
    };
    for (const std::string& bytes : forged) {
        GVariant* message = message_of(bytes);
        guint64 document = 0;
        CefRefPtr<CefListValue> list = CefListValue::Create();
        EXPECT_FALSE(decode_message(message, document, *list)) << bytes.size();
        g_variant_unref(message);
    }
    GVariant* deep = message_of(nested_32);
    guint64 document = 0;
    CefRefPtr<CefListValue> list = CefListValue::Create();
    // 32 levels are accepted, so among the forged inputs it is only the 33rd level that is
    // refused.
    EXPECT_TRUE(decode_message(deep, document, *list));
    g_variant_unref(deep);
}

TEST(ScriptStrings, LauncherLiteralsReadAsJson) {
    struct Case {
        std::string literal;
        const char* json;  // null: not data
    };
    const Case cases[] = {
        {"\"a\\\"b\\'c\\\\\\u000A\"", "\"a\\\"b'c\\\\\\u000A\""},
        {"'key:system:5'", "\"key:system:5\""},
        {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {std::string("\"tab\there\x01\"", 11), "\"tab\\u0009here\\u0001\""},
        {"\"\\uD800\xE2\x80\xA8\"", "\"\\uD800\xE2\x80\xA8\""},
        {"-12.5e+3", "-12.5e+3"},
        // Trailing commas go; plain keys get quotes.
        {"{'state':'seeding','rate':1.5,'list':[1,2,],'ok':true,}",
         "{\"state\":\"seeding\",\"rate\":1.5,\"list\":[1,2],\"ok\":true}"},
        {"{ state : 'x', \"n\" : null }", "{\"state\":\"x\",\"n\":null}"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"undefined", nullptr},
        {"{'a':undefined,}", nullptr},
        {"{'__proto__':1,}", nullptr},
        {"{__proto__:1}", nullptr},
        {"nan", nullptr},
        {"01", nullptr},
        {"1.", nullptr},
        {"'unterminated", nullptr},
        {"'line\nbreak'", nullptr},
        {"'\\x41'", nullptr},
        {"[1]x", nullptr},
        {std::string(100, '[') + std::string(100, ']'), nullptr},
    };
    for (const Case& c : cases) {
        std::string json = "keep";
        const bool read = js_literal_to_json(c.literal, json);
        if (!c.json) {
            EXPECT_FALSE(read) << c.literal;
            EXPECT_EQ(json, "keep") << c.literal;
            continue;
        }
        EXPECT_TRUE(read) << c.literal;
        EXPECT_EQ(json, "keep" + std::string(c.json)) << c.literal;
    }
}

// A long string whose literal takes more than two bytes a unit settles as its units: exact for
// every escape the literal writers use. A long plain one still goes as data, and a literal that
// is not one plain string as data or script text, as before.
TEST(ScriptStrings, LongEscapedStringSettlementsGoAsUnits) {
    std::string escaped;
    std::u16string expected;
    while (escaped.size() < kLongAnswer) {
        escaped += "\\u0001\\\"";
        expected += u"\x01\"";
    }
    // The tail adds one of each other escape plus raw UTF-8 characters of 2, 3 and 4 bytes; the
    // last becomes a surrogate pair in expected.
    escaped += "\\'\\\\\\u0000\\uD800\\uDFFF\\n\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
    expected += {u'\'', u'\\',   u'\0',     char16_t(0xD800), char16_t(0xDFFF),
                 u'\n', u'\xE9', u'\x2028', char16_t(0xD83D), char16_t(0xDE00)};
    // kLongAnswer bytes at one byte a unit stays under the mark, so this string goes as data
    // despite its length.
    const std::string plain(kLongAnswer, 'x');
    AnswerBatch batch;
    batch.add("launcher._end_call(7,\"" + escaped + "\",undefined)");
    batch.add("launcher._end_call(8,undefined,\"" + escaped + "\")");
    batch.add("launcher._end_call(9,\"" + plain + "\",undefined)");
    // The last two are not a single plain string literal: one is a concatenation and the other has
    // a raw line break inside the quotes. Both go as script.
    batch.add("launcher._end_call(10,\"" + escaped + "\" + \"x\",undefined)");  // two strings
    batch.add("launcher._end_call(11,\"" + escaped + "\nx\",undefined)");       // a raw line break
    const std::string bytes = batch.finish();
    std::vector<std::pair<char, std::string>> segments;
    ASSERT_TRUE(for_each_answer_segment(bytes.data(), bytes.size(),
                                        [&](char kind, const char* text, std::size_t size) {
                                            segments.emplace_back(kind, std::string(text, size));
                                        }));
    std::string kinds;
    for (const auto& segment : segments)
        kinds += segment.first;
    ASSERT_EQ(kinds,
              std::string({kAnswerUnits, kAnswerUnits, kAnswerData, kAnswerScript, kAnswerScript}));
    // A units segment carries the call number, then 1 when the string is the second argument of
    // _end_call or 2 when it is the third, then the raw UTF-16 units in host byte order.
    const std::string units(reinterpret_cast<const char*>(expected.data()), expected.size() * 2);
    EXPECT_EQ(segments[0].second, "7,1," + units);
    EXPECT_EQ(segments[1].second, "8,2," + units);
    EXPECT_EQ(segments[2].second, "[9,1,\"" + plain + "\"]");
    EXPECT_NE(segments[3].second.find("launcher._end_call(10,"), std::string::npos);
    EXPECT_NE(segments[4].second.find("launcher._end_call(11,"), std::string::npos);
}

// Consecutive settlements with data arguments share one data segment, written as triples: call
// number, which argument holds a value (1 the second, 2 the third, 0 neither), and the value. E.g.
// call 1 gives 1,2,"k:system:2" with its quotes made double, and call 2 gives 2,0,0.
TEST(ScriptStrings, AnswerBatchesKeepOrderAndSendSettlementsAsData) {
    AnswerBatch batch;
    batch.add("launcher._end_call(0,\"a\",undefined)");
    batch.add("launcher._end_call(1,undefined,'k:system:2')");
    batch.add("launcher._end_call(2,undefined,undefined)");
    batch.add("launcher._end_call(3,{'x':f(),},undefined)");  // not data
    batch.add("launcher.on_alert(1)");
    batch.add("launcher._end_call(4,{'y':g(),},undefined)");  // not data either
    batch.add("launcher._end_call(-1,7,undefined)");
    // finish also empties the batch.
    const std::string bytes = batch.finish();
    EXPECT_TRUE(batch.empty());
    std::vector<std::pair<char, std::string>> segments;
    ASSERT_TRUE(for_each_answer_segment(bytes.data(), bytes.size(),
                                        [&](char kind, const char* text, std::size_t size) {
                                            segments.emplace_back(kind, std::string(text, size));
                                        }));
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].first, kAnswerData);
    EXPECT_EQ(segments[0].second, "[0,1,\"a\",1,2,\"k:system:2\",2,0,0]");
    // Lines that are not data become script, each wrapped in try/catch with reportError. Call 3
    // and on_alert share one script segment, while call 4 gets its own.
    EXPECT_EQ(segments[1].first, kAnswerScript);
    EXPECT_EQ(segments[1].second,
              "try{launcher._end_call(3,{'x':f(),},undefined)\n}catch(e){reportError(e)}\n"
              "try{launcher.on_alert(1)\n}catch(e){reportError(e)}\n");
    EXPECT_EQ(segments[2].first, kAnswerScript);
    EXPECT_EQ(segments[2].second,
              "try{launcher._end_call(4,{'y':g(),},undefined)\n}catch(e){reportError(e)}\n");
    EXPECT_EQ(segments[3].first, kAnswerData);
    EXPECT_EQ(segments[3].second, "[-1,1,7]");

    // A batch cut short or with a length past its end gives the segments before the fault only.
    int seen = 0;
    // One byte short, the fourth segment is incomplete: the three before it are delivered and the
    // function answers false.
    EXPECT_FALSE(for_each_answer_segment(bytes.data(), bytes.size() - 1,
                                         [&](char, const char*, std::size_t) { ++seen; }));
    EXPECT_EQ(seen, 3);
    // With bytes 1 and 4 overwritten, the first segment's length runs past the end, so nothing is
    // delivered.
    std::string bad = bytes;
    bad[1] = '\x7F';
    bad[4] = '\x7F';
    seen = 0;
    EXPECT_FALSE(for_each_answer_segment(bad.data(), bad.size(),
                                         [&](char, const char*, std::size_t) { ++seen; }));
    EXPECT_EQ(seen, 0);
}

// Evaluates `code` in `context` and returns the result as text.
static std::string evaluate(JSCContext* context, const std::string& code) {
    // The explicit length passes the whole code, even if it holds NULs.
    JSCValue* value = jsc_context_evaluate(context, code.data(), static_cast<gssize>(code.size()));
    // A thrown exception becomes a test failure naming the code, and is cleared so that the next
    // evaluation in the same context starts clean.
    if (JSCException* exception = jsc_context_get_exception(context)) {
        ADD_FAILURE() << jsc_exception_get_message(exception) << " in " << code;
        jsc_context_clear_exception(context);
    }
    // A null conversion gives "" instead of being handed to the string constructor.
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_clear_object(&value);
    return out;
}

// Calls sent as data reach the page function with the same arguments, `this` and order as the
// script naming them would give, in a JavaScript engine of their own.
TEST(ScriptStrings, CallsAsDataReachThePageFunctionAsTheirScriptWould) {
    const std::string function = "launcher.torrent.on_alert";
    // Read four at a time as category, type, message and data, making five calls. The third call
    // throws and the fifth comes after that throw. The fourth's data, {'x':.5}, is not JSON, so
    // that call must go as script.
    const std::vector<std::string> arguments = {
        // category, type, message, data: as the torrent component writes them
        "1",
        "\"torrent_added_alert\"",
        "\"pay'lo\\\"ad\\\\ \\u000A\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\"",
        "{'index':7,'name':'a\\'b\\\"c\\\\d\\t','req':[1,-2,3],'f':0.25,'e':1e-07,}",
        "-2147483648",
        "\"b\"",
        "\"\"",
        "{}",
        "2",
        "\"throws\"",
        "\"m\"",
        "{'deep':{'x':[{},[]],},}",
        "3",
        "\"c\"",
        "\"after a throw\"",
        "{'x':.5}",  // not JSON: goes as script
        "4",
        "\"d\"",
        "\"\\u2028\\u0000\"",
        "{'n':null,'t':true,'f':false,}",
    };
    // The page function records whether `this` is launcher.torrent, the type of the data argument
    // and all four arguments, and throws for type 'throws'; reportError collects the thrown
    // errors.
    constexpr char kPage[] =
        "var seen=[],reported=[];function reportError(e){reported.push(String(e))}"
        "var launcher={torrent:{on_alert:function(c,t,m,d){"
        "seen.push([this===launcher.torrent,typeof d,c,t,m,d]);"
        "if(t==='throws')throw new Error('x');}}};";
    constexpr char kSeen[] = "JSON.stringify([seen,reported])";

    // Each call as a script of its own.
    JSCContext* scripts = jsc_context_new();
    // The reference run: each call is its own try/catch script in one context, and the JSON of
    // seen and reported is the expected text.
    evaluate(scripts, kPage);
    for (std::size_t at = 0; at < arguments.size(); at += 4) {
        std::string call = function + "(" + arguments[at];
        for (std::size_t i = 1; i < 4; ++i)
            call += "," + arguments[at + i];
        evaluate(scripts, "try{" + call + ")}catch(e){reportError(e)}");
    }
    const std::string expected = evaluate(scripts, kSeen);
    g_object_unref(scripts);

    AnswerBatch batch;
    // The same calls go through the batch into a second context. The expected segment kinds show
    // the first three calls as data, the fourth as script and the fifth as data again.
    batch.add_calls(function, 4, arguments);
    const std::string bytes = batch.finish();
    std::string kinds;
    JSCContext* data = jsc_context_new();
    evaluate(data, kPage);
    // kCallEachSource evaluates to a function that takes one decoded data list and makes its calls
    // on the page.
    JSCValue* call_each = jsc_context_evaluate(data, kCallEachSource, -1);
    ASSERT_TRUE(for_each_answer_segment(
        bytes.data(), bytes.size(), [&](char kind, const char* text, std::size_t size) {
            kinds += kind;
            // Script segments are evaluated as they are.
            if (kind == kAnswerScript) {
                evaluate(data, std::string(text, size));
                return;
            }
            JSCValue* list = jsc_value_new_from_json(data, text);
            ASSERT_TRUE(list) << text;
            JSCValue* result =
                jsc_value_function_call(call_each, JSC_TYPE_VALUE, list, G_TYPE_NONE);
            g_clear_object(&result);
            g_object_unref(list);
        }));
    EXPECT_EQ(kinds, std::string({kAnswerCalls, kAnswerScript, kAnswerCalls}));
    EXPECT_EQ(evaluate(data, kSeen), expected);
    // The fifth call, after both the throwing call and the script segment, still ran with `this`
    // bound and an object as data. "Error: x" shows the throw was reported rather than ending the
    // batch.
    EXPECT_NE(expected.find("[true,\"object\",4,"), std::string::npos) << expected;
    EXPECT_NE(expected.find("Error: x"), std::string::npos) << expected;
    g_object_unref(call_each);
    g_object_unref(data);
}
