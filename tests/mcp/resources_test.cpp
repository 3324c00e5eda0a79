// Resources: the table of contents, its checks, and the three requests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdlib.h>

#include "mcp/mcp_tools.h"
#include "mcp_test_util.h"

using nlohmann::json;

namespace {

// These tests check how an endpoint turns a table of contents on disk into MCP resources and
// answers list and read requests about them. The fixture gives each test its own scratch root
// holding mcp/resources/hardware; a test puts files there, loads an endpoint from that root and
// then compares answers or the loaded list. The tests after the fixture's own work on the real
// documents instead: one compares the built copy with the source folder, the other compares tool
// names in the texts with the tool registry.
class McpResources : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array,
        // and root_ is taken from it only after the call.
        char pattern[] = "/tmp/korvane_mcp_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/mcp/resources/hardware");
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, so
        // cleanup can't fail a test.
        std::filesystem::remove_all(root_, ec);
    }
    void Put(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before any endpoint loads it. Binary mode keeps bytes such as 0xFF as given.
        std::ofstream(root_ + "/mcp/resources/hardware/" + name, std::ios::binary) << text;
    }
    // The root has to be set before LoadResources, which takes its table from there; the handshake
    // comes last, so requests sent afterwards meet an initialized endpoint.
    void Load(EndpointFixture& f, const std::string& root) {
        f.endpoint.resource_root = root;
        f.endpoint.LoadResources();
        f.Initialize();
    }
    std::string root_;
};

TEST_F(McpResources, TableChecksAndRequests) {
    // Of the nine entries four survive: pic, pit, gone and empty. The second pic is a duplicate,
    // "..", "a/b" and the name with a tab (JSON decodes the \t) are refused as names, and num has
    // a title that is not a string. No gone.md is written below, yet the entry stays listed.
    Put("toc.json", R"({"toc":[
      {"uri":"pic","title":"8259A PIC","description":"Interrupts","mimeType":"text/markdown"},
      {"uri":"pit","title":"8254"},
      {"uri":"pic","title":"Second PIC entry"},
      {"uri":"..","title":"x"},
      {"uri":"a/b","title":"x"},
      {"uri":"tab\there","title":"x"},
      {"uri":"num","title":5},
      {"uri":"gone","title":"Deleted"},
      {"uri":"empty","title":"Empty"}]})");
    Put("pic.md", "# PIC\n\xff raw bytes");
    Put("pit.md", "timer");
    Put("empty.md", "");
    EndpointFixture f;
    Load(f, root_);

    json list = f.AnswerJson(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})")["result"]["resources"];
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(
        list[0],
        json::parse(
            R"({"uri":"korvane://hardware/pic","name":"8259A PIC","title":"8259A PIC","description":"Interrupts","mimeType":"text/markdown"})"));
    // An entry without description or mimeType gets an empty string and text/plain.
    EXPECT_EQ(
        list[1],
        json::parse(
            R"({"uri":"korvane://hardware/pit","name":"8254","title":"8254","description":"","mimeType":"text/plain"})"));
    EXPECT_EQ(list[2]["uri"], "korvane://hardware/gone");
    EXPECT_EQ(list[3]["uri"], "korvane://hardware/empty");

    json pit =
        f.AnswerJson(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"korvane://hardware/pit"}})");
    EXPECT_EQ(pit["result"],
              json::parse(R"({"contents":[{"uri":"korvane://hardware/pit","mimeType":"text/plain","text":"timer"}]})"));
    json empty = f.AnswerJson(
        R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"korvane://hardware/empty"}})");
    EXPECT_EQ(empty["result"]["contents"][0]["text"], "");
    // Bytes that are not UTF-8 still give a well-formed answer.
    json pic =
        f.AnswerJson(R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"korvane://hardware/pic"}})");
    // The lone 0xFF comes back as U+FFFD, which is EF BF BD in UTF-8; the text around it is
    // unchanged.
    EXPECT_EQ(pic["result"]["contents"][0]["text"], "# PIC\n\xEF\xBF\xBD raw bytes");

    // Answers are compared as whole strings, which works because nlohmann::json keeps object keys
    // sorted. A listed resource whose file can't be read is an internal error, -32603, distinct
    // from the unknown URI below.
    EXPECT_EQ(
        f.Answer(R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"korvane://hardware/gone"}})"),
        R"({"error":{"code":-32603,"data":{"uri":"korvane://hardware/gone"},"message":"Failed to read resource"},"id":3,"jsonrpc":"2.0"})");
    // Lookup is case-sensitive: pic is listed, PIC is not found.
    EXPECT_EQ(
        f.Answer(R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"korvane://hardware/PIC"}})"),
        R"({"error":{"code":-32002,"data":{"uri":"korvane://hardware/PIC"},"message":"Resource not found"},"id":3,"jsonrpc":"2.0"})");
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":5}})"),
              R"({"error":{"code":-32602,"message":"Invalid params: uri must be a string"},"id":3,"jsonrpc":"2.0"})");
}

