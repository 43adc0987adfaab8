// The JSON tav-cli prints for scripts: every text a write can carry (a file
// name, a result of several lines, a product code with any byte) comes out as
// a valid JSON string; --json and --quiet cannot be given together.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/json_out.h"

namespace tav::cli {
namespace {

TEST(JsonOut, StringsAreEscapedAsJsonWants) {
    const std::pair<std::string, std::string> cases[] = {
        {"Writing Complete.", "\"Writing Complete.\""},
        {"Error : 04\nProduct Error.", "\"Error : 04\\nProduct Error.\""},
        {"C:\\fw\\\"new\".tav", "\"C:\\\\fw\\\\\\\"new\\\".tav\""},
        {"a\rb\tc", "\"a\\rb\\tc\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0", 4), "\"nul\\u0000\""},
        {"FAILED \xE2\x80\x94 \xC3\xA9", "\"FAILED \xE2\x80\x94 \xC3\xA9\""},  // UTF-8 passes as it is
        {"", "\"\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(JsonString(text), json) << text;

    JsonObject o;
    o.Add("port", "COM7")
        .Add("blocks", 540)
        .Add("seconds", 0)
        .AddTenths("took", 31.46)
        .AddRaw("error", "null");
    EXPECT_EQ(o.str(),
              "{\"port\": \"COM7\", \"blocks\": 540, \"seconds\": 0, \"took\": 31.5, \"error\": null}");
}

TEST(JsonOut, JsonAndQuietExcludeEachOther) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json"}, {"--quiet"}, {}, {"--json", "--quiet"}}) {
        CLI::App app;
        ScriptOutputOptions o;
        AddScriptOutputOptions(app, o, "one JSON object per write");
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        if (args.size() == 2) {
            EXPECT_THROW(app.parse(reversed), CLI::ParseError);
            continue;
        }
        EXPECT_NO_THROW(app.parse(reversed));
        EXPECT_EQ(o.json, !args.empty() && args[0] == "--json");
        EXPECT_EQ(o.quiet, !args.empty() && args[0] == "--quiet");
        EXPECT_EQ(o.text(), args.empty());
    }
}

}  // namespace
}  // namespace tav::cli
