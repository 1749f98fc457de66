#include <gtest/gtest.h>

#include <stdexcept>

#include "net/portal_assets.h"

namespace tw::net::portal_assets {
namespace {

TEST(PortalAssets, TemplatesTakeEachValueOnceAndAsGiven) {
    // A value that looks like a placeholder (a customer's name, a page body)
    // stays as it is; braces of styles and scripts are not placeholders.
    EXPECT_EQ(fill("<h1>{{title}}</h1>{{inner}}.x{color:{{theme}}}",
                   {{"title", "{{inner}}"}, {"inner", "<p>{{title}}</p>"}, {"theme", "#fff"}}),
              "<h1>{{inner}}</h1><p>{{title}}</p>.x{color:#fff}");
    EXPECT_EQ(fill("no placeholders {here}", {}), "no placeholders {here}");
    EXPECT_EQ(fill("open {{ only", {}), "open {{ only");
    EXPECT_THROW(fill("{{missing}}", {{"other", "x"}}), std::logic_error);
}

TEST(PortalAssets, BuiltInFilesAreFoundByTheirPath) {
    EXPECT_TRUE(file("js/neworder.js").starts_with("(function(){"));
    EXPECT_NE(file("html/page.html").find("{{inner}}"), std::string_view::npos);
    EXPECT_THROW((void)file("js/nope.js"), std::logic_error);
}

}  // namespace
}  // namespace tw::net::portal_assets