TEST_F(McpResources, BrokenTablesLeaveNoResources) {
    for (const char* toc :
         {"not json", R"({"toc":{}})", "[]", R"({"toc":[]})", R"({"toc":[{"uri":"x","title":"y"}]})"}) {
        Put("toc.json", toc);
        EndpointFixture f;
        Load(f, root_);
        // Only the last table is valid and holds "x", so it must give one resource; the other four
        // must give none. It shows that the empty results come from the tables and not from the
        // setup.
        size_t expected = std::string(toc).find("\"x\"") != std::string::npos ? 1 : 0;
        EXPECT_EQ(f.endpoint.resource_list.size(), expected) << toc;
    }
    EndpointFixture missing;
    Load(missing, root_ + "/nowhere");
    EXPECT_TRUE(missing.endpoint.resource_list.empty());
}

// A root ending in /server is replaced by its parent, where the table lies. The match is
// case-sensitive: /Server is used as it stands and has no table beneath it.
TEST_F(McpResources, ServerFolderUsesItsParent) {
    Put("toc.json", R"({"toc":[{"uri":"x","title":"y"}]})");
    std::filesystem::create_directories(root_ + "/server");
    std::filesystem::create_directories(root_ + "/Server");
    EndpointFixture lower;
    Load(lower, root_ + "/server");
    EXPECT_EQ(lower.endpoint.resource_list.size(), 1u);
    EndpointFixture upper;
    Load(upper, root_ + "/Server");
    EXPECT_TRUE(upper.endpoint.resource_list.empty());
}

// The documents shipped with the program: the build puts them beside it,
// and every entry of the shipped table lists and reads back as written.
TEST(McpShippedResources, TheBuiltProgramsResourcesListAndRead) {
    const std::string source = std::string(KORVANE_SOURCE_DIR) + "/resources/mcp/hardware/";
    std::ifstream toc_file(source + "toc.json");
    ASSERT_TRUE(toc_file) << "the shipped table of contents is missing";
    json toc = json::parse(toc_file);
    ASSERT_TRUE(toc["toc"].is_array());
    ASSERT_FALSE(toc["toc"].empty());

    EndpointFixture f;
    f.endpoint.resource_root = std::string(KORVANE_BINARY_DIR) + "/bin";
    f.endpoint.LoadResources();
    f.Initialize();
    json list = f.AnswerJson(R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})")["result"]["resources"];
    // Equal sizes mean that no shipped entry was dropped by the loading checks, and they let the
    // loop pair both lists by index.
    ASSERT_EQ(list.size(), toc["toc"].size()) << list;
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string name = toc["toc"][i]["uri"];
        EXPECT_EQ(list[i]["uri"], "korvane://hardware/" + name);
        EXPECT_EQ(list[i]["title"], toc["toc"][i]["title"]);
        json read = f.AnswerJson(
            json({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/read"}, {"params", {{"uri", list[i]["uri"]}}}})
                .dump());
        std::ifstream doc(source + name + ".md", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>());
        // A missing source document also reads as an empty string, so this catches it.
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_EQ(read["result"]["contents"][0]["text"], text) << name;
    }
}

// A document that sends the reader to a tool must name one that exists: the
// names in code quotes of every shipped document and the snake_case words of
// the table's descriptions that begin as some tool's name does (read_,
// get_, debug_ ...; a model name such as pentium_75 does not).
TEST(McpShippedResources, EveryToolTheyNameExists) {
    std::set<std::string> tools, verbs;
    for (const json& tool : McpToolRegistry::Build()) {
        const std::string name = tool["name"];
        tools.insert(name);
        // The verb is the part before the first underscore, so read_memory adds "read".
        verbs.insert(name.substr(0, name.find('_')));
    }
    // With an empty registry there would be no verbs, and every word would be skipped below.
    ASSERT_GT(tools.size(), 100u);

    const std::string source = std::string(KORVANE_SOURCE_DIR) + "/resources/mcp/hardware/";
    std::ifstream toc_file(source + "toc.json");
    json toc = json::parse(toc_file);
    // Group 1 is the name without its backquotes; at least one underscore is required, so a quoted
    // single word never matches.
    const std::regex quoted("`([a-z][a-z0-9]*(_[a-z0-9]+)+)`");
    const std::regex snake("\\b([a-z][a-z0-9]*(_[a-z0-9]+)+)\\b");
    size_t named = 0;
    auto check = [&](const std::string& text, const std::regex& pattern, const std::string& where) {
        // The iterator refers to text and pattern without copying them; the temporary string
        // passed in below lives until check returns.
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
            const std::string word = (*it)[1].str();
            if (!verbs.count(word.substr(0, word.find('_')))) continue;
            // Counted before the lookup, so the final minimum shows that words were really
            // examined, whether or not they proved to be tools.
            ++named;
            EXPECT_TRUE(tools.count(word)) << where << " names " << word << ", not a tool";
        }
    };
    for (const json& entry : toc["toc"]) {
        const std::string name = entry["uri"];
        check(entry.value("description", ""), snake, "the description of " + name);
        std::ifstream doc(source + name + ".md", std::ios::binary);
        check(std::string((std::istreambuf_iterator<char>(doc)), std::istreambuf_iterator<char>()), quoted,
              name + ".md");
    }
    EXPECT_GE(named, 4u);  // the documents do point at tools
}

}  // namespace
