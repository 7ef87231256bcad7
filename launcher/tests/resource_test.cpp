#include <gtest/gtest.h>

#include "launcher/resource.h"
#include "resources/resources.h"

namespace {

TEST(ResourceName, RemovesTheSchemeAnywhereAndSpellsSlashesAsTwoUnderscores) {
    struct Case {
        const wchar_t* url;
        const wchar_t* name;
    };
    const Case cases[] = {
        {L"launcher://launcher_page/js/launcher.js", L"launcher_page__js__launcher.js"},
        {L"error.html", L"error.html"},
        {L"launcher://a/launcher://b", L"a__b"},
        // A removal does not make a new occurrence out of the text around it.
        {L"launlauncher://cher://x", L"launcher:____x"},
        {L"launcher://a//b/", L"a____b__"},
        // Nothing is decoded or cut off.
        {L"launcher://test.html?x=1#y", L"test.html?x=1#y"},
        {L"launcher://my%20page.html", L"my%20page.html"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resource_name(c.url), c.name) << c.url;
}

TEST(LoadResource, LooksNamesUpWithoutRegardToCase) {
    auto error_page = find_resource("ERROR.HTML");
    ASSERT_TRUE(error_page.has_value());
    for (const wchar_t* url : {L"error.html", L"ERROR.HTML", L"launcher://Error.Html"}) {
        EXPECT_EQ(load_resource(url), std::string(*error_page)) << url;
    }
}

TEST(LoadResource, MissingResourceGivesTheNotFoundText) {
    EXPECT_EQ(load_resource(L"launcher://no/such.file"), "Resource not found: no__such.file");
    EXPECT_EQ(load_resource(L"launcher://error.html?v=2"), "Resource not found: error.html?v=2");
    // A character outside ASCII names no resource; the text keeps each unit's low byte.
    EXPECT_EQ(load_resource(L"err\u0141r.html"), "Resource not found: err\x41r.html");
}

TEST(LoadResource, EveryEmbeddedResourceIsServedWhole) {
    for (std::string_view name : resource_names()) {
        std::wstring wide(name.begin(), name.end());
        EXPECT_EQ(load_resource(L"launcher://" + wide), std::string(*find_resource(name))) << name;
    }
}

}  // namespace
